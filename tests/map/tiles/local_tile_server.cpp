#include "local_tile_server.h"

#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <QUrl>

#include "map/tiles/tile_layer.h"

namespace norvik::testing {

LocalTileServer::LocalTileServer(QObject* parent) : QObject(parent) {
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

LocalTileServer::~LocalTileServer() { stop(); }

bool LocalTileServer::start(quint16 port) {
    if (!server_.listen(QHostAddress::LocalHost, port)) return false;
    port_ = server_.serverPort();
    return true;
}

void LocalTileServer::stop() {
    server_.close();
    held_.clear();
    for (QTcpSocket* socket : findChildren<QTcpSocket*>()) {
        socket->abort();
        socket->deleteLater();
    }
    open_ = 0;
}

TileSettings LocalTileServer::settings(const QString& key) const {
    TileSettings settings;
    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(port_);
    settings.gaode_road = base + "gaode_road/{z}/{x}/{y}?mirror={s}";
    settings.gaode_satellite = base + "gaode_satellite/{z}/{x}/{y}?mirror={s}";
    settings.baidu_road = base + "baidu_road/{z}/{x}/{y}";
    settings.baidu_satellite = base + "baidu_satellite/{z}/{x}/{y}";
    settings.tianditu_vector = base + "tianditu_vector/{z}/{x}/{y}?tk={key}";
    settings.tianditu_vector_annotation = base + "tianditu_vector_annotation/{z}/{x}/{y}?tk={key}";
    settings.tianditu_image = base + "tianditu_image/{z}/{x}/{y}?tk={key}";
    settings.tianditu_image_annotation = base + "tianditu_image_annotation/{z}/{x}/{y}?tk={key}";
    settings.osm = base + "osm/{z}/{x}/{y}.png";
    settings.tianditu_key = key;
    settings.user_agent = QStringLiteral("NorvikTest/1.0");
    return settings;
}

void LocalTileServer::serve(QTcpSocket* socket) {
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", request);
    if (!request.contains("\r\n\r\n")) return;
    const QList<QByteArray> lines = request.left(request.indexOf("\r\n\r\n")).split('\n');
    const QList<QByteArray> first = lines.first().trimmed().split(' ');
    const QString path = first.size() >= 2 ? QString::fromLatin1(first[1]) : QString();
    for (const QByteArray& line : lines) {
        if (line.toLower().startsWith("user-agent:")) userAgents << QString::fromLatin1(line.mid(11).trimmed());
    }
    socket->setProperty("request", QByteArray());
    requests << path;
    ++open_;
    mostOpen_ = std::max(mostOpen_, open_);
    if (hang) return;
    if (hold) {
        held_.append({socket, path});
        return;
    }
    answer(socket, path);
}

void LocalTileServer::release() {
    hold = false;
    const auto held = held_;
    held_.clear();
    for (const auto& [socket, path] : held) {
        if (socket) {
            answer(socket, path);
        } else {
            --open_;
        }
    }
}

void LocalTileServer::stream(QTcpSocket* socket, qint64 length, int intervalMs, int pieceBytes) {
    auto* timer = new QTimer(socket);
    auto sent = std::make_shared<qint64>(0);
    QPointer<QTcpSocket> alive(socket);
    connect(timer, &QTimer::timeout, this, [this, alive, timer, sent, length, pieceBytes] {
        if (!alive || alive->state() != QAbstractSocket::ConnectedState) {
            timer->stop();
            return;
        }
        // The client reads at its pace; the server keeps little unsent.
        if (alive->bytesToWrite() > 4 * pieceBytes) return;
        qint64 piece = pieceBytes;
        if (length >= 0) piece = std::min<qint64>(piece, length - *sent);
        if (piece <= 0) {
            timer->stop();
            return;
        }
        QByteArray bytes(piece, '\x5a');
        if (*sent == 0) bytes.replace(0, std::min<qint64>(8, piece), QByteArray("\x89PNG\r\n\x1a\n").left(piece));
        alive->write(bytes);
        *sent += piece;
        bodyBytesSent_ += piece;
    });
    timer->start(intervalMs);
}

void LocalTileServer::answer(QTcpSocket* socket, const QString& path) {
    --open_;
    const QStringList parts = QUrl(path).path().split(u'/', Qt::SkipEmptyParts);
    const Misbehaviour how =
        parts.isEmpty() ? misbehaviour : misbehaviourOf.value(parts[0], misbehaviour);
    switch (how) {
        case Misbehaviour::EndlessBody:
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n");
            stream(socket, -1, 1, 256 * 1024);
            return;
        case Misbehaviour::Trickle:
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 1000\r\n\r\n");
            stream(socket, 1000, trickleIntervalMs, 1);
            return;
        case Misbehaviour::HugeBody:
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                          QByteArray::number(hugeBytes) + "\r\n\r\n");
            stream(socket, hugeBytes, 1, 256 * 1024);
            return;
        case Misbehaviour::Html: {
            const QByteArray page = "<!DOCTYPE html><html><body>Service unavailable, please log in</body></html>";
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                          QByteArray::number(page.size()) + "\r\nConnection: keep-alive\r\n\r\n" + page);
            return;
        }
        case Misbehaviour::NotFound:
        case Misbehaviour::None:
            break;
    }
    QByteArray status = "200 OK";
    QByteArray body;
    if (parts.size() != 4 || notFound.contains(parts[0]) || how == Misbehaviour::NotFound) {
        status = "404 Not Found";
        body = "<html>no such tile</html>";
    } else if (countOnly) {
        static const QByteArray small = tileImage(QStringLiteral("osm"), 0, 0, 0, {});
        body = small;
    } else {
        QString last = parts[3];
        last = last.left(last.indexOf(u'.') < 0 ? last.size() : last.indexOf(u'.'));
        body = tileImage(parts[0], parts[1].toInt(), parts[2].toLongLong(), last.toLongLong(), landmarks);
    }
    QByteArray response = "HTTP/1.1 " + status + "\r\nContent-Type: " +
                          (status.startsWith("200") ? "image/png" : "text/html") +
                          "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: keep-alive\r\n\r\n" +
                          body;
    socket->write(response);
}

QByteArray LocalTileServer::tileImage(const QString& layer, int zoom, qint64 x, qint64 y,
                                      const QList<tiles::GeoPoint>& landmarks) {
    QImage image(256, 256, QImage::Format_RGB32);
    const QColor colours[] = {QColor(0xf3, 0xe9, 0xd2), QColor(0x3b, 0x5b, 0x3b), QColor(0xd6, 0xe6, 0xf5),
                              QColor(0x2e, 0x3f, 0x5c), QColor(0xe2, 0xf0, 0xd9), QColor(0xf5, 0xf5, 0xf5)};
    QColor background = colours[5];
    if (layer.startsWith(QStringLiteral("gaode_road"))) background = colours[0];
    if (layer.endsWith(QStringLiteral("satellite")) || layer == QStringLiteral("tianditu_image")) background = colours[1];
    if (layer == QStringLiteral("baidu_road")) background = colours[2];
    if (layer == QStringLiteral("baidu_satellite")) background = colours[3];
    if (layer == QStringLiteral("tianditu_vector")) background = colours[4];
    const bool annotation = layer.endsWith(QStringLiteral("annotation"));
    if (annotation) {
        image = QImage(256, 256, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
    } else {
        image.fill(background);
    }
    QPainter painter(&image);
    const bool dark = background.lightness() < 128 && !annotation;
    painter.setPen(QPen(dark ? QColor(0xc0, 0xc0, 0xc0) : QColor(0x80, 0x80, 0x80), 1));
    if (!annotation) {
        painter.drawRect(0, 0, 255, 255);
        painter.setFont(QFont(QStringLiteral("sans"), 11));
        painter.drawText(QRect(4, 4, 248, 20), Qt::AlignLeft,
                         QStringLiteral("%1 %2/%3/%4").arg(layer).arg(zoom).arg(x).arg(y));
    } else {
        painter.setFont(QFont(QStringLiteral("sans"), 10));
        painter.drawText(QRect(4, 236, 248, 16), Qt::AlignRight, QStringLiteral("注记 %1/%2/%3").arg(zoom).arg(x).arg(y));
    }
    if (const auto info = tiles::tileLayer(layer); info && !annotation) {
        painter.setPen(QPen(QColor(0x00, 0x80, 0xff), 3));
        for (const auto& landmark : landmarks) {
            const auto at = tiles::tilePosition(*info, landmark, zoom);
            if (at.tile.x != x || at.tile.y != y) continue;
            const QPointF centre(at.pixelX, at.pixelY);
            painter.drawLine(centre - QPointF(14, 0), centre + QPointF(14, 0));
            painter.drawLine(centre - QPointF(0, 14), centre + QPointF(0, 14));
            painter.drawEllipse(centre, 8, 8);
        }
    }
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

}  // namespace norvik::testing
