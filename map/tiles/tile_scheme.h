#pragma once

#include <QByteArray>
#include <QString>
#include <QWebEngineUrlSchemeHandler>

#include <optional>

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
std::optional<TileRequest> parseTileUrl(const QUrl& url);

// A neutral grey tile for one that cannot be had: the map stays calm offline.
const QByteArray& placeholderTile();

// Answers tile requests from the cache (read on the cache's thread), and fetches a missing tile when the
// provider can be reached; anything that fails gives the placeholder.
class TileSchemeHandler final : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    TileSchemeHandler(TileStore& store, TileFetcher& fetcher, QObject* parent = nullptr);

    void requestStarted(QWebEngineUrlRequestJob* job) override;

    int served() const { return served_; }
    int placeholders() const { return placeholders_; }

private:
    void reply(QWebEngineUrlRequestJob* job, const QByteArray& data);

    void fetch(QWebEngineUrlRequestJob* job, const TileRequest& request);

    TileStore& store_;
    TileFetcher& fetcher_;
    int served_ = 0;
    int placeholders_ = 0;
};

}  // namespace norvik::tiles
