#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include "platform/screen_fit.h"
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
        form.store(user);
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
