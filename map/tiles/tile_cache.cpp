#include "map/tiles/tile_cache.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include <algorithm>

namespace norvik::tiles {

Q_LOGGING_CATEGORY(lcTileCache, "norvik.tiles.cache", QtWarningMsg)

namespace {

// SQLite's primary result codes, as Qt's driver reports them.
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteFull = 13;
constexpr int kSqliteNotADatabase = 26;
constexpr int kSqliteReadOnly = 8;

int sqliteCode(const QSqlError& error) {
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? code & 0xff : 0;
}

bool isDamage(int code) { return code == kSqliteCorrupt || code == kSqliteNotADatabase; }

// A file whose mode forbids writing is read only, even to root, whom the
// system would let write it anyway: its owner meant it so.
bool mayWrite(const QFileInfo& file) {
    return file.isWritable() && (file.permissions() & QFileDevice::WriteOwner);
}

}  // namespace

MbTilesFile::MbTilesFile(const QString& path, const TileLayer& layer, bool create)
    : path_(path), layer_(layer), connectionName_(QStringLiteral("norvik-tiles-") + QUuid::createUuid().toString()) {
    const QFileInfo info(path_);
    const QFileInfo folder(info.absolutePath());
    if (!info.exists()) {
        if (!create || !folder.isDir() || !mayWrite(folder)) return;
        if (!openConnection(path_, {}) || !makeOurs()) {
            close();
            return;
        }
        access_ = CacheAccess::Writable;
        open_ = true;
        return;
    }
    const bool canWrite = mayWrite(info) && mayWrite(folder);
    if (!openConnection(path_, canWrite ? QString() : QStringLiteral("QSQLITE_OPEN_READONLY"))) return;
    if (!inspect() && !damaged_ && !canWrite) {
        // A file in WAL mode on storage we cannot write has no shared-memory
        // file to read it through; nothing will change it under us there.
        close();
        const QString uri = QUrl::fromLocalFile(path_).toString(QUrl::FullyEncoded) + QStringLiteral("?immutable=1");
        if (openConnection(uri, QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI"))) inspect();
    }
    if (damaged_ || access_ == CacheAccess::Off) {
        close();
        return;
    }
    if (access_ == CacheAccess::Writable && !canWrite) access_ = CacheAccess::ReadOnly;
    adoptable_ = access_ == CacheAccess::Foreign && canWrite && adoptable_;
    if (access_ == CacheAccess::Writable) {
        // A file of ours on storage that refuses writes after all (a
        // read-only mount) is still served.
        QSqlDatabase db = database();
        QSqlQuery probe(db);
        if (!probe.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
            if (sqliteCode(probe.lastError()) == kSqliteReadOnly) access_ = CacheAccess::ReadOnly;
        } else {
            probe.exec(QStringLiteral("ROLLBACK"));
        }
    }
    open_ = true;
}

MbTilesFile::~MbTilesFile() { close(); }

QSqlDatabase MbTilesFile::database() const { return QSqlDatabase::database(connectionName_, false); }

bool MbTilesFile::openConnection(const QString& name, const QString& options) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName_);
    db.setDatabaseName(name);
    db.setConnectOptions(options);
    if (db.open()) return true;
    qCWarning(lcTileCache) << "tile cache" << path_ << "could not be opened:" << db.lastError().text();
    noteError(sqliteCode(db.lastError()));
    return false;
}

void MbTilesFile::close() {
    open_ = false;
    if (!QSqlDatabase::contains(connectionName_)) return;
    {
        QSqlDatabase db = database();
        if (db.isOpen()) db.close();
    }
    QSqlDatabase::removeDatabase(connectionName_);
}

void MbTilesFile::noteError(int code) {
    if (isDamage(code)) damaged_ = true;
}

bool MbTilesFile::exec(const QString& statement) {
    QSqlDatabase db = database();
    QSqlQuery query(db);
    if (query.exec(statement)) return true;
    qCWarning(lcTileCache) << "tile cache" << path_ << ":" << query.lastError().text();
    noteError(sqliteCode(query.lastError()));
    return false;
}

// What kind of file this is, read from its schema: false when it cannot be read.
bool MbTilesFile::inspect() {
    QSqlDatabase db = database();
    QSqlQuery schema(db);
    if (!schema.exec(QStringLiteral("SELECT name, type FROM sqlite_master"))) {
        noteError(sqliteCode(schema.lastError()));
        return false;
    }
    QString tilesType;
    bool hasUseTable = false;
    bool empty = true;
    while (schema.next()) {
        empty = false;
        const QString name = schema.value(0).toString();
        if (name == QLatin1String("tiles")) tilesType = schema.value(1).toString();
        if (name == QLatin1String("norvik_tile_use")) hasUseTable = true;
    }
    if (empty && QFileInfo(path_).size() == 0) {
        // A file of no bytes (one whose making was cut short) has nothing to keep.
        access_ = db.connectOptions().isEmpty() && makeOurs() ? CacheAccess::Writable : CacheAccess::ReadOnly;
        return !damaged_;
    }
    if (tilesType == QLatin1String("view")) {
        access_ = CacheAccess::Deduplicated;
    } else if (tilesType == QLatin1String("table") && hasUseTable) {
        access_ = CacheAccess::Writable;
        // Ours: WAL keeps what was written safe across a crash without a sync per tile.
        if (db.connectOptions().isEmpty()) {
            exec(QStringLiteral("PRAGMA journal_mode=WAL"));
            exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
        }
    } else {
        access_ = CacheAccess::Foreign;
        adoptable_ = tilesType == QLatin1String("table");
    }
    // The first page of the tiles themselves: a damaged file shows here.
    QSqlQuery probe(db);
    if (!probe.exec(QStringLiteral("SELECT zoom_level FROM tiles LIMIT 1"))) {
        noteError(sqliteCode(probe.lastError()));
        if (damaged_) return false;
    }
    return true;
}

bool MbTilesFile::makeOurs() {
    // Pages freed by eviction go back to the file system at each commit, so
    // the file's size follows the limit; it must be set before the first table.
    exec(QStringLiteral("PRAGMA auto_vacuum=FULL"));
    const bool made =
        exec(QStringLiteral("PRAGMA journal_mode=WAL")) && exec(QStringLiteral("PRAGMA synchronous=NORMAL")) &&
        exec(QStringLiteral("CREATE TABLE IF NOT EXISTS metadata (name TEXT, value TEXT)")) &&
        exec(QStringLiteral("CREATE TABLE IF NOT EXISTS tiles (zoom_level INTEGER, tile_column INTEGER, "
                            "tile_row INTEGER, tile_data BLOB)")) &&
        exec(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS tile_index ON tiles "
                            "(zoom_level, tile_column, tile_row)")) &&
        exec(QStringLiteral("CREATE TABLE IF NOT EXISTS norvik_tile_use (zoom_level INTEGER, tile_column "
                            "INTEGER, tile_row INTEGER, used_at INTEGER, "
                            "PRIMARY KEY (zoom_level, tile_column, tile_row))")) &&
        exec(QStringLiteral("CREATE INDEX IF NOT EXISTS norvik_tile_use_order ON norvik_tile_use (used_at)"));
    if (!made) return false;
    QSqlDatabase db = database();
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
    return true;
}

bool MbTilesFile::adopt() {
    if (!open_ || access_ != CacheAccess::Foreign || !adoptable_) return false;
    // Another program's file may lack a unique index; ours is an ordinary
    // one, and writes replace a tile by deleting it first.
    const bool adopted =
        exec(QStringLiteral("PRAGMA journal_mode=WAL")) && exec(QStringLiteral("PRAGMA synchronous=NORMAL")) &&
        exec(QStringLiteral("CREATE INDEX IF NOT EXISTS norvik_tile_lookup ON tiles "
                            "(zoom_level, tile_column, tile_row)")) &&
        exec(QStringLiteral("CREATE TABLE IF NOT EXISTS norvik_tile_use (zoom_level INTEGER, tile_column "
                            "INTEGER, tile_row INTEGER, used_at INTEGER, "
                            "PRIMARY KEY (zoom_level, tile_column, tile_row))")) &&
        exec(QStringLiteral("CREATE INDEX IF NOT EXISTS norvik_tile_use_order ON norvik_tile_use (used_at)"));
    if (adopted) {
        access_ = CacheAccess::Writable;
        adoptable_ = false;
    }
    return adopted;
}

qint64 MbTilesFile::storedRow(const TileKey& key) const {
    if (layer_.grid == TileGrid::Baidu) return key.y;
    return (qint64{1} << key.zoom) - 1 - key.y;
}

std::optional<QByteArray> MbTilesFile::read(const TileKey& key, qint64 usedAt) {
    if (!open_) return std::nullopt;
    QSqlDatabase db = database();
    QSqlQuery query(db);
    query.prepare(QStringLiteral(
        "SELECT tile_data FROM tiles WHERE zoom_level = ? AND tile_column = ? AND tile_row = ?"));
    query.addBindValue(key.zoom);
    query.addBindValue(key.x);
    query.addBindValue(storedRow(key));
    if (!query.exec()) {
        noteError(sqliteCode(query.lastError()));
        return std::nullopt;
    }
    if (!query.next()) return std::nullopt;
    QByteArray data = query.value(0).toByteArray();
    if (access_ == CacheAccess::Writable) {
        QSqlQuery touch(db);
        touch.prepare(QStringLiteral("INSERT OR REPLACE INTO norvik_tile_use VALUES (?, ?, ?, ?)"));
        touch.addBindValue(key.zoom);
        touch.addBindValue(key.x);
        touch.addBindValue(storedRow(key));
        touch.addBindValue(usedAt);
        touch.exec();
    }
    return data;
}

bool MbTilesFile::contains(const TileKey& key) {
    if (!open_) return false;
    QSqlDatabase db = database();
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT 1 FROM tiles WHERE zoom_level = ? AND tile_column = ? AND tile_row = ?"));
    query.addBindValue(key.zoom);
    query.addBindValue(key.x);
    query.addBindValue(storedRow(key));
    if (!query.exec()) {
        noteError(sqliteCode(query.lastError()));
        return false;
    }
    return query.next();
}

namespace {

// The stored rows of a range of provider rows.
std::pair<qint64, qint64> storedRows(const TileLayer& layer, const TileRange& range) {
    if (layer.grid == TileGrid::Baidu) return {range.minY, range.maxY};
    const qint64 last = (qint64{1} << range.zoom) - 1;
    return {last - range.maxY, last - range.minY};
}

}  // namespace

QSet<QPair<qint64, qint64>> MbTilesFile::tilesIn(const TileRange& range) {
    QSet<QPair<qint64, qint64>> tiles;
    if (!open_ || range.count() == 0) return tiles;
    const auto [firstRow, lastRow] = storedRows(layer_, range);
    QSqlDatabase db = database();
    QSqlQuery query(db);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT tile_column, tile_row FROM tiles WHERE zoom_level = ? AND "
                                 "tile_column BETWEEN ? AND ? AND tile_row BETWEEN ? AND ?"));
    for (const QVariant& value : {QVariant(range.zoom), QVariant(range.minX), QVariant(range.maxX),
                                  QVariant(firstRow), QVariant(lastRow)}) {
        query.addBindValue(value);
    }
    if (!query.exec()) {
        noteError(sqliteCode(query.lastError()));
        return tiles;
    }
    while (query.next()) {
        const qint64 row = query.value(1).toLongLong();
        const qint64 y = layer_.grid == TileGrid::Baidu ? row : (qint64{1} << range.zoom) - 1 - row;
        tiles.insert({query.value(0).toLongLong(), y});
    }
    return tiles;
}

qint64 MbTilesFile::countIn(const TileRange& range) {
    if (!open_ || range.count() == 0) return 0;
    const auto [firstRow, lastRow] = storedRows(layer_, range);
    QSqlDatabase db = database();
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT count(*) FROM tiles WHERE zoom_level = ? AND "
                                 "tile_column BETWEEN ? AND ? AND tile_row BETWEEN ? AND ?"));
    for (const QVariant& value : {QVariant(range.zoom), QVariant(range.minX), QVariant(range.maxX),
                                  QVariant(firstRow), QVariant(lastRow)}) {
        query.addBindValue(value);
    }
    if (!query.exec() || !query.next()) {
        noteError(sqliteCode(query.lastError()));
        return 0;
    }
    return query.value(0).toLongLong();
}

MbTilesFile::WriteResult MbTilesFile::write(const TileKey& key, const QByteArray& data, qint64 usedAt) {
    if (!open_ || access_ != CacheAccess::Writable) return WriteResult::NotWritable;
    QSqlDatabase db = database();
    qint64 oldBytes = -1;
    if (statistic_) {
        QSqlQuery old(db);
        old.prepare(QStringLiteral(
            "SELECT length(tile_data) FROM tiles WHERE zoom_level = ? AND tile_column = ? AND tile_row = ?"));
        old.addBindValue(key.zoom);
        old.addBindValue(key.x);
        old.addBindValue(storedRow(key));
        if (old.exec() && old.next()) oldBytes = old.value(0).toLongLong();
    }
    // BEGIN and COMMIT as statements of their own: Qt's transaction calls
    // drop SQLite's error code, and a full disk shows first at the commit.
    QSqlQuery control(db);
    const auto failed = [&](const QSqlError& error) {
        const int code = sqliteCode(error);
        qCWarning(lcTileCache) << "tile cache" << path_ << "write failed:" << error.text();
        noteError(code);
        control.exec(QStringLiteral("ROLLBACK"));
        return code == kSqliteFull ? WriteResult::Full : WriteResult::Failed;
    };
    if (!control.exec(QStringLiteral("BEGIN IMMEDIATE"))) return failed(control.lastError());
    // Deleting first replaces a tile in a file without a unique index too.
    QSqlQuery forget(db);
    forget.prepare(QStringLiteral("DELETE FROM tiles WHERE zoom_level = ? AND tile_column = ? AND tile_row = ?"));
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO tiles (zoom_level, tile_column, tile_row, tile_data) VALUES (?, ?, ?, ?)"));
    QSqlQuery touch(db);
    touch.prepare(QStringLiteral("INSERT OR REPLACE INTO norvik_tile_use VALUES (?, ?, ?, ?)"));
    for (QSqlQuery* query : {&forget, &insert, &touch}) {
        query->addBindValue(key.zoom);
        query->addBindValue(key.x);
        query->addBindValue(storedRow(key));
    }
    insert.addBindValue(data);
    touch.addBindValue(usedAt);
    if (!forget.exec()) return failed(forget.lastError());
    if (!insert.exec()) return failed(insert.lastError());
    if (!touch.exec()) return failed(touch.lastError());
    // Only a commit that succeeded has stored the tile.
    if (!control.exec(QStringLiteral("COMMIT"))) return failed(control.lastError());
    if (statistic_) {
        if (oldBytes < 0) {
            statistic_->first += 1;
            statistic_->second += data.size();
        } else {
            statistic_->second += data.size() - oldBytes;
        }
    }
    return WriteResult::Stored;
}

qint64 MbTilesFile::usedBytes() {
    if (!open_) return 0;
    QSqlDatabase db = database();
    QSqlQuery query(db);
    qint64 values[3] = {0, 0, 0};
    const QString pragmas[3] = {QStringLiteral("PRAGMA page_count"), QStringLiteral("PRAGMA freelist_count"),
                                QStringLiteral("PRAGMA page_size")};
    for (int i = 0; i < 3; ++i) {
        if (!query.exec(pragmas[i]) || !query.next()) {
            noteError(sqliteCode(query.lastError()));
            return 0;
        }
        values[i] = query.value(0).toLongLong();
    }
    return std::max<qint64>(0, values[0] - values[1]) * values[2];
}

std::pair<qint64, qint64> MbTilesFile::tileStatistic() {
    if (!open_) return {0, 0};
    if (!statistic_) {
        QSqlDatabase db = database();
        QSqlQuery query(db);
        if (query.exec(QStringLiteral("SELECT count(*), coalesce(sum(length(tile_data)), 0) FROM tiles")) &&
            query.next()) {
            statistic_ = std::pair{query.value(0).toLongLong(), query.value(1).toLongLong()};
        } else {
            noteError(sqliteCode(query.lastError()));
            return {0, 0};
        }
    }
    return *statistic_;
}

QList<MbTilesFile::StoredTile> MbTilesFile::oldest(int count) {
    QList<StoredTile> tiles;
    if (!open_ || access_ != CacheAccess::Writable) return tiles;
    QSqlDatabase db = database();
    QSqlQuery query(db);
    query.prepare(QStringLiteral(
        "SELECT t.rowid, coalesce(u.used_at, 0) AS used, length(t.tile_data) FROM tiles t "
        "LEFT JOIN norvik_tile_use u ON u.zoom_level = t.zoom_level AND u.tile_column = t.tile_column "
        "AND u.tile_row = t.tile_row ORDER BY used, t.rowid LIMIT ?"));
    query.addBindValue(count);
    if (!query.exec()) {
        noteError(sqliteCode(query.lastError()));
        return tiles;
    }
    while (query.next()) {
        tiles.append({query.value(0).toLongLong(), query.value(1).toLongLong(), query.value(2).toLongLong()});
    }
    return tiles;
}

qint64 MbTilesFile::remove(const QList<StoredTile>& tiles) {
    if (!open_ || access_ != CacheAccess::Writable) return 0;
    QSqlDatabase db = database();
    qint64 freed = 0;
    qint64 removed = 0;
    QSqlQuery control(db);
    if (!control.exec(QStringLiteral("BEGIN IMMEDIATE"))) return 0;
    for (const StoredTile& tile : tiles) {
        QSqlQuery forget(db);
        forget.prepare(QStringLiteral(
            "DELETE FROM norvik_tile_use WHERE (zoom_level, tile_column, tile_row) = "
            "(SELECT zoom_level, tile_column, tile_row FROM tiles WHERE rowid = ?)"));
        forget.addBindValue(tile.rowid);
        QSqlQuery remove(db);
        remove.prepare(QStringLiteral("DELETE FROM tiles WHERE rowid = ?"));
        remove.addBindValue(tile.rowid);
        if (forget.exec() && remove.exec() && remove.numRowsAffected() > 0) {
            freed += tile.bytes;
            ++removed;
        }
    }
    if (!control.exec(QStringLiteral("COMMIT"))) {
        noteError(sqliteCode(control.lastError()));
        control.exec(QStringLiteral("ROLLBACK"));
        return 0;
    }
    if (statistic_) {
        statistic_->first = std::max<qint64>(0, statistic_->first - removed);
        statistic_->second = std::max<qint64>(0, statistic_->second - freed);
    }
    // The file gave its freed pages back at the commit (auto_vacuum); the
    // checkpoint makes it shrink on disk now rather than at a later one.
    QSqlQuery checkpoint(db);
    checkpoint.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
    return freed;
}

TileCache::TileCache(const QString& folder, qint64 limitBytes) : folder_(folder), limitBytes_(limitBytes) {
    QDir().mkpath(folder_);
}

TileCache::~TileCache() = default;

QString TileCache::filePath(const TileLayer& layer) const { return folder_ + u'/' + layer.name + ".mbtiles"; }

qint64 TileCache::now() const { return now_ ? now_() : QDateTime::currentMSecsSinceEpoch(); }

void TileCache::tell(const QString& text) {
    qCWarning(lcTileCache) << text;
    if (notice_) notice_(text);
}

MbTilesFile* TileCache::file(const TileLayer& layer) {
    auto found = files_.find(layer.name);
    if (found != files_.end() && (found.value()->isOpen() || QFile::exists(filePath(layer)))) {
        return found.value().get();
    }
    // Not there yet (or it could not be made before): make it now.
    QDir().mkpath(folder_);
    auto opened = std::make_shared<MbTilesFile>(filePath(layer), layer, true);
    found = files_.insert(layer.name, opened);
    if (opened->damaged()) moveAside(layer);
    return files_.value(layer.name).get();
}

MbTilesFile* TileCache::usable(const TileLayer& layer) {
    auto found = files_.find(layer.name);
    if (found != files_.end()) {
        if (found.value()->damaged()) {
            moveAside(layer);
            found = files_.find(layer.name);
        }
        return found != files_.end() && found.value()->isOpen() ? found.value().get() : nullptr;
    }
    // Reading opens an existing file but never makes one.
    if (!QFile::exists(filePath(layer))) return nullptr;
    MbTilesFile* opened = file(layer);
    return opened && opened->isOpen() ? opened : nullptr;
}

void TileCache::moveAside(const TileLayer& layer) {
    const QString path = filePath(layer);
    if (auto found = files_.find(layer.name); found != files_.end()) found.value()->close();
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = path + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFile::exists(aside); ++n) aside = path + QStringLiteral(".damaged-%1-%2").arg(stamp).arg(n);
    if (!QFile::rename(path, aside)) {
        // Left where it is, and left alone: the layer goes without a cache.
        files_.insert(layer.name, std::make_shared<MbTilesFile>(QString(), layer, false));
        tell(QStringLiteral("底图缓存文件 %1 已损坏且无法改名，此图层暂不使用缓存。").arg(QDir::toNativeSeparators(path)));
        return;
    }
    for (const char* suffix : {"-wal", "-shm"}) {
        const QString companion = path + QLatin1String(suffix);
        if (QFile::exists(companion)) QFile::rename(companion, aside + QLatin1String(suffix));
    }
    auto fresh = std::make_shared<MbTilesFile>(path, layer, true);
    files_.insert(layer.name, fresh);
    tell(QStringLiteral("底图缓存文件 %1 已损坏，已改名为 %2 保留，并新建了缓存文件。")
             .arg(QFileInfo(path).fileName(), QFileInfo(aside).fileName()));
}

qint64 TileCache::nextUse() {
    lastUse_ = std::max(now(), lastUse_ + 1);
    return lastUse_;
}

std::optional<QByteArray> TileCache::read(const TileLayer& layer, const TileKey& key) {
    MbTilesFile* cache = usable(layer);
    if (!cache) return std::nullopt;
    auto tile = cache->read(key, nextUse());
    if (cache->damaged()) moveAside(layer);
    return tile;
}

bool TileCache::contains(const TileLayer& layer, const TileKey& key) {
    MbTilesFile* cache = usable(layer);
    return cache && cache->contains(key);
}

TileFailure TileCache::write(const TileLayer& layer, const TileKey& key, const QByteArray& data) {
    if (diskFull_ && now() - fullSince_ < fullDiskPauseMs_) return TileFailure::DiskFull;
    MbTilesFile* cache = file(layer);
    if (!cache || !cache->isOpen()) return TileFailure::NotStored;
    switch (cache->write(key, data, nextUse())) {
        case MbTilesFile::WriteResult::Stored:
            if (diskFull_) {
                diskFull_ = false;
                tell(QStringLiteral("磁盘空间已恢复，底图缓存继续保存。"));
            }
            evictToLimit();
            return TileFailure::None;
        case MbTilesFile::WriteResult::Full:
            if (!diskFull_) tell(QStringLiteral("磁盘已满：底图缓存暂停保存，空间恢复后自动继续。"));
            diskFull_ = true;
            fullSince_ = now();
            return TileFailure::DiskFull;
        case MbTilesFile::WriteResult::NotWritable:
            return TileFailure::NotStored;
        case MbTilesFile::WriteResult::Failed:
            if (cache->damaged()) moveAside(layer);
            return TileFailure::NotStored;
    }
    return TileFailure::NotStored;
}

void TileCache::setLimitBytes(qint64 limitBytes) {
    limitBytes_ = limitBytes;
    evictToLimit();
}

qint64 TileCache::usedBytes() {
    qint64 used = 0;
    for (const auto& layer : tileLayers()) {
        MbTilesFile* cache = usable(layer);
        if (cache && cache->writable()) used += cache->usedBytes();
    }
    return used;
}

qint64 TileCache::averageTileBytes(const TileLayer& layer) {
    MbTilesFile* cache = usable(layer);
    const auto [count, bytes] = cache ? cache->tileStatistic() : std::pair<qint64, qint64>{0, 0};
    return count > 0 ? bytes / count : layer.typicalTileBytes;
}

qint64 TileCache::cachedIn(const TileLayer& layer, const TileRange& range) {
    MbTilesFile* cache = usable(layer);
    return cache ? cache->countIn(range) : 0;
}

QSet<QPair<qint64, qint64>> TileCache::cachedTilesIn(const TileLayer& layer, const TileRange& range) {
    MbTilesFile* cache = usable(layer);
    return cache ? cache->tilesIn(range) : QSet<QPair<qint64, qint64>>();
}

CacheState TileCache::state(const TileLayer& layer) {
    CacheState state;
    state.exists = QFile::exists(filePath(layer));
    MbTilesFile* cache = usable(layer);
    if (!cache) {
        state.access = state.exists ? CacheAccess::Off : CacheAccess::Writable;
        return state;
    }
    state.access = cache->access();
    state.adoptable = cache->adoptable();
    return state;
}

bool TileCache::adopt(const TileLayer& layer) {
    MbTilesFile* cache = usable(layer);
    return cache && cache->adopt();
}

void TileCache::evictToLimit() {
    // Evict a little below the limit, so that the next few tiles do not each
    // start another round. The size is read again after each round: another
    // program may be evicting from the same files.
    constexpr int kBatch = 256;
    const qint64 target = limitBytes_ - limitBytes_ / 20;
    if (usedBytes() <= limitBytes_) return;
    for (int round = 0; round < 10000 && usedBytes() > target; ++round) {
        struct Candidate {
            MbTilesFile* file;
            MbTilesFile::StoredTile tile;
        };
        QList<Candidate> candidates;
        for (const auto& layer : tileLayers()) {
            MbTilesFile* cache = usable(layer);
            if (!cache || !cache->writable()) continue;
            for (const auto& tile : cache->oldest(kBatch)) candidates.append({cache, tile});
        }
        if (candidates.isEmpty()) break;
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.tile.usedAt < b.tile.usedAt; });
        const qint64 excess = usedBytes() - target;
        QHash<MbTilesFile*, QList<MbTilesFile::StoredTile>> chosen;
        qint64 planned = 0;
        for (int i = 0; i < candidates.size() && i < kBatch && planned < excess; ++i) {
            chosen[candidates[i].file].append(candidates[i].tile);
            planned += candidates[i].tile.bytes;
        }
        qint64 freed = 0;
        for (auto it = chosen.begin(); it != chosen.end(); ++it) freed += it.key()->remove(it.value());
        if (freed <= 0) break;
        qCDebug(lcTileCache) << "evicted" << freed << "bytes";
    }
}

}  // namespace norvik::tiles
