#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "map/tiles/tile_failure.h"
#include "map/tiles/tile_layer.h"

class QSqlDatabase;

namespace norvik::tiles {

// How the program may use a layer's cache file.
enum class CacheAccess {
    Writable,      // ours (or handed to us), on storage we may write
    ReadOnly,      // a file or folder we cannot write: its tiles are served
    Foreign,       // made by another program: served, never changed unless the user hands it over
    Deduplicated,  // the deduplicated MBTiles layout (`tiles` a view): served only
    Off,           // cannot be opened at all (and not moved aside)
};

struct CacheState {
    CacheAccess access = CacheAccess::Off;
    bool exists = false;
    bool adoptable = false;  // foreign, plain layout, writable: the user may hand it over
};

// One MBTiles file: the tiles of one provider layer. Rows are stored as the
// format has them (tile_row counted from the bottom); Baidu's rows already
// count upwards and are stored as they are. When each tile was last used is
// kept in a table of its own, so a file filled elsewhere and copied in stays
// a plain MBTiles file and its tiles simply count as the least recently used.
// A file this program did not make is only read: no journal change, no table
// or index added, unless it is adopted.
class MbTilesFile {
public:
    // Opens `path`; makes a new file of ours when there is none and `create`.
    MbTilesFile(const QString& path, const TileLayer& layer, bool create);
    ~MbTilesFile();
    MbTilesFile(const MbTilesFile&) = delete;
    MbTilesFile& operator=(const MbTilesFile&) = delete;

    bool isOpen() const { return open_; }
    bool writable() const { return open_ && access_ == CacheAccess::Writable; }
    CacheAccess access() const { return open_ ? access_ : CacheAccess::Off; }
    // The file is not a database or its pages are damaged (seen on opening or on any use).
    bool damaged() const { return damaged_; }
    const QString& path() const { return path_; }

    std::optional<QByteArray> read(const TileKey& key, qint64 usedAt);
    bool contains(const TileKey& key);
    // The tiles of one zoom level in a column and row range, in the
    // provider's numbering.
    QSet<QPair<qint64, qint64>> tilesIn(const TileRange& range);
    qint64 countIn(const TileRange& range);

    enum class WriteResult { Stored, NotWritable, Full, Failed };
    WriteResult write(const TileKey& key, const QByteArray& data, qint64 usedAt);

    // Pages in use, as the database counts them: what other programs wrote
    // to the same file counts too.
    qint64 usedBytes();
    // Tile count and bytes, read once and then kept up to date by this file's own writes.
    std::pair<qint64, qint64> tileStatistic();

    struct StoredTile {
        qint64 rowid = 0;
        qint64 usedAt = 0;
        qint64 bytes = 0;
    };
    // The `count` least recently used tiles, oldest first.
    QList<StoredTile> oldest(int count);
    // Removes the tiles (a file of ours hands their pages back to the file
    // system); returns the tiles' bytes.
    qint64 remove(const QList<StoredTile>& tiles);

    // Takes over a foreign file: our use table, our journal.
    bool adopt();
    bool adoptable() const { return adoptable_; }

    // Closes the connection, for the file to be moved.
    void close();

private:
    bool openConnection(const QString& name, const QString& options);
    bool inspect();
    bool makeOurs();
    bool exec(const QString& statement);
    void noteError(int code);
    qint64 storedRow(const TileKey& key) const;
    QSqlDatabase database() const;

    QString path_;
    TileLayer layer_;
    QString connectionName_;
    bool open_ = false;
    bool damaged_ = false;
    bool adoptable_ = false;
    CacheAccess access_ = CacheAccess::Off;
    std::optional<std::pair<qint64, qint64>> statistic_;
};

// The caches of all layers in one folder, kept together under one size
// limit (of the files the program may write: another program's files are
// not its to shrink). The size is read from the databases, so several
// programs sharing the folder keep it under the limit together. A file
// that turns out damaged is moved aside, never deleted, and a fresh one is
// started; a full disk stops caching until a write succeeds again.
// Used on one thread only (the cache's).
class TileCache {
public:
    TileCache(const QString& folder, qint64 limitBytes);
    ~TileCache();

    std::optional<QByteArray> read(const TileLayer& layer, const TileKey& key);
    bool contains(const TileLayer& layer, const TileKey& key);
    // Stored, or why not.
    TileFailure write(const TileLayer& layer, const TileKey& key, const QByteArray& data);

    // Bytes in use by the files this program may write, read from the databases.
    qint64 usedBytes();
    qint64 limitBytes() const { return limitBytes_; }
    void setLimitBytes(qint64 limitBytes);
    // Average size of a cached tile of the layer, or the layer's typical size.
    qint64 averageTileBytes(const TileLayer& layer);
    // Tiles of the range already cached.
    qint64 cachedIn(const TileLayer& layer, const TileRange& range);
    QSet<QPair<qint64, qint64>> cachedTilesIn(const TileLayer& layer, const TileRange& range);
    QString filePath(const TileLayer& layer) const;
    CacheState state(const TileLayer& layer);
    bool adopt(const TileLayer& layer);
    bool diskFull() const { return diskFull_; }

    // What the user should be told once (a damaged file moved aside, the disk full and free again).
    void setNoticeHandler(std::function<void(const QString&)> handler) { notice_ = std::move(handler); }
    // Tests and the benchmarks pace "now" themselves.
    void setClock(std::function<qint64()> now) { now_ = std::move(now); }
    // How long after a full disk the next write is tried.
    void setFullDiskPauseMs(qint64 ms) { fullDiskPauseMs_ = ms; }

private:
    MbTilesFile* file(const TileLayer& layer);
    MbTilesFile* usable(const TileLayer& layer);
    void moveAside(const TileLayer& layer);
    void evictToLimit();
    qint64 nextUse();
    qint64 now() const;
    void tell(const QString& text);

    QString folder_;
    qint64 limitBytes_;
    qint64 lastUse_ = 0;
    std::function<qint64()> now_;
    std::function<void(const QString&)> notice_;
    QHash<QString, std::shared_ptr<MbTilesFile>> files_;
    bool diskFull_ = false;
    qint64 fullSince_ = 0;
    qint64 fullDiskPauseMs_ = 30000;
};

}  // namespace norvik::tiles
