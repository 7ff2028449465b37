#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "platform/services.h"
#include "platform/settings.h"

using norvik::Services;
using norvik::Settings;

namespace {

Settings loadFrom(const QByteArray& content) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("norvik.ini"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(content);
    file.close();
    return Settings::load(path);
}

TEST(Settings, MissingFileMeansTheDefaults) {
    const Settings settings = Settings::load(QStringLiteral("/nonexistent/norvik.ini"));
    EXPECT_EQ(settings.serverHost, "127.0.0.1");
    EXPECT_EQ(settings.serverPort, 4445);
    EXPECT_EQ(settings.shortDateFormat, "yyyy/M/d");
    EXPECT_EQ(settings.longTimeFormat, "H:mm:ss");
}

TEST(Settings, ValuesAreReadAndMalformedOnesFallBack) {
    const struct {
        QByteArray ini;
        QString host;
        QString date;
    } cases[] = {
        {"[server]\nhost=relay.example.org\n", "relay.example.org", "yyyy/M/d"},
        {"[server]\nhost=  10.0.0.7  \n[format]\nshortDate=dd.MM.yyyy\n", "10.0.0.7", "dd.MM.yyyy"},
        {"[server]\nhost=\n", "127.0.0.1", "yyyy/M/d"},
        {"[server]\nhost=a b;rm\n", "127.0.0.1", "yyyy/M/d"},
        {"[server]\nhost=one, two\n", "127.0.0.1", "yyyy/M/d"},
        {"[server]\nport=9999\n", "127.0.0.1", "yyyy/M/d"},
        {"garbage without sections\x01\x02", "127.0.0.1", "yyyy/M/d"},
    };
    for (const auto& item : cases) {
        const Settings settings = loadFrom(item.ini);
        EXPECT_EQ(settings.serverHost, item.host) << item.ini.toStdString();
        EXPECT_EQ(settings.shortDateFormat, item.date) << item.ini.toStdString();
        EXPECT_EQ(settings.serverPort, 4445) << item.ini.toStdString();
    }
}

TEST(Settings, DateTimeTextLeavesTheTimeOutAtMidnight) {
    Services services;
    EXPECT_EQ(services.dateTimeText(QDateTime(QDate(2024, 5, 1), QTime(12, 35, 20))), "2024/5/1 12:35:20");
    EXPECT_EQ(services.dateTimeText(QDateTime(QDate(2024, 5, 2), QTime(0, 0))), "2024/5/2");
    EXPECT_EQ(services.dateTimeText(QDateTime(QDate(2024, 5, 2), QTime(0, 0, 0, 1))), "2024/5/2 0:00:00");
    services.settings.longTimeFormat = QStringLiteral("HH:mm:ss");
    EXPECT_EQ(services.longTimeText(QDateTime(QDate(2024, 5, 1), QTime(8, 5, 3))), "08:05:03");
}

}  // namespace

namespace {

QString writeFile(const QTemporaryDir& folder, const QString& name, const QByteArray& content) {
    const QString path = folder.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(content);
    return path;
}

TEST(Settings, TheUsersOverridesWinAndMalformedOnesAreIgnored) {
    QTemporaryDir folder;
    const QString ini = writeFile(folder, "norvik.ini", "[server]\nhost=relay.example.org\n[format]\nlongTime=HH:mm:ss\n");
    const struct {
        QByteArray user;
        QString host;
        QString time;
    } cases[] = {
        {"", "relay.example.org", "HH:mm:ss"},
        {"[server]\nhost=10.0.0.9\n", "10.0.0.9", "HH:mm:ss"},
        {"[server]\nhost=bad host\n[format]\nlongTime=H:mm\n", "relay.example.org", "H:mm"},
        {"[work]\ncoefficientA=0.5\n", "relay.example.org", "HH:mm:ss"},
    };
    for (const auto& item : cases) {
        const QString user = writeFile(folder, "user.conf", item.user);
        const Settings settings = Settings::load(ini, user);
        EXPECT_EQ(settings.serverHost, item.host) << item.user.toStdString();
        EXPECT_EQ(settings.longTimeFormat, item.time) << item.user.toStdString();
    }
}

}  // namespace
