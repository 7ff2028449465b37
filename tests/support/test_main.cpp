#include <QApplication>

#include <gtest/gtest.h>

// Widget and web engine tests need a QApplication; every test binary gets one.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
