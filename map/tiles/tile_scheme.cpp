#include "map/tiles/tile_scheme.h"

#include <QBuffer>
#include <QLoggingCategory>
#include <QPointer>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "map/tiles/tile_store.h"
#include "map/tiles/tile_fetcher.h"

namespace norvik::tiles {

Q_LOGGING_CATEGORY(lcTileScheme, "norvik.tiles.scheme", QtWarningMsg)

QString tileScheme() { return QStringLiteral("norvik-tile"); }

void registerTileScheme() {
    QWebEngineUrlScheme scheme(tileScheme().toLatin1());
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // Local: only our own local pages may load it; secure: no mixed-content
    // warnings; CORS: Leaflet may read the tiles back when it needs to.
    scheme.setFlags(QWebEngineUrlScheme::LocalScheme | QWebEngineUrlScheme::SecureScheme |
                    QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

std::optional<TileRequest> parseTileUrl(const QUrl& url) {
    if (url.scheme() != tileScheme()) return std::nullopt;
    const QStringList parts = url.path().split(u'/');
    if (parts.size() != 4) return std::nullopt;
    const auto layer = tileLayer(parts[0]);
    if (!layer) return std::nullopt;
    // Plain decimal numbers only: no sign but a minus, no blanks, no other digits.
    for (qsizetype i = 1; i < 4; ++i) {
        const QString& part = parts[i];
        if (part.isEmpty() || part.size() > 12) return std::nullopt;
        for (qsizetype c = 0; c < part.size(); ++c) {
            const bool digit = part[c] >= u'0' && part[c] <= u'9';
            if (!digit && !(c == 0 && part[c] == u'-' && part.size() > 1)) return std::nullopt;
        }
    }
    const int zoom = parts[1].toInt();
    const qint64 x = parts[2].toLongLong();
    const qint64 y = parts[3].toLongLong();
    if (parts[1].startsWith(u'-') || zoom > layer->maxZoom) return std::nullopt;
    // Web Mercator numbers its tiles from the top-left corner; Baidu's plane
    // has its origin at 0°, 0°, so its numbers are signed, and smaller.
    const qint64 side = qint64{1} << zoom;
    if (layer->grid == TileGrid::WebMercator ? (x < 0 || y < 0 || x >= side || y >= side)
                                             : (x < -side || y < -side || x >= side || y >= side)) {
        return std::nullopt;
    }
    return TileRequest{*layer, {zoom, x, y}};
}

QString tileUrlPath(const TileRequest& request) {
    return QStringLiteral("%1/%2/%3/%4").arg(request.layer.name).arg(request.key.zoom).arg(request.key.x).arg(request.key.y);
}

TileSchemeHandler::TileSchemeHandler(TileStore& store, TileFetcher& fetcher, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), store_(store), fetcher_(fetcher) {}

void TileSchemeHandler::reply(QWebEngineUrlRequestJob* job, const QByteArray& data) {
    const QString mime = imageMimeType(data);
    auto* buffer = new QBuffer(job);
    buffer->setData(data);
    job->reply(mime.toLatin1(), buffer);
}

void TileSchemeHandler::fail(QWebEngineUrlRequestJob* job, const QString& layer, TileFailure failure) {
    ++unavailable_;
    if (!layer.isEmpty()) lastFailure_.insert(layer, failure);
    job->fail(failure == TileFailure::None ? QWebEngineUrlRequestJob::UrlInvalid
                                           : QWebEngineUrlRequestJob::RequestFailed);
}

void TileSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const auto request = parseTileUrl(job->requestUrl());
    if (!request) {
        fail(job, {}, TileFailure::None);
        return;
    }
    QPointer<QWebEngineUrlRequestJob> pending(job);
    const TileRequest wanted = *request;
    store_.read(wanted.layer, wanted.key, this, [this, pending, wanted](std::optional<QByteArray> cached) {
        // A page that went away no longer waits.
        if (!pending) return;
        if (cached) {
            ++served_;
            lastFailure_.remove(wanted.layer.name);
            reply(pending, *cached);
        } else {
            fetch(pending, wanted);
        }
    });
}

void TileSchemeHandler::fetch(QWebEngineUrlRequestJob* job, const TileRequest& wanted) {
    QPointer<QWebEngineUrlRequestJob> pending(job);
    QPointer<TileSchemeHandler> self(this);
    fetcher_.fetch(
        wanted.layer, wanted.key, false,
        [self, pending, wanted](const FetchResult& result) {
            if (!self) return;
            if (result.ok()) self->store_.write(wanted.layer, wanted.key, result.data);
            // A page that went away no longer waits, but the tile is kept.
            if (!pending) return;
            if (result.ok()) {
                ++self->served_;
                self->lastFailure_.remove(wanted.layer.name);
                self->reply(pending, result.data);
            } else {
                self->fail(pending, wanted.layer.name, result.failure);
            }
        },
        job);
    qCDebug(lcTileScheme) << "fetching" << wanted.layer.name << wanted.key.zoom << wanted.key.x << wanted.key.y;
}

}  // namespace norvik::tiles
