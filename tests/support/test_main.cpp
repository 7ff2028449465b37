#include <QApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "map/map_rendering.h"
#include "map/tiles/tile_scheme.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Every temporary folder of a test run lies in one folder named after the
// process. It goes when the run ends; one left by a run that was killed or
// aborted goes when the next run starts.
QByteArray privateTemporaryFolder() {
    QDir shared(QDir::tempPath());
    const QString prefix = QStringLiteral("norvik-test-");
    for (const QString& name : shared.entryList({prefix + u'*'}, QDir::Dirs)) {
        bool isNumber = false;
        const pid_t owner = static_cast<pid_t>(name.mid(prefix.size()).toLongLong(&isNumber));
        if (isNumber && owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH) {
            QDir(shared.filePath(name)).removeRecursively();
        }
    }
    const QString own = shared.filePath(prefix + QString::number(::getpid()));
    QDir(own).removeRecursively();
    shared.mkpath(own);
    return QFile::encodeName(own);
}

}  // namespace

// Widget and web engine tests need a QApplication; every test binary gets one.
// Test discovery runs the binary without the test environment, so the
// defaults are set here too.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS")) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    const QByteArray temporaryFolder = privateTemporaryFolder();
    qputenv("TMPDIR", temporaryFolder);
    int result = 0;
    norvik::tiles::registerTileScheme();
    {
        QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        QApplication app(argc, argv);
        norvik::chooseMapRendering();
        result = RUN_ALL_TESTS();
    }
    QDir(QFile::decodeName(temporaryFolder)).removeRecursively();
    return result;
}
