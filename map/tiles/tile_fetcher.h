#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <functional>

#include "map/tiles/tile_layer.h"
#include "platform/settings.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace norvik::tiles {

struct FetchResult {
    enum class Outcome { Tile, NotFound, Failed, Offline };
    Outcome outcome = Outcome::Failed;
    QByteArray data;
};

// Fetches tiles from the providers, politely: at most a few requests on their
// way at once, each started a fixed interval after the one before, with the
// configured User-Agent. After a network failure (no route, refused, timed
// out) the provider counts as unreachable for a while and requests fail at
// once, so an offline map is not held up by one timeout per tile.
// Lives on the user-interface thread.
class TileFetcher final : public QObject {
    Q_OBJECT
public:
    struct Pacing {
        int maxInFlight = 4;
        int intervalMs = 100;        // between two request starts: 10 a second at most
        int timeoutMs = 15000;       // for one tile
        int unreachableMs = 30000;   // how long a network failure keeps requests off the network
    };

    using Done = std::function<void(const FetchResult&)>;

    TileFetcher(const TileSettings& settings, Pacing pacing, QObject* parent = nullptr);
    ~TileFetcher() override;

    // Background requests (area downloads) wait behind the ones a view asks for.
    void fetch(const TileLayer& layer, const TileKey& key, bool background, Done done);
    int queued() const { return static_cast<int>(foreground_.size() + background_.size()); }
    bool unreachable() const;

private:
    struct Request {
        TileLayer layer;
        TileKey key;
        Done done;
    };
    void pump();
    void start(Request request);

    TileSettings settings_;
    Pacing pacing_;
    QNetworkAccessManager* network_;
    std::deque<Request> foreground_;
    std::deque<Request> background_;
    int inFlight_ = 0;
    QElapsedTimer sinceLastStart_;
    QElapsedTimer sinceFailure_;
    QTimer pumpTimer_;
};

// True when `data` begins like a PNG, JPEG, GIF or WebP image: anything else a
// provider sends (an HTML error page, a JSON refusal) is not kept.
bool looksLikeImage(const QByteArray& data);
QString imageMimeType(const QByteArray& data);

}  // namespace norvik::tiles
