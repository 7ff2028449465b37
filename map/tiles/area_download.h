#pragma once

#include <QList>
#include <QObject>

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

AreaEstimate estimateArea(const AreaRequest& request, TileCache& cache);
// The same, asked of the cache on its thread.
AreaEstimate estimateArea(const AreaRequest& request, TileStore& store);

class AreaDownload final : public QObject {
    Q_OBJECT
public:
    AreaDownload(AreaRequest request, TileStore& store, TileFetcher& fetcher, QObject* parent = nullptr);

    // False, doing nothing, when the area has more than kMaxAreaTiles tiles.
    bool start();
    void cancel();

    qint64 total() const { return total_; }
    qint64 done() const { return done_; }
    qint64 failed() const { return failed_; }
    bool running() const { return running_; }

signals:
    void progress(qint64 done, qint64 total, qint64 failed);
    void finished(bool cancelled);

private:
    void next();

    AreaRequest request_;
    TileStore& store_;
    TileFetcher& fetcher_;
    QList<std::pair<TileLayer, TileKey>> tiles_;
    qsizetype nextTile_ = 0;
    qint64 total_ = 0;
    qint64 done_ = 0;
    qint64 failed_ = 0;
    bool running_ = false;
    bool waiting_ = false;
    quint64 generation_ = 0;
};

}  // namespace norvik::tiles
