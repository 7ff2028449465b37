#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "map/tiles/tile_layer.h"

namespace norvik::tiles {

// One MBTiles file: the tiles of one provider layer. Rows are stored as the
// format has them (tile_row counted from the bottom); Baidu's rows already
// count upwards and are stored as they are. When each tile was last used is
// kept in a table of its own, so a file filled elsewhere and copied in stays
// a plain MBTiles file and its tiles simply count as the least recently used.
class MbTilesFile {
public:
    MbTilesFile(const QString& path, const TileLayer& layer);
    ~MbTilesFile();
    MbTilesFile(const MbTilesFile&) = delete;
    MbTilesFile& operator=(const MbTilesFile&) = delete;

    bool isOpen() const { return open_; }
    const QString& path() const { return path_; }

    std::optional<QByteArray> read(const TileKey& key, qint64 usedAt);
    bool contains(const TileKey& key);
    // Returns the bytes the file grew by (the old tile's size is taken off).
    qint64 write(const TileKey& key, const QByteArray& data, qint64 usedAt);
    qint64 totalBytes();
    qint64 tileCount();
    struct StoredTile {
        qint64 rowid = 0;
        qint64 usedAt = 0;
        qint64 bytes = 0;
    };
    // The `count` least recently used tiles, oldest first.
    QList<StoredTile> oldest(int count);
    // Removes the tiles; returns the bytes freed.
    qint64 remove(const QList<StoredTile>& tiles);

private:
    qint64 storedRow(const TileKey& key) const;

    QString path_;
    TileLayer layer_;
    QString connectionName_;
    bool open_ = false;
};

// The caches of all layers in one folder, kept together under one size limit.
// Used on one thread only (the user-interface thread).
class TileCache {
public:
    TileCache(const QString& folder, qint64 limitBytes);
    ~TileCache();

    std::optional<QByteArray> read(const TileLayer& layer, const TileKey& key);
    bool contains(const TileLayer& layer, const TileKey& key);
    void write(const TileLayer& layer, const TileKey& key, const QByteArray& data);

    qint64 totalBytes() const { return totalBytes_; }
    qint64 limitBytes() const { return limitBytes_; }
    // Average size of a cached tile of the layer, or the layer's typical size.
    qint64 averageTileBytes(const TileLayer& layer);
    QString filePath(const TileLayer& layer) const;

    // Tests and the benchmarks pace "now" themselves.
    void setClock(std::function<qint64()> now) { now_ = std::move(now); }

private:
    MbTilesFile* file(const TileLayer& layer);
    void evictToLimit();
    qint64 nextUse();

    QString folder_;
    qint64 limitBytes_;
    qint64 totalBytes_ = 0;
    qint64 lastUse_ = 0;
    std::function<qint64()> now_;
    QHash<QString, std::shared_ptr<MbTilesFile>> files_;
};

}  // namespace norvik::tiles
