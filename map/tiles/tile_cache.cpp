#include "map/tiles/tile_cache.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <algorithm>

namespace norvik::tiles {

Q_LOGGING_CATEGORY(lcTileCache, "norvik.tiles.cache", QtWarningMsg)

namespace {

bool exec(QSqlDatabase& db, const QString& statement) {
    QSqlQuery query(db);
    if (query.exec(statement)) return true;
    qCWarning(lcTileCache) << "tile cache:" << query.lastError().text();
    return false;
}

}  // namespace

MbTilesFile::MbTilesFile(const QString& path, const TileLayer& layer)
    : path_(path), layer_(layer), connectionName_(QStringLiteral("norvik-tiles-") + QUuid::createUuid().toString()) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName_);
    db.setDatabaseName(path_);
    if (!db.open()) {
        qCWarning(lcTileCache) << "tile cache" << path_ << "could not be opened:" << db.lastError().text();
        return;
    }
    // WAL keeps what was written safe across a crash without a sync per tile.
    open_ = exec(db, QStringLiteral("PRAGMA journal_mode=WAL")) && exec(db, QStringLiteral("PRAGMA synchronous=NORMAL")) &&
            exec(db, QStringLiteral("CREATE TABLE IF NOT EXISTS metadata (name TEXT, value TEXT)")) &&
            exec(db, QStringLiteral("CREATE TABLE IF NOT EXISTS tiles (zoom_level INTEGER, tile_column INTEGER, "
                                    "tile_row INTEGER, tile_data BLOB)")) &&
            exec(db, QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS tile_index ON tiles "
                                    "(zoom_level, tile_column, tile_row)")) &&
            exec(db, QStringLiteral("CREATE TABLE IF NOT EXISTS norvik_tile_use (zoom_level INTEGER, tile_column "
                                    "INTEGER, tile_row INTEGER, used_at INTEGER, "
                                    "PRIMARY KEY (zoom_level, tile_column, tile_row))")) &&
            exec(db, QStringLiteral("CREATE INDEX IF NOT EXISTS norvik_tile_use_order ON norvik_tile_use (used_at)"));
    if (!open_) return;
    QSqlQuery named(db);
    named.exec(QStringLiteral("SELECT count(*) FROM metadata WHERE name = 'name'"));
    if (named.next() && named.value(0).toInt() == 0) {
        QSqlQuery insert(db);
        insert.prepare(QStringLiteral("INSERT INTO metadata (name, value) VALUES (?, ?)"));
        const QList<std::pair<QString, QString>> metadata = {
            {QStringLiteral("name"), layer_.name},
            {QStringLiteral("format"), layer_.name.contains(QStringLiteral("satellite")) ||
                                               layer_.name == QStringLiteral("tianditu_image")
                                           ? QStringLiteral("jpg")
                                           : QStringLiteral("png")},
            {QStringLiteral("type"), QStringLiteral("baselayer")},
            {QStringLiteral("minzoom"), QStringLiteral("0")},
            {QStringLiteral("maxzoom"), QString::number(layer_.maxZoom)},
        };
        for (const auto& [name, value] : metadata) {
            insert.addBindValue(name);
            insert.addBindValue(value);
            insert.exec();
        }
    }
}

MbTilesFile::~MbTilesFile() {
    {
        QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
        if (db.isOpen()) db.close();
    }
    QSqlDatabase::removeDatabase(connectionName_);
}

qint64 MbTilesFile::storedRow(const TileKey& key) const {
    if (layer_.grid == TileGrid::Baidu) return key.y;
    return (qint64{1} << key.zoom) - 1 - key.y;
}

std::optional<QByteArray> MbTilesFile::read(const TileKey& key, qint64 usedAt) {
    if (!open_) return std::nullopt;
    QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    QSqlQuery query(db);
    query.prepare(QStringLiteral(
        "SELECT tile_data FROM tiles WHERE zoom_level = ? AND tile_column = ? AND tile_row = ?"));
    query.addBindValue(key.zoom);
    query.addBindValue(key.x);
    query.addBindValue(storedRow(key));
    if (!query.exec() || !query.next()) return std::nullopt;
    QByteArray data = query.value(0).toByteArray();
    QSqlQuery touch(db);
    touch.prepare(QStringLiteral("INSERT OR REPLACE INTO norvik_tile_use VALUES (?, ?, ?, ?)"));
    touch.addBindValue(key.zoom);
    touch.addBindValue(key.x);
    touch.addBindValue(storedRow(key));
    touch.addBindValue(usedAt);
    touch.exec();
    return data;
}

bool MbTilesFile::contains(const TileKey& key) {
    if (!open_) return false;
    QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT 1 FROM tiles WHERE zoom_level = ? AND tile_column = ? AND tile_row = ?"));
    query.addBindValue(key.zoom);
    query.addBindValue(key.x);
    query.addBindValue(storedRow(key));
    return query.exec() && query.next();
}

qint64 MbTilesFile::write(const TileKey& key, const QByteArray& data, qint64 usedAt) {
    if (!open_) return 0;
    QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    QSqlQuery old(db);
    old.prepare(QStringLiteral(
        "SELECT length(tile_data) FROM tiles WHERE zoom_level = ? AND tile_column = ? AND tile_row = ?"));
    old.addBindValue(key.zoom);
    old.addBindValue(key.x);
    old.addBindValue(storedRow(key));
    const qint64 oldBytes = old.exec() && old.next() ? old.value(0).toLongLong() : 0;

    db.transaction();
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT OR REPLACE INTO tiles VALUES (?, ?, ?, ?)"));
    insert.addBindValue(key.zoom);
    insert.addBindValue(key.x);
    insert.addBindValue(storedRow(key));
    insert.addBindValue(data);
    QSqlQuery touch(db);
    touch.prepare(QStringLiteral("INSERT OR REPLACE INTO norvik_tile_use VALUES (?, ?, ?, ?)"));
    touch.addBindValue(key.zoom);
    touch.addBindValue(key.x);
    touch.addBindValue(storedRow(key));
    touch.addBindValue(usedAt);
    if (!insert.exec() || !touch.exec()) {
        qCWarning(lcTileCache) << "tile cache" << path_ << "write failed:" << insert.lastError().text();
        db.rollback();
        return 0;
    }
    db.commit();
    return data.size() - oldBytes;
}

qint64 MbTilesFile::totalBytes() {
    if (!open_) return 0;
    QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    QSqlQuery query(db);
    return query.exec(QStringLiteral("SELECT coalesce(sum(length(tile_data)), 0) FROM tiles")) && query.next()
               ? query.value(0).toLongLong()
               : 0;
}

qint64 MbTilesFile::tileCount() {
    if (!open_) return 0;
    QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    QSqlQuery query(db);
    return query.exec(QStringLiteral("SELECT count(*) FROM tiles")) && query.next() ? query.value(0).toLongLong() : 0;
}

QList<MbTilesFile::StoredTile> MbTilesFile::oldest(int count) {
    QList<StoredTile> tiles;
    if (!open_) return tiles;
    QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    QSqlQuery query(db);
    query.prepare(QStringLiteral(
        "SELECT t.rowid, coalesce(u.used_at, 0) AS used, length(t.tile_data) FROM tiles t "
        "LEFT JOIN norvik_tile_use u ON u.zoom_level = t.zoom_level AND u.tile_column = t.tile_column "
        "AND u.tile_row = t.tile_row ORDER BY used, t.rowid LIMIT ?"));
    query.addBindValue(count);
    if (!query.exec()) return tiles;
    while (query.next()) {
        tiles.append({query.value(0).toLongLong(), query.value(1).toLongLong(), query.value(2).toLongLong()});
    }
    return tiles;
}

qint64 MbTilesFile::remove(const QList<StoredTile>& tiles) {
    if (!open_) return 0;
    QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    qint64 freed = 0;
    db.transaction();
    for (const StoredTile& tile : tiles) {
        QSqlQuery forget(db);
        forget.prepare(QStringLiteral(
            "DELETE FROM norvik_tile_use WHERE (zoom_level, tile_column, tile_row) = "
            "(SELECT zoom_level, tile_column, tile_row FROM tiles WHERE rowid = ?)"));
        forget.addBindValue(tile.rowid);
        QSqlQuery remove(db);
        remove.prepare(QStringLiteral("DELETE FROM tiles WHERE rowid = ?"));
        remove.addBindValue(tile.rowid);
        if (forget.exec() && remove.exec()) freed += tile.bytes;
    }
    db.commit();
    return freed;
}

TileCache::TileCache(const QString& folder, qint64 limitBytes) : folder_(folder), limitBytes_(limitBytes) {
    QDir().mkpath(folder_);
    // Files already there count against the limit from the start.
    for (const auto& layer : tileLayers()) {
        if (QFile::exists(filePath(layer))) totalBytes_ += file(layer) ? file(layer)->totalBytes() : 0;
    }
}

TileCache::~TileCache() = default;

QString TileCache::filePath(const TileLayer& layer) const { return folder_ + u'/' + layer.name + ".mbtiles"; }

MbTilesFile* TileCache::file(const TileLayer& layer) {
    auto found = files_.find(layer.name);
    if (found == files_.end()) {
        QDir().mkpath(folder_);
        found = files_.insert(layer.name, std::make_shared<MbTilesFile>(filePath(layer), layer));
    }
    return found.value()->isOpen() ? found.value().get() : nullptr;
}

qint64 TileCache::nextUse() {
    const qint64 now = now_ ? now_() : QDateTime::currentMSecsSinceEpoch();
    lastUse_ = std::max(now, lastUse_ + 1);
    return lastUse_;
}

std::optional<QByteArray> TileCache::read(const TileLayer& layer, const TileKey& key) {
    MbTilesFile* cache = file(layer);
    return cache ? cache->read(key, nextUse()) : std::nullopt;
}

bool TileCache::contains(const TileLayer& layer, const TileKey& key) {
    MbTilesFile* cache = file(layer);
    return cache && cache->contains(key);
}

void TileCache::write(const TileLayer& layer, const TileKey& key, const QByteArray& data) {
    MbTilesFile* cache = file(layer);
    if (!cache) return;
    totalBytes_ += cache->write(key, data, nextUse());
    if (totalBytes_ > limitBytes_) evictToLimit();
}

qint64 TileCache::averageTileBytes(const TileLayer& layer) {
    MbTilesFile* cache = file(layer);
    const qint64 count = cache ? cache->tileCount() : 0;
    return count > 0 ? cache->totalBytes() / count : layer.typicalTileBytes;
}

void TileCache::evictToLimit() {
    // Evict a little below the limit, so that the next few tiles do not each
    // start another round.
    constexpr int kBatch = 256;
    const qint64 target = limitBytes_ - limitBytes_ / 20;
    while (totalBytes_ > target) {
        struct Candidate {
            MbTilesFile* file;
            MbTilesFile::StoredTile tile;
        };
        QList<Candidate> candidates;
        for (const auto& layer : tileLayers()) {
            if (!QFile::exists(filePath(layer))) continue;
            MbTilesFile* cache = file(layer);
            if (!cache) continue;
            for (const auto& tile : cache->oldest(kBatch)) candidates.append({cache, tile});
        }
        if (candidates.isEmpty()) break;
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.tile.usedAt < b.tile.usedAt; });
        QHash<MbTilesFile*, QList<MbTilesFile::StoredTile>> chosen;
        qint64 planned = 0;
        for (int i = 0; i < candidates.size() && i < kBatch && totalBytes_ - planned > target; ++i) {
            chosen[candidates[i].file].append(candidates[i].tile);
            planned += candidates[i].tile.bytes;
        }
        qint64 freed = 0;
        for (auto it = chosen.begin(); it != chosen.end(); ++it) freed += it.key()->remove(it.value());
        if (freed <= 0) break;
        totalBytes_ -= freed;
        qCDebug(lcTileCache) << "evicted" << freed << "bytes";
    }
}

}  // namespace norvik::tiles
