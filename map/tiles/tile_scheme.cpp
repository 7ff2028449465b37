#include "map/tiles/tile_scheme.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QLoggingCategory>
#include <QPainter>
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
    bool zoomOk = false, xOk = false, yOk = false;
    const int zoom = parts[1].toInt(&zoomOk);
    const qint64 x = parts[2].toLongLong(&xOk);
    const qint64 y = parts[3].toLongLong(&yOk);
    if (!zoomOk || !xOk || !yOk || zoom < 0 || zoom > layer->maxZoom) return std::nullopt;
    return TileRequest{*layer, {zoom, x, y}};
}

const QByteArray& placeholderTile() {
    static const QByteArray png = [] {
        QImage image(256, 256, QImage::Format_RGB32);
        image.fill(QColor(0xe9, 0xec, 0xef));
        QPainter painter(&image);
        painter.setPen(QColor(0xdc, 0xe0, 0xe4));
        painter.drawRect(0, 0, 255, 255);
        painter.end();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }();
    return png;
}

TileSchemeHandler::TileSchemeHandler(TileStore& store, TileFetcher& fetcher, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), store_(store), fetcher_(fetcher) {}

void TileSchemeHandler::reply(QWebEngineUrlRequestJob* job, const QByteArray& data) {
    const QString mime = imageMimeType(data);
    auto* buffer = new QBuffer(job);
    buffer->setData(data);
    job->reply(mime.toLatin1(), buffer);
}

void TileSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const auto request = parseTileUrl(job->requestUrl());
    if (!request) {
        ++placeholders_;
        reply(job, placeholderTile());
        return;
    }
    QPointer<QWebEngineUrlRequestJob> pending(job);
    const TileRequest wanted = *request;
    store_.read(wanted.layer, wanted.key, this, [this, pending, wanted](std::optional<QByteArray> cached) {
        // A page that went away no longer waits.
        if (!pending) return;
        if (cached) {
            ++served_;
            reply(pending, *cached);
        } else {
            fetch(pending, wanted);
        }
    });
}

void TileSchemeHandler::fetch(QWebEngineUrlRequestJob* job, const TileRequest& wanted) {
    QPointer<QWebEngineUrlRequestJob> pending(job);
    QPointer<TileSchemeHandler> self(this);
    fetcher_.fetch(wanted.layer, wanted.key, false, [self, pending, wanted](const FetchResult& result) {
        if (!self) return;
        const bool gotTile = result.outcome == FetchResult::Outcome::Tile;
        if (gotTile) self->store_.write(wanted.layer, wanted.key, result.data);
        // A page that went away no longer waits, but the tile is kept.
        if (!pending) return;
        if (gotTile) {
            ++self->served_;
            self->reply(pending, result.data);
        } else {
            ++self->placeholders_;
            self->reply(pending, placeholderTile());
        }
    });
    qCDebug(lcTileScheme) << "fetching" << wanted.layer.name << wanted.key.zoom << wanted.key.x << wanted.key.y;
}

}  // namespace norvik::tiles
