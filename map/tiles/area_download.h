#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QTimer>

#include <functional>

#include "map/tiles/tile_failure.h"
#include "map/tiles/tile_layer.h"

namespace norvik::tiles {

class TileCache;
class TileStore;
class TileFetcher;

// "Download this area for offline use": every tile of the given layers that
// covers a WGS-84 rectangle at the chosen zoom levels, fetched in the
// background behind what the map itself asks for.
struct AreaRequest {
    QList<TileLayer> layers;  // a base layer and, for 天地图, its annotation
    GeoPoint southWest;
    GeoPoint northEast;
    int fromZoom = 0;
    int toZoom = 0;
};

struct AreaEstimate {
    qint64 tiles = 0;   // all tiles of the area
    qint64 missing = 0; // of those, not yet in the cache
    qint64 bytes = 0;   // expected download size of the missing ones
};

// Beyond this many tiles an area download is refused: it would take hours
// and the providers ask that nobody bulk-download their maps.
constexpr qint64 kMaxAreaTiles = 20000;

// All tiles of the area, from the tile ranges alone.
qint64 areaTileCount(const AreaRequest& request);
// Counts what is cached with one range query per layer and zoom level, and
// prices the missing tiles at each layer's kept average.
AreaEstimate estimateArea(const AreaRequest& request, TileCache& cache);
// The same, worked out on the cache's thread; `done` gets it on the
// window's thread unless `context` is gone by then.
void estimateArea(const AreaRequest& request, TileStore& store, QObject* context,
                  std::function<void(const AreaEstimate&)> done);

// Fetches the missing tiles of an area and stores them. A tile counts as
// fetched once it is stored; everything else is counted as failed, with
// why. The failed tiles can be fetched again.
class AreaDownload final : public QObject {
    Q_OBJECT
public:
    AreaDownload(AreaRequest request, TileStore& store, TileFetcher& fetcher, QObject* parent = nullptr);

    // False, doing nothing, when the area has more than kMaxAreaTiles tiles.
    // The missing tiles are found on the cache's thread; progress() follows.
    bool start();
    // Fetches again the tiles that failed; false while running or when none did.
    bool retryFailed();
    void cancel();

    qint64 total() const { return total_; }
    qint64 fetched() const { return fetched_; }
    qint64 failed() const { return failed_; }
    // Failed tiles by why.
    const QMap<TileFailure, qint64>& failures() const { return failures_; }
    // Tiles a retry would fetch: those that failed, and after a cancel those not done.
    qint64 retryable() const { return failedTiles_.size(); }
    bool running() const { return running_; }
    // The missing tiles are being looked up.
    bool listing() const { return listing_; }

signals:
    // Sent at most every few tenths of a second while tiles come, and once at the end.
    void progress(qint64 fetched, qint64 failed, qint64 total);
    void finished(bool cancelled);

private:
    using Tile = std::pair<TileLayer, TileKey>;
    void begin(QList<Tile> tiles);
    void next();
    void settled(quint64 id, const TileLayer& layer, const TileKey& key, TileFailure failure);
    void reportSoon();
    void finish(bool cancelled);

    AreaRequest request_;
    TileStore& store_;
    TileFetcher& fetcher_;
    QList<Tile> tiles_;
    QList<Tile> failedTiles_;
    qsizetype nextTile_ = 0;
    QMap<quint64, Tile> outstanding_;  // on their way, by a number of their own
    quint64 nextId_ = 0;
    qint64 total_ = 0;
    qint64 fetched_ = 0;
    qint64 failed_ = 0;
    QMap<TileFailure, qint64> failures_;
    bool running_ = false;
    bool listing_ = false;
    bool diskFull_ = false;
    quint64 generation_ = 0;
    QTimer reportTimer_;
};

}  // namespace norvik::tiles
