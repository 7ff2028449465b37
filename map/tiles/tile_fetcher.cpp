#include "map/tiles/tile_fetcher.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <limits>
#include <memory>

namespace norvik::tiles {

Q_LOGGING_CATEGORY(lcTileFetch, "norvik.tiles.fetch", QtWarningMsg)

QString tileFailureText(TileFailure failure) {
    switch (failure) {
        case TileFailure::None: return {};
        case TileFailure::NoNetwork: return QStringLiteral("无网络");
        case TileFailure::Refused: return QStringLiteral("拒绝连接");
        case TileFailure::Timeout: return QStringLiteral("超时");
        case TileFailure::Interrupted: return QStringLiteral("连接中断");
        case TileFailure::NotFound: return QStringLiteral("404 无此瓦片");
        case TileFailure::Forbidden: return QStringLiteral("拒绝访问");
        case TileFailure::ServerError: return QStringLiteral("服务器错误");
        case TileFailure::NotImage: return QStringLiteral("返回的不是图片");
        case TileFailure::TooLarge: return QStringLiteral("瓦片过大");
        case TileFailure::NoKey: return QStringLiteral("缺少天地图密钥");
        case TileFailure::NotStored: return QStringLiteral("缓存文件只读，未能保存");
        case TileFailure::DiskFull: return QStringLiteral("磁盘已满，未能保存");
    }
    return {};
}

QString tileFailureCode(TileFailure failure) {
    switch (failure) {
        case TileFailure::None: return {};
        case TileFailure::NoNetwork: return QStringLiteral("noNetwork");
        case TileFailure::Refused: return QStringLiteral("refused");
        case TileFailure::Timeout: return QStringLiteral("timeout");
        case TileFailure::Interrupted: return QStringLiteral("interrupted");
        case TileFailure::NotFound: return QStringLiteral("notFound");
        case TileFailure::Forbidden: return QStringLiteral("forbidden");
        case TileFailure::ServerError: return QStringLiteral("serverError");
        case TileFailure::NotImage: return QStringLiteral("notImage");
        case TileFailure::TooLarge: return QStringLiteral("tooLarge");
        case TileFailure::NoKey: return QStringLiteral("noKey");
        case TileFailure::NotStored: return QStringLiteral("notStored");
        case TileFailure::DiskFull: return QStringLiteral("diskFull");
    }
    return {};
}

bool isProviderFailure(TileFailure failure) {
    switch (failure) {
        case TileFailure::NoNetwork:
        case TileFailure::Refused:
        case TileFailure::Timeout:
        case TileFailure::Interrupted:
        case TileFailure::ServerError:
        case TileFailure::TooLarge:
            return true;
        default:
            return false;
    }
}

bool looksLikeImage(const QByteArray& data) { return !imageMimeType(data).isEmpty(); }

QString imageMimeType(const QByteArray& data) {
    if (data.startsWith("\x89PNG\r\n\x1a\n")) return QStringLiteral("image/png");
    if (data.startsWith("\xff\xd8\xff")) return QStringLiteral("image/jpeg");
    if (data.startsWith("GIF87a") || data.startsWith("GIF89a")) return QStringLiteral("image/gif");
    if (data.startsWith("RIFF") && data.mid(8, 4) == "WEBP") return QStringLiteral("image/webp");
    return {};
}

namespace {

constexpr int kBurstGapMs = 50;  // requests closer together than this belong to one view

TileFailure networkFailure(QNetworkReply::NetworkError error) {
    switch (error) {
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::ProxyConnectionRefusedError:
            return TileFailure::Refused;
        case QNetworkReply::TimeoutError:
        case QNetworkReply::ProxyTimeoutError:
        case QNetworkReply::OperationCanceledError:  // the transfer timeout ends a request this way
            return TileFailure::Timeout;
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::ProxyConnectionClosedError:
            return TileFailure::Interrupted;
        default:
            return TileFailure::NoNetwork;
    }
}

TileFailure statusFailure(int status) {
    if (status == 404 || status == 410) return TileFailure::NotFound;
    if (status == 401 || status == 403) return TileFailure::Forbidden;
    if (status == 429 || status >= 500) return TileFailure::ServerError;
    return TileFailure::NotImage;
}

// What one reply has read and why we ended it, if we did.
struct Transfer {
    QByteArray body;
    TileFailure endedBy = TileFailure::None;
};

}  // namespace

TileFetcher::TileFetcher(const TileSettings& settings, Pacing pacing, QObject* parent)
    : QObject(parent), settings_(settings), pacing_(pacing), network_(new QNetworkAccessManager(this)) {
    pumpTimer_.setSingleShot(true);
    connect(&pumpTimer_, &QTimer::timeout, this, &TileFetcher::pump);
    deliverTimer_.setSingleShot(true);
    deliverTimer_.setInterval(0);
    connect(&deliverTimer_, &QTimer::timeout, this, &TileFetcher::deliverReady);
}

TileFetcher::~TileFetcher() = default;

void TileFetcher::setSettings(const TileSettings& settings) {
    settings_ = settings;
    pump();
}

qint64 TileFetcher::maxTileBytes() const { return qint64(std::max(1, settings_.max_tile_kb)) * 1024; }

int TileFetcher::queued() const {
    int count = 0;
    for (const Provider& provider : providers_) {
        count += static_cast<int>(provider.background.size());
        for (const auto& [burst, requests] : provider.views) count += static_cast<int>(requests.size());
    }
    return count;
}

int TileFetcher::inFlight() const {
    int count = 0;
    for (const Provider& provider : providers_) count += provider.inFlight;
    return count;
}

ProviderHealth TileFetcher::health(const QString& name) const {
    const auto found = providers_.constFind(name);
    if (found == providers_.constEnd()) return {};
    return {found->consecutiveFailures, found->lastFailure, found->pausing()};
}

void TileFetcher::fetch(const TileLayer& layer, const TileKey& key, bool background, Done done, QObject* wantedWhile) {
    Provider& provider = providers_[layer.provider()];
    Request request{layer, key, std::move(done), wantedWhile, wantedWhile != nullptr};
    if (background) {
        provider.background.push_back(std::move(request));
    } else {
        if (!provider.sinceLastArrival.isValid() || provider.sinceLastArrival.elapsed() > kBurstGapMs) ++provider.burst;
        provider.sinceLastArrival.start();
        provider.views[provider.burst].push_back(std::move(request));
    }
    pump();
}

void TileFetcher::deliver(Done done, FetchResult result) {
    ready_.emplace_back(std::move(done), std::move(result));
    if (!deliverTimer_.isActive()) deliverTimer_.start();
}

void TileFetcher::deliverReady() {
    // Answers queued while these run wait for the next round of the event
    // loop, so a caller that fetches again from its answer stays flat.
    std::deque<std::pair<Done, FetchResult>> batch;
    batch.swap(ready_);
    QPointer<TileFetcher> self(this);
    for (auto& [done, result] : batch) {
        if (done) done(result);
        if (!self) return;
    }
}

void TileFetcher::wakeIn(qint64 ms) {
    const int interval = static_cast<int>(std::clamp<qint64>(ms, 1, std::numeric_limits<int>::max()));
    if (!pumpTimer_.isActive() || pumpTimer_.remainingTime() > interval) pumpTimer_.start(interval);
}

void TileFetcher::pump() {
    qint64 soonest = 0;
    for (Provider& provider : providers_) {
        const qint64 wait = pumpProvider(provider);
        if (wait > 0 && (soonest == 0 || wait < soonest)) soonest = wait;
    }
    if (soonest > 0) wakeIn(soonest);
}

bool TileFetcher::takeNext(Provider& provider, Request& request, bool& background) {
    // Tiles the page let go of are not fetched.
    const auto wanted = [this](const Request& candidate) {
        if (!candidate.hasOwner || candidate.wantedWhile) return true;
        ++dropped_;
        return false;
    };
    while (!provider.views.empty()) {
        auto newest = std::prev(provider.views.end());
        auto& requests = newest->second;
        while (!requests.empty()) {
            Request candidate = std::move(requests.front());
            requests.pop_front();
            if (!wanted(candidate)) continue;
            request = std::move(candidate);
            background = false;
            if (requests.empty()) provider.views.erase(newest);
            return true;
        }
        provider.views.erase(newest);
    }
    while (!provider.background.empty()) {
        Request candidate = std::move(provider.background.front());
        provider.background.pop_front();
        if (!wanted(candidate)) continue;
        request = std::move(candidate);
        background = true;
        return true;
    }
    return false;
}

void TileFetcher::failAtOnce(Provider& provider, bool backgroundToo) {
    const FetchResult failed{provider.lastFailure, 0, {}};
    for (auto& [burst, requests] : provider.views) {
        for (auto& request : requests) {
            if (request.hasOwner && !request.wantedWhile) {
                ++dropped_;
                continue;
            }
            deliver(std::move(request.done), failed);
        }
    }
    provider.views.clear();
    if (!backgroundToo) return;
    for (auto& request : provider.background) deliver(std::move(request.done), failed);
    provider.background.clear();
}

qint64 TileFetcher::pumpProvider(Provider& provider) {
    if (provider.pausing()) {
        // The view gets the placeholder at once; an area download waits for
        // the pause to end unless the provider has failed too often in a row.
        failAtOnce(provider, provider.consecutiveFailures >= pacing_.giveUpAfter);
        return provider.background.empty() ? 0 : provider.pauseLeftMs();
    }
    while (provider.inFlight < pacing_.maxInFlight) {
        if (provider.sinceLastStart.isValid() && provider.sinceLastStart.elapsed() < pacing_.intervalMs) {
            const bool waiting = !provider.views.empty() || !provider.background.empty();
            return waiting ? std::max<qint64>(1, pacing_.intervalMs - provider.sinceLastStart.elapsed()) : 0;
        }
        Request request;
        bool background = false;
        if (!takeNext(provider, request, background)) return 0;
        start(provider, std::move(request));
    }
    return 0;
}

void TileFetcher::start(Provider& provider, Request request) {
    const QString url = tileUrl(request.layer, settings_, request.key.zoom, request.key.x, request.key.y);
    if (url.isEmpty()) {
        // 天地图 without the user's key: nothing to ask for.
        deliver(std::move(request.done), {TileFailure::NoKey, 0, {}});
        return;
    }
    provider.sinceLastStart.start();
    ++provider.inFlight;
    QNetworkRequest networkRequest{QUrl(url)};
    networkRequest.setHeader(QNetworkRequest::UserAgentHeader, settings_.user_agent);
    networkRequest.setTransferTimeout(pacing_.timeoutMs);
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = network_->get(networkRequest);
    qCDebug(lcTileFetch) << "GET"
                         << redactedTileUrl(request.layer, settings_, request.key.zoom, request.key.x, request.key.y);

    auto transfer = std::make_shared<Transfer>();
    const qint64 limit = maxTileBytes();
    const auto endWith = [reply, transfer](TileFailure failure) {
        if (transfer->endedBy != TileFailure::None || reply->isFinished()) return;
        transfer->endedBy = failure;
        reply->abort();
    };
    // The body is taken as it comes, so Qt holds no more than one read of it,
    // and a body past the limit is cut off there.
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, limit, endWith] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > limit) endWith(TileFailure::TooLarge);
    });
    connect(reply, &QNetworkReply::readyRead, reply, [reply, transfer, limit, endWith] {
        if (transfer->endedBy != TileFailure::None) return;
        const qint64 room = limit + 1 - transfer->body.size();
        transfer->body += reply->read(std::max<qint64>(room, 1));
        if (transfer->body.size() > limit) {
            transfer->body.clear();
            endWith(TileFailure::TooLarge);
        }
    });
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, [endWith] { endWith(TileFailure::Timeout); });
    deadline->start(pacing_.deadlineMs);

    const QString providerName = request.layer.provider();
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, transfer, limit, providerName, request = std::move(request)]() mutable {
                reply->deleteLater();
                const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                FetchResult result;
                result.httpStatus = status;
                if (transfer->endedBy != TileFailure::None) {
                    result.failure = transfer->endedBy;
                } else if (reply->error() == QNetworkReply::NoError) {
                    if (transfer->body.size() <= limit) transfer->body += reply->read(limit + 1 - transfer->body.size());
                    if (transfer->body.size() > limit) {
                        result.failure = TileFailure::TooLarge;
                    } else if (looksLikeImage(transfer->body)) {
                        result.data = std::move(transfer->body);
                    } else {
                        result.failure = status != 0 && status != 200 ? statusFailure(status) : TileFailure::NotImage;
                    }
                } else if (status != 0) {
                    result.failure = statusFailure(status);
                } else {
                    result.failure = networkFailure(reply->error());
                }
                transfer->body.clear();
                // The reply's own error text names the URL and with it the key.
                qCDebug(lcTileFetch) << "tile" << request.layer.name << request.key.zoom << request.key.x
                                     << request.key.y << "status" << status << "network error" << int(reply->error())
                                     << tileFailureCode(result.failure);
                Provider& provider = providers_[providerName];
                --provider.inFlight;
                finished(provider, result);
                deliver(std::move(request.done), std::move(result));
                pump();
            });
}

void TileFetcher::finished(Provider& provider, const FetchResult& result) {
    if (!isProviderFailure(result.failure)) {
        provider.consecutiveFailures = 0;
        provider.pauseMs = 0;
        provider.sinceFailure.invalidate();
        if (result.failure != TileFailure::None) provider.lastFailure = result.failure;
        return;
    }
    ++provider.consecutiveFailures;
    provider.lastFailure = result.failure;
    const int doublings = std::min(provider.consecutiveFailures - 1, 20);
    provider.pauseMs = std::min<qint64>(qint64(pacing_.backoffMs) << doublings, pacing_.maxBackoffMs);
    provider.sinceFailure.start();
}

}  // namespace norvik::tiles
