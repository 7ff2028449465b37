#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include "platform/screen_fit.h"
#include "platform/secret_store.h"
#include "platform/settings_form.h"
#include "platform/user_settings.h"

using namespace norvik;

namespace {

TEST(SettingsForm, ValuesAreCheckedAsTypedAndOnlyChangesAreStored) {
    Settings deployment;
    deployment.serverHost = QStringLiteral("relay.example.org");
    Settings current = deployment;
    current.longTimeFormat = QStringLiteral("HH:mm:ss");  // the user's override of an earlier run
    TSettingsForm form(deployment, current, nullptr);
    QPushButton* ok = form.buttons()->button(QDialogButtonBox::Ok);
    QLineEdit* host = form.edit("server/host");
    ASSERT_TRUE(host);
    EXPECT_EQ(host->text(), "relay.example.org");
    EXPECT_EQ(form.edit("format/longTime")->text(), "HH:mm:ss");
    EXPECT_TRUE(ok->isEnabled());

    const struct {
        const char* key;
        QString text;
        bool accepted;
    } cases[] = {
        {"server/host", "a b", false},       {"server/host", "", false},
        {"server/host", "127.0.0.999", false}, {"server/host", "1.2.3.4:5555", false},
        {"server/host", " 10.0.0.7 ", true}, {"format/shortDate", "", false},
        {"format/shortDate", "dd.MM.yyyy", true}, {"tiles/cache_limit_mb", "0", false},
        {"tiles/cache_limit_mb", "abc", false},   {"tiles/cache_limit_mb", "256", true},
        {"tiles/tianditu_key", "a key", false},   {"tiles/tianditu_key", "", true},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.text.toStdString());
        form.edit(item.key)->setText(item.text);
        EXPECT_EQ(ok->isEnabled(), item.accepted);
        EXPECT_EQ(form.edit(item.key)->property("invalid").toBool(), !item.accepted);
        EXPECT_FALSE(form.edit(item.key)->toolTip().isEmpty());
    }
    form.edit("format/longTime")->setText(QStringLiteral("H:mm:ss"));  // back to norvik.ini's

    QTemporaryDir folder;
    const QString file = folder.filePath("norvik.conf");
    {
        UserSettings user(file);
        user.setValue("format/longTime", QStringLiteral("HH:mm:ss"));
        form.store(user, nullptr);
    }
    QSettings stored(file, QSettings::IniFormat);
    EXPECT_EQ(stored.value("server/host").toString(), "10.0.0.7");
    EXPECT_EQ(stored.value("format/shortDate").toString(), "dd.MM.yyyy");
    EXPECT_FALSE(stored.contains("format/longTime"));  // equal to norvik.ini's: the file speaks again
    EXPECT_EQ(stored.value("tiles/cache_limit_mb").toString(), "256");
    EXPECT_FALSE(stored.contains("tiles/tianditu_key"));  // empty, as in norvik.ini
    EXPECT_EQ(form.edited().serverHost, "10.0.0.7");
    EXPECT_EQ(form.edited().tiles.cache_limit_mb, 256);
    EXPECT_EQ(form.edit("tiles/tianditu_key")->echoMode(), QLineEdit::PasswordEchoOnEdit);
}

// The key goes to the secret store and nowhere else; the settings file is
// the user's alone; the dialog says what applies when, and where a key
// went when that is a file.
TEST(SettingsForm, TheKeyGoesToTheSecretStoreNeverToTheSettingsFile) {
    Settings deployment;
    TSettingsForm form(deployment, deployment, nullptr, QStringLiteral("未找到系统密钥库：密钥保存在 /x/secrets.conf"));
    EXPECT_TRUE(form.note()->text().contains("立即生效"));
    EXPECT_TRUE(form.note()->text().contains("下次连接时生效"));
    EXPECT_TRUE(form.note()->text().contains("/x/secrets.conf"));
    EXPECT_TRUE(form.edit("tiles/cache_limit_mb")->toolTip().contains("所有底图图层"));
    form.edit("tiles/tianditu_key")->setText(QStringLiteral("TopSecret0042"));
    form.edit("tiles/cache_limit_mb")->setText(QStringLiteral("128"));

    QTemporaryDir folder;
    const QString file = folder.filePath("config/norvik.conf");
    MemorySecretStore secrets;
    {
        UserSettings user(file);
        user.setValue("tiles/tianditu_key", QStringLiteral("LeftByAnOldVersion"));
        form.store(user, &secrets);
    }
    EXPECT_EQ(secrets.values.value("tiles/tianditu_key"), "TopSecret0042");
    QFile stored(file);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray bytes = stored.readAll();
    EXPECT_TRUE(bytes.contains("cache_limit_mb=128"));
    EXPECT_FALSE(bytes.contains("tianditu_key"));
    EXPECT_FALSE(bytes.contains("TopSecret0042"));
    EXPECT_EQ(QFile::permissions(file) & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                                          QFileDevice::WriteOther),
              QFileDevice::Permissions());
    for (const QString& name : QDir(folder.filePath("config")).entryList(QDir::Files)) {
        QFile other(folder.filePath("config/" + name));
        ASSERT_TRUE(other.open(QIODevice::ReadOnly));
        EXPECT_FALSE(other.readAll().contains("TopSecret0042")) << name.toStdString();
    }

    // Back to norvik.ini's (none): the store forgets it.
    form.edit("tiles/tianditu_key")->setText(QString());
    UserSettings user(file);
    form.store(user, &secrets);
    EXPECT_FALSE(secrets.values.contains("tiles/tianditu_key"));
}

// A settings file an earlier version left readable by everyone is the user's alone once opened.
TEST(UserSettingsFile, IsReadableByItsUserAlone) {
    QTemporaryDir folder;
    const QString file = folder.filePath("norvik.conf");
    QFile old(file);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("[work]\ncoefficientA=0.5\n");
    old.close();
    ASSERT_TRUE(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                                QFileDevice::ReadOther));
    UserSettings user(file);
    user.setValue("work/coefficientB", 1.5);
    EXPECT_EQ(QFile::permissions(file) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    EXPECT_EQ(user.text("work/coefficientA"), "0.5");
}

TEST(FitToScreen, WindowsKeepTheirSizeWhenThereIsRoomAndShrinkOtherwise) {
    const QMargins frame(4, 32, 4, 4);
    const struct {
        const char* screen;
        QRect available;
        QSize size;
    } cases[] = {
        {"1920x1080", QRect(0, 0, 1920, 1040), QSize(1069, 875)},
        {"1366x768 with a panel", QRect(0, 0, 1366, 738), QSize(1069, 702)},
        {"1920x1080 at 150 %", QRect(0, 0, 1280, 720), QSize(1069, 684)},
        {"1024x600", QRect(0, 24, 1024, 576), QSize(1016, 540)},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.screen);
        const QRect placed = fitToScreen(QSize(1069, 875), item.available, frame);
        EXPECT_EQ(placed.size(), item.size);
        EXPECT_TRUE(item.available.contains(placed.marginsAdded(frame)));
    }
}

}  // namespace
