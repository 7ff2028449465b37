#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <functional>
#include <map>

#include "map/tiles/tile_failure.h"
#include "map/tiles/tile_layer.h"
#include "platform/settings.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace norvik::tiles {

struct FetchResult {
    TileFailure failure = TileFailure::None;
    int httpStatus = 0;
    QByteArray data;  // the image, when there is no failure
    bool ok() const { return failure == TileFailure::None; }
};

// What the fetcher knows of one provider's health, for the window to show.
struct ProviderHealth {
    int consecutiveFailures = 0;
    TileFailure lastFailure = TileFailure::None;
    bool pausing = false;  // in its back-off: requests do not reach the network
};

// Fetches tiles from the providers, politely and within bounds:
// - each provider (gaode, baidu, tianditu, osm) has its own few request
//   slots, its own interval between request starts and its own health, so a
//   provider that is down or slow holds up no other;
// - after a failure of the network or of the provider (refused, no route,
//   timed out, a body too large, 5xx) that provider pauses, twice as long
//   after each further failure in a row; during the pause the view's tiles
//   are answered at once as failed, and an area download's wait for the
//   pause to end until the failures in a row reach giveUpAfter, then fail
//   at once too;
// - a body is read as it comes and cut off beyond the size limit; a request
//   ends at its deadline even while bytes trickle in, and at a silence;
// - the view's requests go before an area download's, the newest view's
//   first; a request whose `wantedWhile` object is gone before it starts
//   (the page dropped the tile) is dropped without an answer.
// Every answer is delivered from the event loop, never inside fetch(), so a
// caller that asks for the next tile from its answer never deepens the stack.
// Lives on the user-interface thread.
class TileFetcher final : public QObject {
    Q_OBJECT
public:
    struct Pacing {
        int maxInFlight = 4;       // per provider
        int intervalMs = 100;      // between two request starts of one provider: 10 a second at most
        int timeoutMs = 15000;     // silence that ends a request
        int deadlineMs = 30000;    // longest a request may take in all
        int backoffMs = 1000;      // the first pause after a failure; doubles with each further one
        int maxBackoffMs = 30000;  // the longest pause
        int giveUpAfter = 3;       // failures in a row after which an area download's requests fail at once
    };

    using Done = std::function<void(const FetchResult&)>;

    TileFetcher(const TileSettings& settings, Pacing pacing, QObject* parent = nullptr);
    ~TileFetcher() override;

    // Background requests (area downloads) wait behind the ones a view asks for.
    void fetch(const TileLayer& layer, const TileKey& key, bool background, Done done,
               QObject* wantedWhile = nullptr);

    // New templates, key, User-Agent and size limit, for requests started from now on.
    void setSettings(const TileSettings& settings);
    const TileSettings& settings() const { return settings_; }

    int queued() const;
    int inFlight() const;
    ProviderHealth health(const QString& provider) const;
    // Requests dropped because the tile was no longer wanted.
    int dropped() const { return dropped_; }

private:
    struct Request {
        TileLayer layer;
        TileKey key;
        Done done;
        QPointer<QObject> wantedWhile;
        bool hasOwner = false;
    };
    struct Provider {
        // The view's requests by burst: the newest burst first, each burst
        // in the order asked (Leaflet asks for the centre of a view first).
        std::map<quint64, std::deque<Request>> views;
        std::deque<Request> background;
        int inFlight = 0;
        QElapsedTimer sinceLastStart;
        quint64 burst = 0;
        QElapsedTimer sinceLastArrival;
        int consecutiveFailures = 0;
        TileFailure lastFailure = TileFailure::None;
        QElapsedTimer sinceFailure;
        qint64 pauseMs = 0;
        bool pausing() const { return sinceFailure.isValid() && sinceFailure.elapsed() < pauseMs; }
        qint64 pauseLeftMs() const { return pausing() ? pauseMs - sinceFailure.elapsed() : 0; }
    };

    void pump();
    // Starts what the provider may start now; returns how long until it may
    // start more (0: nothing waits, or it waits for a request to end).
    qint64 pumpProvider(Provider& provider);
    bool takeNext(Provider& provider, Request& request, bool& background);
    void failAtOnce(Provider& provider, bool backgroundToo);
    void start(Provider& provider, Request request);
    void finished(Provider& provider, const FetchResult& result);
    void deliver(Done done, FetchResult result);
    void deliverReady();
    void wakeIn(qint64 ms);
    qint64 maxTileBytes() const;

    TileSettings settings_;
    Pacing pacing_;
    QNetworkAccessManager* network_;
    QHash<QString, Provider> providers_;
    std::deque<std::pair<Done, FetchResult>> ready_;
    QTimer deliverTimer_;
    QTimer pumpTimer_;
    int dropped_ = 0;
};

// True when `data` begins like a PNG, JPEG, GIF or WebP image: anything else a
// provider sends (an HTML error page, a JSON refusal) is not kept.
bool looksLikeImage(const QByteArray& data);
QString imageMimeType(const QByteArray& data);

}  // namespace norvik::tiles
