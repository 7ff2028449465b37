#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include "test_support.h"

using namespace norvik::testing;

namespace {

// Installs the build into a temporary DESTDIR, as `cmake --install` does for
// a package, and looks at the result from the outside.
class InstallTree : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        destination = std::make_unique<QTemporaryDir>();
        QProcess install;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DESTDIR"), destination->path());
        install.setProcessEnvironment(environment);
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(QStringLiteral(NORVIK_CMAKE_COMMAND),
                      {QStringLiteral("--install"), QStringLiteral(NORVIK_BUILD_DIR), QStringLiteral("--prefix"),
                       QStringLiteral("/usr")});
        installed = install.waitForFinished(120000) && install.exitStatus() == QProcess::NormalExit &&
                    install.exitCode() == 0;
        installLog = QString::fromUtf8(install.readAll());
    }
    static void TearDownTestSuite() { destination.reset(); }

    void SetUp() override { ASSERT_TRUE(installed) << installLog.toStdString(); }
    static QString path(const QString& relative) { return destination->path() + u'/' + relative; }

    static inline std::unique_ptr<QTemporaryDir> destination;
    static inline bool installed = false;
    static inline QString installLog;
};

TEST_F(InstallTree, HoldsTheProgramItsPagesAndItsSettings) {
    const QFileInfo program(path("usr/bin/norvik"));
    ASSERT_TRUE(program.isSymLink());
    // The program finds its pages beside its real path.
    const QFileInfo real(program.canonicalFilePath());
    EXPECT_EQ(real.absoluteFilePath(), QFileInfo(path("usr/lib/norvik/norvik")).canonicalFilePath());
    EXPECT_TRUE(real.isExecutable());
    const char* beside[] = {"norvik.ini",         "bmap.html",          "gdmap.html",          "datum.js",
                            "track_map.js",       "sections.js",        "track_map.css",       "leaflet/leaflet.js",
                            "leaflet/leaflet.css",
                            "leaflet/images/marker-icon.png"};
    for (const char* name : beside) {
        const QFileInfo file(real.absolutePath() + u'/' + QString::fromLatin1(name));
        EXPECT_TRUE(file.isFile() && file.size() > 0) << name;
    }
    QSettings ini(real.absolutePath() + QStringLiteral("/norvik.ini"), QSettings::IniFormat);
    EXPECT_EQ(ini.value("server/host").toString(), "127.0.0.1");
}

TEST_F(InstallTree, HoldsADesktopEntryAndItsIcon) {
    QFile entry(path("usr/share/applications/norvik.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(entry.readAll()).split(u'\n');
    EXPECT_EQ(lines.value(0), "[Desktop Entry]");
    for (const char* line : {"Type=Application", "Exec=norvik", "Icon=norvik", "Terminal=false"}) {
        EXPECT_TRUE(lines.contains(QString::fromLatin1(line))) << line;
    }

    QFile icon(path("usr/share/icons/hicolor/scalable/apps/norvik.svg"));
    ASSERT_TRUE(icon.open(QIODevice::ReadOnly));
    QXmlStreamReader svg(&icon);
    ASSERT_TRUE(svg.readNextStartElement());
    EXPECT_EQ(svg.name(), u"svg");
    while (!svg.atEnd()) svg.readNext();
    EXPECT_FALSE(svg.hasError()) << svg.errorString().toStdString();
}

TEST_F(InstallTree, InstalledProgramStartsToItsLoginDialog) {
    QTemporaryDir home;
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("norvik.windows.debug=true"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(path("usr/bin/norvik"), {});
    ASSERT_TRUE(program.waitForStarted(5000));
    QString output;
    const bool shown = waitUntil(
        [&] {
            output += QString::fromUtf8(program.readAll());
            return output.contains(QStringLiteral("login dialog shown")) || program.state() == QProcess::NotRunning;
        },
        30000);
    program.kill();
    program.waitForFinished(5000);
    EXPECT_TRUE(shown && output.contains(QStringLiteral("login dialog shown"))) << output.toStdString();
}

}  // namespace
