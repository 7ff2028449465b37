#include "map/tiles/tile_cache.h"
#include "map/tiles/area_download.h"
#include "map/tiles/tile_store.h"

#include <QCryptographicHash>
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

QByteArray digestOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// Runs `query` on a connection of its own, as another program would, and returns the first column of each row.
QStringList inspect(const QString& path, const QString& query) {
    QStringList values;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("inspect"));
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery rows(db);
            if (rows.exec(query)) {
                while (rows.next()) values << rows.value(0).toString();
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("inspect"));
    return values;
}

class TileCacheTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    qint64 now = 1000;
    TileLayer road = *tileLayer(QStringLiteral("gaode_road"));
    TileLayer satellite = *tileLayer(QStringLiteral("gaode_satellite"));
    TileLayer baidu = *tileLayer(QStringLiteral("baidu_road"));
    TileLayer osm = *tileLayer(QStringLiteral("osm"));
    QStringList notices;

    std::unique_ptr<TileCache> open(qint64 limitBytes, const QString& at = {}) {
        auto cache = std::make_unique<TileCache>(at.isEmpty() ? folder.path() : at, limitBytes);
        cache->setClock([this] { return now; });
        cache->setNoticeHandler([this](const QString& text) { notices << text; });
        return cache;
    }

    QString fixture(const char* name, const QString& as) {
        const QString path = folder.filePath(as);
        QFile::copy(QStringLiteral(NORVIK_MBTILES_FIXTURES "/") + QLatin1String(name), path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return path;
    }
};

TEST_F(TileCacheTest, TilesAreKeptPerLayerInMbTilesFilesAndSurviveReopening) {
    qint64 used = 0;
    {
        auto cache = open(1 << 24);
        EXPECT_EQ(cache->write(road, {15, 26980, 12400}, tileOfSize(500, 'r')), TileFailure::None);
        EXPECT_EQ(cache->write(satellite, {15, 26980, 12400}, tileOfSize(700, 's')), TileFailure::None);
        EXPECT_EQ(cache->write(baidu, {17, 25000, 8000}, tileOfSize(300, 'b')), TileFailure::None);
        used = cache->usedBytes();
        EXPECT_GT(used, 1500);
    }
    auto cache = open(1 << 24);
    EXPECT_EQ(cache->usedBytes(), used);
    EXPECT_EQ(cache->read(road, {15, 26980, 12400}), tileOfSize(500, 'r'));
    EXPECT_EQ(cache->read(satellite, {15, 26980, 12400}), tileOfSize(700, 's'));
    EXPECT_FALSE(cache->read(road, {15, 26980, 12401}).has_value());
    EXPECT_EQ(cache->state(road).access, CacheAccess::Writable);

    // A plain MBTiles file: rows counted from the bottom for the usual grid,
    // Baidu's own rows as they are.
    EXPECT_EQ(inspect(cache->filePath(road), "SELECT tile_row FROM tiles"),
              QStringList{QString::number((1 << 15) - 1 - 12400)});
    EXPECT_EQ(inspect(cache->filePath(baidu), "SELECT tile_row FROM tiles"), QStringList{"8000"});
    EXPECT_EQ(inspect(cache->filePath(road), "SELECT value FROM metadata WHERE name = 'format'"), QStringList{"png"});
}

TEST_F(TileCacheTest, LeastRecentlyUsedTilesGoFirstAcrossLayersAndTheLimitHolds) {
    // The limit counts the files' pages as the databases report them.
    constexpr int kTile = 16 * 1024;
    constexpr qint64 kLimit = 300 * 1024;
    auto cache = open(kLimit);
    for (int i = 0; i < 8; ++i) {
        ++now;
        cache->write(i % 2 ? road : satellite, {16, 100 + i, 200}, tileOfSize(kTile, char('a' + i)));
    }
    // Tiles 0 and 1 are looked at again, so tiles 2 and 3 are now the oldest.
    ++now;
    ASSERT_TRUE(cache->read(satellite, {16, 100, 200}));
    ++now;
    ASSERT_TRUE(cache->read(road, {16, 101, 200}));
    for (int i = 8; i < 16; ++i) {
        ++now;
        cache->write(i % 2 ? road : satellite, {16, 100 + i, 200}, tileOfSize(kTile, char('a' + i)));
        EXPECT_LE(cache->usedBytes(), kLimit) << i;
    }
    EXPECT_TRUE(cache->contains(satellite, {16, 100, 200}));
    EXPECT_TRUE(cache->contains(road, {16, 101, 200}));
    EXPECT_FALSE(cache->contains(satellite, {16, 102, 200}));
    EXPECT_FALSE(cache->contains(road, {16, 103, 200}));
    EXPECT_TRUE(cache->contains(satellite, {16, 114, 200}));
    EXPECT_TRUE(cache->contains(road, {16, 115, 200}));

    // Evicted pages go back to the file system: the files on disk are within the limit too.
    const qint64 onDisk = QFileInfo(cache->filePath(road)).size() + QFileInfo(cache->filePath(satellite)).size();
    EXPECT_LE(onDisk, kLimit + 2 * kTile);

    // A smaller limit applies at once.
    cache->setLimitBytes(kLimit / 2);
    EXPECT_LE(cache->usedBytes(), kLimit / 2);
    EXPECT_TRUE(cache->contains(road, {16, 115, 200}));
}

TEST_F(TileCacheTest, TwoProgramsSharingTheFolderKeepItUnderOneLimit) {
    // Two caches on one folder, as two programs have them: each reads the
    // size from the databases, so neither counts the other's rows or
    // deletions wrongly.
    constexpr int kTile = 8 * 1024;
    constexpr qint64 kLimit = 256 * 1024;
    auto first = open(kLimit);
    auto second = open(kLimit);
    for (int i = 0; i < 120; ++i) {
        ++now;
        TileCache& cache = i % 2 ? *first : *second;
        EXPECT_EQ(cache.write(i % 3 ? road : osm, {17, 1000 + i, 500}, tileOfSize(kTile, char('a' + i % 26))),
                  TileFailure::None);
    }
    EXPECT_LE(first->usedBytes(), kLimit);
    EXPECT_EQ(first->usedBytes(), second->usedBytes());
    EXPECT_TRUE(first->contains(road, {17, 1119, 500}));
    EXPECT_TRUE(second->contains(osm, {17, 1117, 500}));
    EXPECT_FALSE(first->contains(road, {17, 1001, 500}));
}

TEST_F(TileCacheTest, TilesCopiedInFromElsewhereCountAsLeastRecentlyUsed) {
    constexpr int kTile = 16 * 1024;
    {
        auto cache = open(1 << 24);
        cache->write(road, {16, 1, 1}, tileOfSize(kTile, 'x'));
    }
    // Another program's rows in our file know nothing of our use table.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        db.setDatabaseName(folder.path() + "/gaode_road.mbtiles");
        ASSERT_TRUE(db.open());
        QSqlQuery insert(db);
        insert.prepare(QStringLiteral("INSERT INTO tiles VALUES (16, 2, 2, ?)"));
        insert.addBindValue(tileOfSize(kTile, 'y'));
        ASSERT_TRUE(insert.exec());
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
    now = 5000;
    auto probe = open(1 << 24);
    const qint64 withTwo = probe->usedBytes();
    probe.reset();
    auto cache = open(withTwo + kTile / 2);
    cache->write(road, {16, 3, 3}, tileOfSize(kTile, 'z'));
    EXPECT_FALSE(cache->contains(road, {16, 2, 2}));
    EXPECT_TRUE(cache->contains(road, {16, 1, 1}));
    EXPECT_TRUE(cache->contains(road, {16, 3, 3}));
}

TEST_F(TileCacheTest, AnUnwritableFolderGivesNoTilesAndNoCrash) {
    QFile blocker(folder.path() + "/blocked");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto cache = open(1 << 20, folder.path() + "/blocked");
    EXPECT_EQ(cache->write(road, {1, 0, 0}, tileOfSize(100, 'a')), TileFailure::NotStored);
    EXPECT_FALSE(cache->read(road, {1, 0, 0}).has_value());
    EXPECT_EQ(cache->usedBytes(), 0);
}

// A file or folder the user made read-only: its tiles are served, nothing
// is written to it, and the file keeps its bytes.
TEST_F(TileCacheTest, AReadOnlyCacheIsServedAndLeftAlone) {
    for (const bool folderReadOnly : {false, true}) {
        QTemporaryDir place;
        {
            auto cache = open(1 << 24, place.path());
            ASSERT_EQ(cache->write(road, {15, 7, 9}, tileOfSize(900, 'r')), TileFailure::None);
        }
        const QString path = place.filePath("gaode_road.mbtiles");
        ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
        const auto folderMode = QFile::permissions(place.path());
        if (folderReadOnly) {
            ASSERT_TRUE(QFile::setPermissions(place.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
        const QByteArray before = digestOf(path);
        {
            auto cache = open(1 << 24, place.path());
            EXPECT_EQ(cache->state(road).access, CacheAccess::ReadOnly) << folderReadOnly;
            EXPECT_EQ(cache->read(road, {15, 7, 9}), tileOfSize(900, 'r')) << folderReadOnly;
            EXPECT_EQ(cache->write(road, {15, 7, 10}, tileOfSize(900, 's')), TileFailure::NotStored);
            EXPECT_FALSE(cache->contains(road, {15, 7, 10}));
            EXPECT_EQ(cache->usedBytes(), 0);  // not ours to shrink
        }
        EXPECT_EQ(digestOf(path), before) << folderReadOnly;
        QFile::setPermissions(place.path(), folderMode);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

TEST_F(TileCacheTest, TheDeduplicatedLayoutIsReadAndNeverChanged) {
    const QString path = fixture("deduplicated.mbtiles", "osm.mbtiles");
    const QByteArray before = digestOf(path);
    auto cache = open(1 << 24);
    EXPECT_EQ(cache->state(osm).access, CacheAccess::Deduplicated);
    // Zoom 2, y 0 is stored as row 3.
    const auto tile = cache->read(osm, {2, 1, 0});
    ASSERT_TRUE(tile.has_value());
    EXPECT_TRUE(tile->startsWith("\x89PNG"));
    EXPECT_EQ(cache->read(osm, {2, 0, 0}), cache->read(osm, {2, 1, 1}));  // the same image, stored once
    EXPECT_NE(cache->read(osm, {2, 0, 0}), tile);
    EXPECT_EQ(cache->cachedIn(osm, {2, 0, 3, 0, 3}), 16);
    EXPECT_EQ(cache->cachedIn(osm, {2, 1, 2, 0, 0}), 2);
    EXPECT_EQ(cache->write(osm, {2, 0, 0}, tileOfSize(100, 'n')), TileFailure::NotStored);
    cache.reset();
    EXPECT_EQ(digestOf(path), before);
    EXPECT_FALSE(QFile::exists(path + "-wal"));
}

TEST_F(TileCacheTest, AnotherProgramsFileIsNotConvertedUnlessHandedOver) {
    const QString path = fixture("foreign.mbtiles", "gaode_road.mbtiles");
    const QByteArray before = digestOf(path);
    {
        auto cache = open(1 << 24);
        const CacheState state = cache->state(road);
        EXPECT_EQ(state.access, CacheAccess::Foreign);
        EXPECT_TRUE(state.adoptable);
        // Zoom 1, y 0 is stored as row 1.
        EXPECT_TRUE(cache->read(road, {1, 1, 0}).has_value());
        EXPECT_TRUE(cache->contains(road, {1, 0, 1}));
        EXPECT_EQ(cache->write(road, {1, 0, 0}, tileOfSize(100, 'n')), TileFailure::NotStored);
    }
    EXPECT_EQ(digestOf(path), before);
    EXPECT_EQ(inspect(path, "PRAGMA journal_mode"), QStringList{"delete"});
    EXPECT_TRUE(inspect(path, "SELECT name FROM sqlite_master WHERE name LIKE 'norvik%'").isEmpty());

    // The user hands it over: from then on it is kept like ours.
    auto cache = open(1 << 24);
    EXPECT_TRUE(cache->adopt(road));
    EXPECT_EQ(cache->state(road).access, CacheAccess::Writable);
    EXPECT_EQ(cache->write(road, {1, 0, 0}, tileOfSize(100, 'n')), TileFailure::None);
    EXPECT_EQ(cache->read(road, {1, 0, 0}), tileOfSize(100, 'n'));
    EXPECT_EQ(cache->cachedIn(road, {1, 0, 1, 0, 1}), 4);  // replaced, not doubled
    cache.reset();
    EXPECT_EQ(inspect(path, "PRAGMA journal_mode"), QStringList{"wal"});
}

// A damaged file is moved aside with its bytes, a fresh one is started and
// the user is told once.
TEST_F(TileCacheTest, ADamagedFileIsMovedAsideAndAFreshOneStarted) {
    QByteArray validStart;
    {
        QTemporaryDir other;
        auto cache = open(1 << 24, other.path());
        for (int i = 0; i < 20; ++i) cache->write(road, {16, i, 1}, tileOfSize(6000, char('a' + i)));
        cache.reset();
        QFile file(other.filePath("gaode_road.mbtiles"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        validStart = file.readAll();
    }
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"not a database", QByteArray("this is no database, just text a user saved under the name\n").repeated(200)},
        {"pages overwritten", validStart.left(4096) + QByteArray(validStart.size() - 4096, '\xee')},
    };
    for (const auto& damaged : cases) {
        QTemporaryDir place;
        const QString path = place.filePath("gaode_road.mbtiles");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged.bytes);
        file.close();
        notices.clear();
        auto cache = open(1 << 24, place.path());
        EXPECT_FALSE(cache->read(road, {16, 3, 1}).has_value()) << damaged.what;
        EXPECT_EQ(cache->write(road, {16, 3, 1}, tileOfSize(500, 'n')), TileFailure::None) << damaged.what;
        EXPECT_EQ(cache->read(road, {16, 3, 1}), tileOfSize(500, 'n')) << damaged.what;
        const QStringList aside = QDir(place.path()).entryList({"gaode_road.mbtiles.damaged-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1) << damaged.what;
        QFile kept(place.filePath(aside.first()));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), damaged.bytes) << damaged.what;
        ASSERT_EQ(notices.size(), 1) << damaged.what;
        EXPECT_TRUE(notices.first().contains(aside.first())) << notices.first().toStdString();
    }
}

TEST_F(TileCacheTest, TheEstimateCountsWhatIsMissingAsBeforeWithoutScanningTiles) {
    auto cache = open(1 << 24);
    AreaRequest request;
    request.layers = {road, osm};
    request.southWest = {117.40, 36.66};
    request.northEast = {117.43, 36.69};
    request.fromZoom = 14;
    request.toZoom = 16;
    // Some of the area cached, and tiles outside it.
    int written = 0;
    for (const TileLayer& layer : {road}) {
        const TileRange range = tileRange(layer, request.southWest, request.northEast, 15);
        for (qint64 x = range.minX; x <= range.maxX; x += 2) {
            cache->write(layer, {15, x, range.minY}, tileOfSize(3000 + 100 * written++, 'e'));
        }
        cache->write(layer, {15, range.maxX + 5, range.minY}, tileOfSize(3000, 'o'));
    }
    // The figures as one lookup per tile gives them.
    AreaEstimate expected;
    for (const TileLayer& layer : request.layers) {
        for (int zoom = 14; zoom <= 16; ++zoom) {
            const TileRange range = tileRange(layer, request.southWest, request.northEast, zoom);
            for (qint64 y = range.minY; y <= range.maxY; ++y) {
                for (qint64 x = range.minX; x <= range.maxX; ++x) {
                    ++expected.tiles;
                    if (cache->contains(layer, {zoom, x, y})) continue;
                    ++expected.missing;
                    expected.bytes += cache->averageTileBytes(layer);
                }
            }
        }
    }
    const AreaEstimate estimate = estimateArea(request, *cache);
    EXPECT_EQ(estimate.tiles, expected.tiles);
    EXPECT_EQ(estimate.missing, expected.missing);
    EXPECT_EQ(estimate.bytes, expected.bytes);
    EXPECT_EQ(expected.tiles - expected.missing, written);
    EXPECT_EQ(cache->averageTileBytes(osm), osm.typicalTileBytes);
}

// The window's thread only asks: the cache works on its own thread, in the
// order it was asked, and an answer for a context that has gone is dropped.
TEST_F(TileCacheTest, TheStoreWorksOnItsOwnThreadInTheOrderAsked) {
    TileStore store(folder.path(), 1 << 24);
    EXPECT_NE(store.sync([](TileCache&) { return QThread::currentThread(); }), QThread::currentThread());

    QObject context;
    std::optional<QByteArray> before = QByteArray("not asked yet");
    std::optional<QByteArray> after;
    std::optional<TileFailure> stored;
    int answers = 0;
    store.read(road, {15, 1, 1}, &context, [&](std::optional<QByteArray> tile) { before = tile, ++answers; });
    store.write(road, {15, 1, 1}, tileOfSize(400, 'r'), &context, [&](TileFailure failure) { stored = failure; });
    store.read(road, {15, 1, 1}, &context, [&](std::optional<QByteArray> tile) { after = tile, ++answers; });
    auto gone = std::make_unique<QObject>();
    store.read(road, {15, 1, 1}, gone.get(), [&](std::optional<QByteArray>) { ++answers; });
    gone.reset();
    ASSERT_TRUE(norvik::testing::waitUntil([&] { return answers >= 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(answers, 2);
    EXPECT_EQ(before, std::nullopt);
    EXPECT_EQ(after, tileOfSize(400, 'r'));
    EXPECT_EQ(stored, TileFailure::None);
}

}  // namespace
}  // namespace norvik::tiles
