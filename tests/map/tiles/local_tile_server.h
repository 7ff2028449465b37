#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTcpServer>

#include "map/tiles/datum.h"
#include "platform/settings.h"

class QTcpSocket;

namespace norvik::testing {

// A tile provider on loopback: answers GET /<layer>/<z>/<x>/<y>[?...] with a
// PNG made for that tile (the layer's colour, its border and address, and a
// cross wherever one of the landmarks falls on it in the layer's own datum and
// numbering), so a screenshot shows whether the map puts a position where the
// provider would. Paths can be made to answer 404 or never to answer.
class LocalTileServer final : public QObject {
    Q_OBJECT
public:
    explicit LocalTileServer(QObject* parent = nullptr);
    ~LocalTileServer() override;

    bool start(quint16 port = 0);
    // Closes the listening socket and every connection: the provider is gone.
    void stop();
    quint16 port() const { return port_; }

    // The [tiles] settings with every template pointing here.
    TileSettings settings(const QString& key = {}) const;

    // Requests received, "<path-with-query>" each, and their User-Agent headers.
    QStringList requests;
    QStringList userAgents;
    QSet<QString> notFound;  // layer names answered with 404
    bool hang = false;       // accept requests and never answer

    // How a provider misbehaves, for every tile or for the layers named.
    enum class Misbehaviour {
        None,
        EndlessBody,  // "200", then image bytes that never end
        Trickle,      // "200", then one byte every trickleIntervalMs
        HugeBody,     // "200" with a body of hugeBytes, sent at once
        Html,         // "200" with an HTML page
        NotFound,     // "404" for every tile
    };
    Misbehaviour misbehaviour = Misbehaviour::None;
    QMap<QString, Misbehaviour> misbehaviourOf;  // by layer name; wins over `misbehaviour`
    int trickleIntervalMs = 1000;
    qint64 hugeBytes = qint64{50} * 1024 * 1024;
    qint64 bodyBytesSent() const { return bodyBytesSent_; }
    bool countOnly = false;  // answer with a small fixed PNG (benchmarks)
    QList<tiles::GeoPoint> landmarks;
    int openRequests() const { return open_; }
    int mostOpenAtOnce() const { return mostOpen_; }
    // Held answers are sent when released; see hold.
    bool hold = false;
    void release();

    static QByteArray tileImage(const QString& layer, int zoom, qint64 x, qint64 y,
                                const QList<tiles::GeoPoint>& landmarks);

private:
    void serve(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const QString& path);
    // Sends `body` (or, with an empty one, image bytes without end) a piece
    // at a time, never holding more than a little of it unsent.
    void stream(QTcpSocket* socket, qint64 length, int intervalMs, int pieceBytes);

    QTcpServer server_{this};  // a child, so that the server can move to a thread of its own
    quint16 port_ = 0;
    int open_ = 0;
    int mostOpen_ = 0;
    QList<std::pair<QPointer<QTcpSocket>, QString>> held_;  // a client may go away while held
    qint64 bodyBytesSent_ = 0;
};

}  // namespace norvik::testing
