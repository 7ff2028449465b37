#include "map/tiles/tile_fetcher.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

namespace norvik::tiles {

Q_LOGGING_CATEGORY(lcTileFetch, "norvik.tiles.fetch", QtWarningMsg)

bool looksLikeImage(const QByteArray& data) { return !imageMimeType(data).isEmpty(); }

QString imageMimeType(const QByteArray& data) {
    if (data.startsWith("\x89PNG\r\n\x1a\n")) return QStringLiteral("image/png");
    if (data.startsWith("\xff\xd8\xff")) return QStringLiteral("image/jpeg");
    if (data.startsWith("GIF87a") || data.startsWith("GIF89a")) return QStringLiteral("image/gif");
    if (data.startsWith("RIFF") && data.mid(8, 4) == "WEBP") return QStringLiteral("image/webp");
    return {};
}

TileFetcher::TileFetcher(const TileSettings& settings, Pacing pacing, QObject* parent)
    : QObject(parent), settings_(settings), pacing_(pacing), network_(new QNetworkAccessManager(this)) {
    pumpTimer_.setSingleShot(true);
    connect(&pumpTimer_, &QTimer::timeout, this, &TileFetcher::pump);
}

TileFetcher::~TileFetcher() = default;

bool TileFetcher::unreachable() const {
    return sinceFailure_.isValid() && sinceFailure_.elapsed() < pacing_.unreachableMs;
}

void TileFetcher::fetch(const TileLayer& layer, const TileKey& key, bool background, Done done) {
    (background ? background_ : foreground_).push_back({layer, key, std::move(done)});
    pump();
}

void TileFetcher::pump() {
    while (!foreground_.empty() || !background_.empty()) {
        if (unreachable()) {
            // Answer everything waiting at once; a later request tries the
            // network again once the pause is over.
            std::deque<Request> waiting;
            waiting.swap(foreground_);
            for (auto& request : background_) waiting.push_back(std::move(request));
            background_.clear();
            for (auto& request : waiting) request.done({FetchResult::Outcome::Offline, {}});
            return;
        }
        if (inFlight_ >= pacing_.maxInFlight) return;
        if (sinceLastStart_.isValid() && sinceLastStart_.elapsed() < pacing_.intervalMs) {
            if (!pumpTimer_.isActive()) {
                pumpTimer_.start(static_cast<int>(std::max<qint64>(1, pacing_.intervalMs - sinceLastStart_.elapsed())));
            }
            return;
        }
        auto& queue = foreground_.empty() ? background_ : foreground_;
        Request request = std::move(queue.front());
        queue.pop_front();
        start(std::move(request));
    }
}

void TileFetcher::start(Request request) {
    const QString url = tileUrl(request.layer, settings_, request.key.zoom, request.key.x, request.key.y);
    if (url.isEmpty()) {
        // 天地图 without the user's key: nothing to ask for.
        request.done({FetchResult::Outcome::NotFound, {}});
        return;
    }
    sinceLastStart_.start();
    ++inFlight_;
    QNetworkRequest networkRequest{QUrl(url)};
    networkRequest.setHeader(QNetworkRequest::UserAgentHeader, settings_.user_agent);
    networkRequest.setTransferTimeout(pacing_.timeoutMs);
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = network_->get(networkRequest);
    qCDebug(lcTileFetch) << "GET"
                         << redactedTileUrl(request.layer, settings_, request.key.zoom, request.key.x, request.key.y);
    connect(reply, &QNetworkReply::finished, this, [this, reply, request = std::move(request)]() {
        reply->deleteLater();
        --inFlight_;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        FetchResult result;
        if (reply->error() == QNetworkReply::NoError) {
            result.data = reply->readAll();
            result.outcome = looksLikeImage(result.data) ? FetchResult::Outcome::Tile : FetchResult::Outcome::NotFound;
        } else if (status != 0) {
            // The provider answered: this tile is missing or refused, the
            // network itself is fine.
            result.outcome = FetchResult::Outcome::NotFound;
        } else {
            sinceFailure_.start();
            result.outcome = FetchResult::Outcome::Failed;
        }
        // The reply's own error text names the URL and with it the key.
        qCDebug(lcTileFetch) << "tile" << request.layer.name << request.key.zoom << request.key.x << request.key.y
                             << "status" << status << "network error" << int(reply->error());
        request.done(result);
        pump();
    });
}

}  // namespace norvik::tiles
