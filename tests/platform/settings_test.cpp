#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/secret_store.h"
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

TEST(Settings, TheShippedFileHoldsTheTileDefaults) {
    const norvik::TileSettings defaults;
    const norvik::TileSettings shipped = Settings::load(QStringLiteral(NORVIK_SHIPPED_INI)).tiles;
    EXPECT_EQ(shipped.gaode_road, defaults.gaode_road);
    EXPECT_EQ(shipped.gaode_satellite, defaults.gaode_satellite);
    EXPECT_EQ(shipped.baidu_road, defaults.baidu_road);
    EXPECT_EQ(shipped.baidu_satellite, defaults.baidu_satellite);
    EXPECT_EQ(shipped.tianditu_vector, defaults.tianditu_vector);
    EXPECT_EQ(shipped.tianditu_vector_annotation, defaults.tianditu_vector_annotation);
    EXPECT_EQ(shipped.tianditu_image, defaults.tianditu_image);
    EXPECT_EQ(shipped.tianditu_image_annotation, defaults.tianditu_image_annotation);
    EXPECT_EQ(shipped.osm, defaults.osm);
    EXPECT_EQ(shipped.tianditu_key, "");
    EXPECT_EQ(shipped.user_agent, defaults.user_agent);
    EXPECT_EQ(shipped.cache_dir, "tiles");
    EXPECT_EQ(shipped.cache_limit_mb, 512);
}

TEST(Settings, TileValuesAreReadAndMalformedOnesFallBack) {
    const norvik::TileSettings defaults;
    norvik::TileSettings read = loadFrom(
        "[tiles]\nosm=\"http://127.0.0.1:8080/{z}/{x}/{y}.png\"\ntianditu_key=abc123DEF\n"
        "cache_dir=/var/cache/norvik\ncache_limit_mb=64\nuser_agent=Survey team A\n")
                                    .tiles;
    EXPECT_EQ(read.osm, "http://127.0.0.1:8080/{z}/{x}/{y}.png");
    EXPECT_EQ(read.tianditu_key, "abc123DEF");
    EXPECT_EQ(read.cache_dir, "/var/cache/norvik");
    EXPECT_EQ(read.cache_limit_mb, 64);
    EXPECT_EQ(read.user_agent, "Survey team A");

    read = loadFrom("[tiles]\nosm=\"http://no-placeholders/\"\ntianditu_key=\"a key; with junk\"\n"
                    "cache_limit_mb=-5\n")
               .tiles;
    EXPECT_EQ(read.osm, defaults.osm);
    EXPECT_EQ(read.tianditu_key, "");
    EXPECT_EQ(read.cache_limit_mb, 512);
}

TEST(Settings, DateTimeTextLeavesTheTimeOutAtMidnight) {
    Services services;
    EXPECT_EQ(services.dateTimeText(QDateTime(QDate(2024, 5, 1), QTime(12, 35, 20))), "2024/5/1 12:35:20");
    EXPECT_EQ(services.dateTimeText(QDateTime(QDate(2024, 5, 2), QTime(0, 0))), "2024/5/2");
    EXPECT_EQ(services.dateTimeText(QDateTime(QDate(2024, 5, 2), QTime(0, 0, 0, 1))), "2024/5/2 0:00:00");
    services.settings.longTimeFormat = QStringLiteral("HH:mm:ss");
    EXPECT_EQ(services.longTimeText(QDateTime(QDate(2024, 5, 1), QTime(8, 5, 3))), "08:05:03");
}

// The text of a second is kept between calls: a run of calls in the order a
// day of fixes makes them must read as each moment formatted afresh.
TEST(Settings, DateTimeTextOfEachCallIsItsOwnMoment) {
    struct Case {
        QDateTime moment;
        QString dateFormat, timeFormat, expected;
    };
    const QString date = QStringLiteral("yyyy/M/d"), time = QStringLiteral("H:mm:ss");
    const QDate day(2024, 5, 1);
    const Case cases[] = {
        {QDateTime(day, QTime(12, 35, 20, 100)), date, time, "2024/5/1 12:35:20"},
        {QDateTime(day, QTime(12, 35, 20, 900)), date, time, "2024/5/1 12:35:20"},
        {QDateTime(day.addDays(1), QTime(12, 35, 20, 900)), date, time, "2024/5/2 12:35:20"},
        {QDateTime(day.addDays(1), QTime(12, 35, 20, 950)), QStringLiteral("yyyy-MM-dd"), time, "2024-05-02 12:35:20"},
        {QDateTime(day.addDays(1), QTime(12, 35, 20, 950)), date, QStringLiteral("HH:mm:ss"), "2024/5/2 12:35:20"},
        {QDateTime(day, QTime(12, 35, 20, 100)), date, QStringLiteral("H:mm:ss.zzz"), "2024/5/1 12:35:20.100"},
        {QDateTime(day, QTime(12, 35, 20, 200)), date, QStringLiteral("H:mm:ss.zzz"), "2024/5/1 12:35:20.200"},
        {QDateTime(day, QTime(0, 0, 0, 500)), date, time, "2024/5/1 0:00:00"},
        {QDateTime(day, QTime(0, 0)), date, time, "2024/5/1"},
        {QDateTime(day, QTime(12, 35, 21), Qt::UTC), date, time, "2024/5/1 12:35:21"},
        {QDateTime(day, QTime(12, 35, 21), Qt::OffsetFromUTC, 8 * 3600), date, time, "2024/5/1 12:35:21"},
    };
    Services services;
    for (const Case& c : cases) {
        services.settings.shortDateFormat = c.dateFormat;
        services.settings.longTimeFormat = c.timeFormat;
        EXPECT_EQ(services.dateTimeText(c.moment), c.expected) << c.moment.toString(Qt::ISODateWithMs).toStdString();
    }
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
        {"[tiles]\ntianditu_key=abc123\ncache_limit_mb=64\n", "relay.example.org", "HH:mm:ss"},
        {"[tiles]\ntianditu_key=a b\ncache_limit_mb=-3\n", "relay.example.org", "HH:mm:ss"},
    };
    for (const auto& item : cases) {
        const QString user = writeFile(folder, "user.conf", item.user);
        const Settings settings = Settings::load(ini, user);
        EXPECT_EQ(settings.serverHost, item.host) << item.user.toStdString();
        EXPECT_EQ(settings.longTimeFormat, item.time) << item.user.toStdString();
        const bool tilesOverridden = item.user.contains("abc123");
        // A key is a secret: never taken from the settings file (applySecrets moves it to the store).
        EXPECT_EQ(settings.tiles.tianditu_key, "") << item.user.toStdString();
        EXPECT_EQ(settings.tiles.cache_limit_mb, tilesOverridden ? 64 : 512) << item.user.toStdString();
    }
}

TEST(Settings, TheServerAddressIsAnIpv4AddressOrAHostName) {
    const auto& host = Settings::fields().front();
    ASSERT_STREQ(host.key, "server/host");
    const struct {
        QString text;
        bool accepted;
    } cases[] = {
        {"relay.example.org", true},  {"10.0.0.7", true},          {"localhost", true},
        {"255.255.255.255", true},    {"0.0.0.0", true},           {"relay-2.example.org.", true},
        {"a1.b2", true},              {"127.0.0.999", false},      {"256.1.1.1", false},
        {"1.2.3", false},             {"1.2.3.4.5", false},        {"01.2.3.4", false},
        {"1.2.3.4:5555", false},      {"::::", false},             {"::1", false},
        {"-", false},                 {"-relay.example.org", false}, {"relay-.example.org", false},
        {"relay..example.org", false}, {"relay_1.example.org", false}, {"a b", false},
        {QStringLiteral("１２７.０.０.１"), false}, {QStringLiteral("中继.example.org"), false},
        {QString(64, u'a') + ".org", false}, {QString(63, u'a') + ".org", true},
    };
    QTemporaryDir folder;
    for (const auto& item : cases) {
        SCOPED_TRACE(item.text.toStdString());
        EXPECT_EQ(host.problem(item.text).isEmpty(), item.accepted);
        const Settings read = Settings::load(writeFile(folder, "norvik.ini", "[server]\nhost=\"" + item.text.toUtf8() + "\"\n"));
        EXPECT_EQ(read.serverHost, item.accepted ? item.text : QStringLiteral("127.0.0.1"));
    }
    EXPECT_TRUE(host.problem("127.0.0.999").contains("0–255"));
}

bool privateToItsUser(const QString& path) {
    return QFile::permissions(path) == (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                        QFileDevice::WriteUser);
}

// A key an earlier version kept in the settings file moves to the secret
// store; from then on it comes from there and the file has none.
TEST(Settings, TheKeyComesFromTheSecretStoreAndAnOldCopyMovesThere) {
    QTemporaryDir folder;
    const QString ini = writeFile(folder, "norvik.ini", "[tiles]\ntianditu_key=deploymentKey\n");
    const QString user = writeFile(folder, "norvik.conf", "[tiles]\ntianditu_key=oldUserKey1\ncache_limit_mb=64\n");
    norvik::MemorySecretStore secrets;
    Settings settings = Settings::load(ini, user);
    EXPECT_EQ(settings.tiles.tianditu_key, "deploymentKey");
    norvik::applySecrets(settings, secrets, user);
    EXPECT_EQ(settings.tiles.tianditu_key, "oldUserKey1");
    EXPECT_EQ(settings.tiles.cache_limit_mb, 64);
    EXPECT_EQ(secrets.values.value("tiles/tianditu_key"), "oldUserKey1");
    QFile file(user);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("oldUserKey1"));
    EXPECT_TRUE(privateToItsUser(user));

    // A malformed secret is not used; none at all leaves norvik.ini's.
    secrets.values.insert("tiles/tianditu_key", "a key; with junk");
    settings = Settings::load(ini, user);
    norvik::applySecrets(settings, secrets, user);
    EXPECT_EQ(settings.tiles.tianditu_key, "deploymentKey");
}

// Where no desktop secret store answers (as here, without a session bus),
// secrets go to a file only the user may read, and the note says so.
TEST(Settings, WithoutADesktopStoreSecretsGoToAFileOnlyTheUserReads) {
    QTemporaryDir folder;
    const QString fallback = folder.filePath("config/secrets.conf");
    norvik::DesktopSecretStore secrets(QStringLiteral("NorvikTest-%1").arg(QCoreApplication::applicationPid()),
                                       fallback, 3000);
    EXPECT_EQ(secrets.read("tiles/tianditu_key"), QString());
    if (!secrets.usingFallback()) {
        GTEST_SKIP() << "a desktop secret store answers here; its round trip is the store's own";
    }
    EXPECT_TRUE(secrets.note().contains(QDir::toNativeSeparators(fallback))) << secrets.note().toStdString();
    ASSERT_TRUE(secrets.write("tiles/tianditu_key", "SecretKey77"));
    EXPECT_TRUE(privateToItsUser(fallback));
    EXPECT_EQ(secrets.read("tiles/tianditu_key"), "SecretKey77");
    norvik::UserFileSecretStore again(fallback);
    EXPECT_EQ(again.read("tiles/tianditu_key"), "SecretKey77");
    ASSERT_TRUE(secrets.write("tiles/tianditu_key", QString()));
    QFile file(fallback);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("SecretKey77"));
}

}  // namespace
