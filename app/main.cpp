#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <csignal>

#include "app/main_form.h"
#include "app/window_dialogs.h"
#include "map/map_rendering.h"
#include "map/tiles/tile_scheme.h"
#include "platform/secret_store.h"
#include "platform/services.h"
#include "platform/translations.h"
#include "platform/user_settings.h"
#include "station/catalogue.h"

int main(int argc, char** argv) {
    // Past a file-size limit the write then fails with EFBIG and the log cuts
    // its row back, instead of the signal ending the program mid-row.
    std::signal(SIGXFSZ, SIG_IGN);
    norvik::tiles::registerTileScheme();
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    norvik::chooseMapRendering();
    QApplication::setApplicationName(QStringLiteral("Norvik"));
    QApplication::setApplicationDisplayName(QStringLiteral("Norvik"));
    QGuiApplication::setDesktopFileName(QStringLiteral("norvik"));
    norvik::installQtChineseTranslations(app);

    norvik::SystemClock clock;
    norvik::Services services;
    norvik::WindowDialogs dialogs(services);
    services.clock = &clock;
    services.dialogs = &dialogs;
    services.appDir = QCoreApplication::applicationDirPath();
    services.dataDir = norvik::writableDataFolder(services.appDir);
    services.userSettingsFile = norvik::defaultUserSettingsFile();
    services.cataloguePath = norvik::Catalogue::defaultPath();
    norvik::DesktopSecretStore secrets(QStringLiteral("Norvik"), norvik::defaultSecretsFile());
    services.secrets = &secrets;
    services.settings =
        norvik::Settings::load(services.appDir + QStringLiteral("/norvik.ini"), services.userSettingsFile);
    norvik::applySecrets(services.settings, secrets, services.userSettingsFile);

    QPointer<norvik::TMainForm> MainForm = new norvik::TMainForm(services);
    MainForm->setAttribute(Qt::WA_DeleteOnClose);
    QTimer::singleShot(0, MainForm, [MainForm] { MainForm->show(); });
    const int result = QApplication::exec();
    delete MainForm.data();  // still there when the login or the chooser was left
    return result;
}
