#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QWebEngineUrlSchemeHandler>

#include <optional>

#include "map/tiles/tile_failure.h"
#include "map/tiles/tile_layer.h"

class QUrl;

namespace norvik::tiles {

class TileStore;
class TileFetcher;

// The pages ask for tiles as "norvik-tile:<layer>/<z>/<x>/<y>", in the
// provider's own tile numbering; only this program answers them, so keys and
// the User-Agent stay out of the page and every tile passes the cache.
QString tileScheme();
// Must run before the QApplication is created.
void registerTileScheme();

struct TileRequest {
    TileLayer layer;
    TileKey key;
};
// Only a known layer, a zoom level it has, and a column and row inside its
// world at that zoom.
std::optional<TileRequest> parseTileUrl(const QUrl& url);
QString tileUrlPath(const TileRequest& request);  // "<layer>/<z>/<x>/<y>"

// Answers tile requests from the cache (read on the cache's thread), and
// fetches a missing tile when the provider can be reached. A tile that cannot
// be had fails its request, so the page sees the error (and shows why); the
// handler keeps, per layer, why the last one failed. A request the page
// dropped before its fetch began is not fetched.
class TileSchemeHandler final : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    TileSchemeHandler(TileStore& store, TileFetcher& fetcher, QObject* parent = nullptr);

    void requestStarted(QWebEngineUrlRequestJob* job) override;

    int served() const { return served_; }
    int unavailable() const { return unavailable_; }
    // Why the layer's last tile could not be had (TileFailure::None once one came again).
    TileFailure lastFailure(const QString& layer) const { return lastFailure_.value(layer, TileFailure::None); }

private:
    void reply(QWebEngineUrlRequestJob* job, const QByteArray& data);
    void fail(QWebEngineUrlRequestJob* job, const QString& layer, TileFailure failure);
    void fetch(QWebEngineUrlRequestJob* job, const TileRequest& request);

    TileStore& store_;
    TileFetcher& fetcher_;
    int served_ = 0;
    int unavailable_ = 0;
    QHash<QString, TileFailure> lastFailure_;
};

}  // namespace norvik::tiles
