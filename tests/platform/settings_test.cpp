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

}  // namespace
