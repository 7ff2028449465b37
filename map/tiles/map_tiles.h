#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <memory>

#include "map/tiles/area_download.h"
#include "map/tiles/tile_fetcher.h"

class QWebChannel;
class QWebEnginePage;
class QWebEngineProfile;

namespace norvik {
struct Services;
}

namespace norvik::tiles {

class TileStore;
class TileSchemeHandler;

// What the map page may ask of the program about tiles, through a web
// channel: the configuration, the estimate of an area download, starting and
// cancelling it. Layers are named as in the [tiles] group.
class TileBridge final : public QObject {
    Q_OBJECT
public:
    TileBridge(TileStore& store, TileFetcher& fetcher, const TileSettings& settings, QObject* parent = nullptr);
    ~TileBridge() override;

    Q_INVOKABLE QVariantMap configuration() const;
    Q_INVOKABLE QVariantMap estimate(const QStringList& layers, double west, double south, double east, double north,
                                     int fromZoom, int toZoom);
    Q_INVOKABLE bool startDownload(const QStringList& layers, double west, double south, double east, double north,
                                   int fromZoom, int toZoom);
    Q_INVOKABLE void cancelDownload();

    // The layer and follow toggle the user last chose on a map that opened
    // on `firstBase` (the chooser's provider): {base, kind, follow}, each
    // only when remembered.
    Q_INVOKABLE QVariantMap rememberedView(const QString& firstBase) const;
    Q_INVOKABLE void rememberView(const QString& firstBase, const QString& base, const QString& kind, bool follow);

    // Where the choices are kept; nothing is kept when empty.
    void setUserSettingsFile(const QString& file) { userSettingsFile_ = file; }

    AreaDownload* download() const { return download_; }

signals:
    void downloadProgress(double done, double total, double failed);
    void downloadFinished(bool cancelled, double done, double failed);

private:
    TileStore& store_;
    TileFetcher& fetcher_;
    bool hasKey_;
    QString userSettingsFile_;
    QPointer<AreaDownload> download_;
};

// The tiles of the map pages: the cache folder, the fetcher, the handler of
// our scheme on the page's profile and the bridge on the page's web channel.
class MapTiles final : public QObject {
    Q_OBJECT
public:
    MapTiles(const Services& services, TileFetcher::Pacing pacing = {}, QObject* parent = nullptr);
    ~MapTiles() override;

    // Installs the scheme handler on the page's profile (once per profile) and
    // the bridge on the page; the page's scripts find it as
    // `window.norvikTiles` once the channel is up.
    void attach(QWebEnginePage& page);
    // Another object the page's scripts find as `window.<name>` on the same
    // channel; register before the page loads.
    void registerObject(const QString& name, QObject* object);

    TileStore& store() { return *store_; }
    TileFetcher& fetcher() { return *fetcher_; }
    TileSchemeHandler& handler() { return *handler_; }
    TileBridge& bridge() { return *bridge_; }

    static QString cacheFolder(const Services& services);

private:
    std::unique_ptr<TileStore> store_;
    TileFetcher* fetcher_;
    TileSchemeHandler* handler_;
    TileBridge* bridge_;
    QWebChannel* channel_;
    QPointer<QWebEngineProfile> profile_;
    QPointer<QWebEnginePage> page_;
};

}  // namespace norvik::tiles
