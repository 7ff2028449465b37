#include "map/tiles/tile_cache.h"
#include "map/tiles/tile_store.h"

#include <QFile>
#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace norvik::tiles {
namespace {

QByteArray tileOfSize(int bytes, char fill) {
    QByteArray data("\x89PNG\r\n\x1a\n");
    data.append(QByteArray(bytes - data.size(), fill));
    return data;
}

class TileCacheTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    qint64 now = 1000;
    TileLayer road = *tileLayer(QStringLiteral("gaode_road"));
    TileLayer satellite = *tileLayer(QStringLiteral("gaode_satellite"));
    TileLayer baidu = *tileLayer(QStringLiteral("baidu_road"));

    std::unique_ptr<TileCache> open(qint64 limitBytes) {
        auto cache = std::make_unique<TileCache>(folder.path(), limitBytes);
        cache->setClock([this] { return now; });
        return cache;
    }
};

TEST_F(TileCacheTest, TilesAreKeptPerLayerInMbTilesFilesAndSurviveReopening) {
    {
        auto cache = open(1 << 20);
        cache->write(road, {15, 26980, 12400}, tileOfSize(500, 'r'));
        cache->write(satellite, {15, 26980, 12400}, tileOfSize(700, 's'));
        cache->write(baidu, {17, 25000, 8000}, tileOfSize(300, 'b'));
        EXPECT_EQ(cache->totalBytes(), 1500);
    }
    auto cache = open(1 << 20);
    EXPECT_EQ(cache->totalBytes(), 1500);
    EXPECT_EQ(cache->read(road, {15, 26980, 12400}), tileOfSize(500, 'r'));
    EXPECT_EQ(cache->read(satellite, {15, 26980, 12400}), tileOfSize(700, 's'));
    EXPECT_FALSE(cache->read(road, {15, 26980, 12401}).has_value());

    // A plain MBTiles file: rows counted from the bottom for the usual grid,
    // Baidu's own rows as they are.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("inspect"));
    db.setDatabaseName(cache->filePath(road));
    ASSERT_TRUE(db.open());
    QSqlQuery query(db);
    ASSERT_TRUE(query.exec(QStringLiteral("SELECT zoom_level, tile_column, tile_row FROM tiles")));
    ASSERT_TRUE(query.next());
    EXPECT_EQ(query.value(2).toLongLong(), (1 << 15) - 1 - 12400);
    ASSERT_TRUE(query.exec(QStringLiteral("SELECT value FROM metadata WHERE name = 'format'")));
    ASSERT_TRUE(query.next());
    EXPECT_EQ(query.value(0).toString(), "png");
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("inspect"));
}

TEST_F(TileCacheTest, LeastRecentlyUsedTilesGoFirstAcrossLayersAndTheLimitHolds) {
    auto cache = open(10000);
    for (int i = 0; i < 8; ++i) {
        ++now;
        cache->write(i % 2 ? road : satellite, {16, 100 + i, 200}, tileOfSize(1000, char('a' + i)));
    }
    // Tiles 0 and 1 are looked at again, so tiles 2 and 3 are now the oldest.
    ++now;
    ASSERT_TRUE(cache->read(satellite, {16, 100, 200}));
    ++now;
    ASSERT_TRUE(cache->read(road, {16, 101, 200}));
    for (int i = 8; i < 11; ++i) {
        ++now;
        cache->write(i % 2 ? road : satellite, {16, 100 + i, 200}, tileOfSize(1000, char('a' + i)));
    }
    EXPECT_LE(cache->totalBytes(), 10000);
    EXPECT_TRUE(cache->contains(satellite, {16, 100, 200}));
    EXPECT_TRUE(cache->contains(road, {16, 101, 200}));
    EXPECT_FALSE(cache->contains(satellite, {16, 102, 200}));
    EXPECT_FALSE(cache->contains(road, {16, 103, 200}));
    EXPECT_TRUE(cache->contains(satellite, {16, 110, 200}));

    // The total on disk matches what the cache counts.
    auto reopened = open(10000);
    EXPECT_EQ(reopened->totalBytes(), cache->totalBytes());
}

TEST_F(TileCacheTest, TilesCopiedInFromElsewhereCountAsLeastRecentlyUsed) {
    {
        auto cache = open(1 << 20);
        cache->write(road, {16, 1, 1}, tileOfSize(1000, 'x'));
    }
    // Another program's MBTiles file knows nothing of our use table.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        db.setDatabaseName(folder.path() + "/gaode_road.mbtiles");
        ASSERT_TRUE(db.open());
        QSqlQuery insert(db);
        insert.prepare(QStringLiteral("INSERT INTO tiles VALUES (16, 2, 2, ?)"));
        insert.addBindValue(tileOfSize(1000, 'y'));
        ASSERT_TRUE(insert.exec());
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
    now = 5000;
    auto cache = open(2500);
    EXPECT_EQ(cache->totalBytes(), 2000);
    cache->write(road, {16, 3, 3}, tileOfSize(1000, 'z'));
    EXPECT_FALSE(cache->contains(road, {16, 2, 2}));
    EXPECT_TRUE(cache->contains(road, {16, 1, 1}));
    EXPECT_TRUE(cache->contains(road, {16, 3, 3}));
}

TEST_F(TileCacheTest, AnUnwritableFolderGivesNoTilesAndNoCrash) {
    QFile blocker(folder.path() + "/blocked");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TileCache cache(folder.path() + "/blocked", 1 << 20);
    cache.write(road, {1, 0, 0}, tileOfSize(100, 'a'));
    EXPECT_FALSE(cache.read(road, {1, 0, 0}).has_value());
    EXPECT_EQ(cache.totalBytes(), 0);
}

// The window's thread only asks: the cache works on its own thread, in the
// order it was asked, and an answer for a context that has gone is dropped.
TEST_F(TileCacheTest, TheStoreWorksOnItsOwnThreadInTheOrderAsked) {
    TileStore store(folder.path(), 1 << 20);
    EXPECT_NE(store.sync([](TileCache&) { return QThread::currentThread(); }), QThread::currentThread());

    QObject context;
    std::optional<QByteArray> before = QByteArray("not asked yet");
    std::optional<QByteArray> after;
    int answers = 0;
    store.read(road, {15, 1, 1}, &context, [&](std::optional<QByteArray> tile) { before = tile, ++answers; });
    store.write(road, {15, 1, 1}, tileOfSize(400, 'r'));
    store.read(road, {15, 1, 1}, &context, [&](std::optional<QByteArray> tile) { after = tile, ++answers; });
    auto gone = std::make_unique<QObject>();
    store.read(road, {15, 1, 1}, gone.get(), [&](std::optional<QByteArray>) { ++answers; });
    gone.reset();
    ASSERT_TRUE(norvik::testing::waitUntil([&] { return answers >= 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(answers, 2);
    EXPECT_EQ(before, std::nullopt);
    EXPECT_EQ(after, tileOfSize(400, 'r'));
    EXPECT_EQ(store.sync([&](TileCache& cache) { return cache.totalBytes(); }), 400);
}

}  // namespace
}  // namespace norvik::tiles
