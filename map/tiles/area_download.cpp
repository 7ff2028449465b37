#include "map/tiles/area_download.h"

#include <QPointer>

#include <algorithm>

#include "map/tiles/tile_cache.h"
#include "map/tiles/tile_fetcher.h"
#include "map/tiles/tile_store.h"

namespace norvik::tiles {

namespace {

// Tiles of one download on their way at once: the fetcher's slots per
// provider bound what reaches the network, and a view goes first anyway.
constexpr int kOutstanding = 4;
constexpr int kReportIntervalMs = 200;

template <typename Visit>
void forEachRange(const AreaRequest& request, Visit visit) {
    for (const TileLayer& layer : request.layers) {
        for (int zoom = std::max(0, request.fromZoom); zoom <= std::min(request.toZoom, layer.maxZoom); ++zoom) {
            visit(layer, tileRange(layer, request.southWest, request.northEast, zoom));
        }
    }
}

}  // namespace

qint64 areaTileCount(const AreaRequest& request) {
    qint64 count = 0;
    forEachRange(request, [&](const TileLayer&, const TileRange& range) { count += range.count(); });
    return count;
}

AreaEstimate estimateArea(const AreaRequest& request, TileCache& cache) {
    AreaEstimate estimate;
    estimate.tiles = areaTileCount(request);
    if (estimate.tiles > kMaxAreaTiles) {
        // Too big to download; looking it up in the cache would only make the refusal slow.
        estimate.missing = estimate.tiles;
        estimate.bytes = estimate.tiles * (request.layers.isEmpty() ? 0 : request.layers.first().typicalTileBytes);
        return estimate;
    }
    forEachRange(request, [&](const TileLayer& layer, const TileRange& range) {
        const qint64 missing = range.count() - std::min(range.count(), cache.cachedIn(layer, range));
        estimate.missing += missing;
        if (missing > 0) estimate.bytes += missing * cache.averageTileBytes(layer);
    });
    return estimate;
}

void estimateArea(const AreaRequest& request, TileStore& store, QObject* context,
                  std::function<void(const AreaEstimate&)> done) {
    store.ask(
        context, [request](TileCache& cache) { return estimateArea(request, cache); },
        [done = std::move(done)](const AreaEstimate& estimate) { done(estimate); });
}

AreaDownload::AreaDownload(AreaRequest request, TileStore& store, TileFetcher& fetcher, QObject* parent)
    : QObject(parent), request_(std::move(request)), store_(store), fetcher_(fetcher) {
    reportTimer_.setSingleShot(true);
    reportTimer_.setInterval(kReportIntervalMs);
    connect(&reportTimer_, &QTimer::timeout, this, [this] { emit progress(fetched_, failed_, total_); });
}

bool AreaDownload::start() {
    if (running_ || areaTileCount(request_) > kMaxAreaTiles) return false;
    running_ = true;
    listing_ = true;
    const quint64 generation = ++generation_;
    const AreaRequest request = request_;
    store_.ask(
        this,
        [request](TileCache& cache) {
            QList<Tile> missing;
            forEachRange(request, [&](const TileLayer& layer, const TileRange& range) {
                const auto cached = cache.cachedTilesIn(layer, range);
                for (qint64 y = range.minY; y <= range.maxY; ++y) {
                    for (qint64 x = range.minX; x <= range.maxX; ++x) {
                        if (!cached.contains({x, y})) missing.append({layer, TileKey{range.zoom, x, y}});
                    }
                }
            });
            return missing;
        },
        [this, generation](QList<Tile> missing) {
            listing_ = false;
            if (generation != generation_) return;
            begin(std::move(missing));
        });
    return true;
}

bool AreaDownload::retryFailed() {
    if (running_ || failedTiles_.isEmpty()) return false;
    running_ = true;
    ++generation_;
    begin(std::exchange(failedTiles_, {}));
    return true;
}

void AreaDownload::begin(QList<Tile> tiles) {
    tiles_ = std::move(tiles);
    failedTiles_.clear();
    total_ = tiles_.size();
    fetched_ = failed_ = 0;
    failures_.clear();
    nextTile_ = 0;
    outstanding_.clear();
    diskFull_ = false;
    emit progress(fetched_, failed_, total_);
    next();
}

void AreaDownload::cancel() {
    if (!running_) return;
    running_ = false;
    listing_ = false;
    ++generation_;
    // What was on its way or never tried can be tried later, like what failed.
    for (const Tile& tile : std::as_const(outstanding_)) failedTiles_.append(tile);
    outstanding_.clear();
    for (qsizetype i = nextTile_; i < tiles_.size(); ++i) failedTiles_.append(tiles_[i]);
    tiles_.clear();
    reportTimer_.stop();
    emit progress(fetched_, failed_, total_);
    emit finished(true);
}

void AreaDownload::finish(bool cancelled) {
    running_ = false;
    tiles_.clear();
    reportTimer_.stop();
    emit progress(fetched_, failed_, total_);
    emit finished(cancelled);
}

void AreaDownload::reportSoon() {
    if (!reportTimer_.isActive()) reportTimer_.start();
}

void AreaDownload::next() {
    if (!running_) return;
    while (outstanding_.size() < kOutstanding && nextTile_ < tiles_.size()) {
        // Copied out by name: a lambda may not capture a structured binding in clang 14.
        const TileLayer layer = tiles_[nextTile_].first;
        const TileKey key = tiles_[nextTile_].second;
        ++nextTile_;
        const quint64 id = ++nextId_;
        if (diskFull_) {
            // Nothing fetched now could be kept: the rest waits for a retry.
            settled(id, layer, key, TileFailure::DiskFull);
            continue;
        }
        outstanding_.insert(id, {layer, key});
        QPointer<AreaDownload> self(this);
        const quint64 generation = generation_;
        fetcher_.fetch(layer, key, true, [self, generation, id, layer, key](const FetchResult& result) {
            if (!self || generation != self->generation_) return;
            if (!result.ok()) {
                self->settled(id, layer, key, result.failure);
                self->next();
                return;
            }
            self->store_.write(layer, key, result.data, self, [self, generation, id, layer, key](TileFailure stored) {
                if (!self || generation != self->generation_) return;
                if (stored == TileFailure::DiskFull) self->diskFull_ = true;
                self->settled(id, layer, key, stored);
                self->next();
            });
        });
    }
    if (outstanding_.isEmpty() && nextTile_ >= tiles_.size()) finish(false);
}

void AreaDownload::settled(quint64 id, const TileLayer& layer, const TileKey& key, TileFailure failure) {
    outstanding_.remove(id);
    if (failure == TileFailure::None) {
        ++fetched_;
    } else {
        ++failed_;
        ++failures_[failure];
        failedTiles_.append({layer, key});
    }
    reportSoon();
}

}  // namespace norvik::tiles
