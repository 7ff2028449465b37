#include "map/tiles/area_download.h"

#include <QPointer>

#include <algorithm>

#include "map/tiles/tile_cache.h"
#include "map/tiles/tile_store.h"
#include "map/tiles/tile_fetcher.h"

namespace norvik::tiles {

namespace {

template <typename Visit>
bool forEachTile(const AreaRequest& request, qint64 limit, Visit visit) {
    qint64 count = 0;
    for (const TileLayer& layer : request.layers) {
        for (int zoom = std::max(0, request.fromZoom); zoom <= std::min(request.toZoom, layer.maxZoom); ++zoom) {
            const TileRange range = tileRange(layer, request.southWest, request.northEast, zoom);
            count += range.count();
            if (count > limit) return false;
            for (qint64 y = range.minY; y <= range.maxY; ++y) {
                for (qint64 x = range.minX; x <= range.maxX; ++x) visit(layer, TileKey{zoom, x, y});
            }
        }
    }
    return true;
}

}  // namespace

AreaEstimate estimateArea(const AreaRequest& request, TileCache& cache) {
    AreaEstimate estimate;
    for (const TileLayer& layer : request.layers) {
        for (int zoom = std::max(0, request.fromZoom); zoom <= std::min(request.toZoom, layer.maxZoom); ++zoom) {
            estimate.tiles += tileRange(layer, request.southWest, request.northEast, zoom).count();
        }
    }
    if (estimate.tiles > kMaxAreaTiles) {
        // Too big to download; looking each tile up in the cache would only
        // make the refusal slow.
        estimate.missing = estimate.tiles;
        estimate.bytes = estimate.tiles * (request.layers.isEmpty() ? 0 : request.layers.first().typicalTileBytes);
        return estimate;
    }
    forEachTile(request, kMaxAreaTiles, [&](const TileLayer& layer, const TileKey& key) {
        if (cache.contains(layer, key)) return;
        ++estimate.missing;
        estimate.bytes += cache.averageTileBytes(layer);
    });
    return estimate;
}

AreaEstimate estimateArea(const AreaRequest& request, TileStore& store) {
    return store.sync([&](TileCache& cache) { return estimateArea(request, cache); });
}

AreaDownload::AreaDownload(AreaRequest request, TileStore& store, TileFetcher& fetcher, QObject* parent)
    : QObject(parent), request_(std::move(request)), store_(store), fetcher_(fetcher) {}

bool AreaDownload::start() {
    tiles_.clear();
    // One trip to the cache's thread for the whole area: the user waits for
    // the download to start anyway.
    const bool fits = store_.sync([this](TileCache& cache) {
        return forEachTile(request_, kMaxAreaTiles, [this, &cache](const TileLayer& layer, const TileKey& key) {
            if (!cache.contains(layer, key)) tiles_.append({layer, key});
        });
    });
    if (!fits) {
        tiles_.clear();
        return false;
    }
    total_ = tiles_.size();
    done_ = failed_ = 0;
    nextTile_ = 0;
    running_ = true;
    ++generation_;
    emit progress(done_, total_, failed_);
    next();
    return true;
}

void AreaDownload::cancel() {
    if (!running_) return;
    running_ = false;
    ++generation_;
    emit finished(true);
}

void AreaDownload::next() {
    if (!running_ || waiting_) return;
    if (nextTile_ >= tiles_.size()) {
        running_ = false;
        emit finished(false);
        return;
    }
    // One tile at a time: the fetcher's pacing spaces them, and a view being
    // looked at meanwhile goes first.
    // Copied out by name: a lambda may not capture a structured binding in clang 14.
    const auto layer = tiles_[nextTile_].first;
    const auto key = tiles_[nextTile_].second;
    ++nextTile_;
    waiting_ = true;
    QPointer<AreaDownload> self(this);
    const quint64 generation = generation_;
    fetcher_.fetch(layer, key, true, [self, generation, layer, key](const FetchResult& result) {
        if (!self) return;
        self->waiting_ = false;
        if (generation != self->generation_) {
            // Cancelled, or started anew while this tile was on its way.
            self->next();
            return;
        }
        if (result.outcome == FetchResult::Outcome::Tile) {
            self->store_.write(layer, key, result.data);
        } else {
            ++self->failed_;
        }
        ++self->done_;
        emit self->progress(self->done_, self->total_, self->failed_);
        self->next();
    });
}

}  // namespace norvik::tiles
