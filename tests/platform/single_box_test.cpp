#include "platform/single_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include "platform/dialogs.h"
#include "support/test_support.h"

using namespace norvik;
using namespace norvik::testing;

namespace {

QList<QMessageBox*> openBoxes(QWidget& window) {
    QList<QMessageBox*> shown;
    for (QMessageBox* box : window.findChildren<QMessageBox*>()) {
        if (box->isVisible()) shown << box;
    }
    return shown;
}

// The real boxes: one at a time, and the window behind stays usable.
TEST(SingleBox, AFloodShowsOneRealBoxThatLeavesTheWindowUsable) {
    QtDialogs qtDialogs;
    Dialogs* dialogs = &qtDialogs;
    QWidget window;
    auto* stop = new QPushButton(QStringLiteral("结束定位"), &window);
    bool stopped = false;
    QObject::connect(stop, &QPushButton::clicked, [&] { stopped = true; });
    window.show();
    QList<int> reported;
    SingleBox box(dialogs, &window, false, [&](int count) { reported << count; });

    for (int i = 0; i < 31; ++i) box.show(QStringLiteral("错误的数据 : %1").arg(i));
    ASSERT_TRUE(waitUntil([&] { return openBoxes(window).size() == 1; }));
    EXPECT_EQ(openBoxes(window).size(), 1);
    EXPECT_EQ(openBoxes(window)[0]->text(), QStringLiteral("错误的数据 : 0"));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(box.suppressed(), 30);

    stop->click();
    EXPECT_TRUE(stopped);

    openBoxes(window)[0]->button(QMessageBox::Ok)->click();
    ASSERT_TRUE(waitUntil([&] { return !reported.isEmpty(); }));
    EXPECT_EQ(reported, QList<int>{30});
    EXPECT_FALSE(box.isOpen());
    box.show(QStringLiteral("again"));
    EXPECT_TRUE(box.isOpen());
}

TEST(SingleBox, NothingHeldBackIsReportedAsNothing) {
    RecordingDialogs recording;
    Dialogs* dialogs = &recording;
    QList<int> reported;
    SingleBox box(dialogs, nullptr, true, [&](int count) { reported << count; });
    box.show(QStringLiteral("one"));
    ASSERT_TRUE(recording.closeNotice());
    EXPECT_TRUE(reported.isEmpty());
    EXPECT_EQ(recording.errors(), QStringList{QStringLiteral("one")});
}

}  // namespace
