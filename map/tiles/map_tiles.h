#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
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
// channel: the configuration, the estimate of an area download, starting,
// cancelling and retrying it, the state of the layers' caches and why a
// layer's tiles cannot be had. Layers are named as in the [tiles] group.
// Nothing here waits on the cache: what needs it answers by a signal.
class TileBridge final : public QObject {
    Q_OBJECT
public:
    TileBridge(TileStore& store, TileFetcher& fetcher, TileSchemeHandler& handler, const TileSettings& settings,
               QObject* parent = nullptr);
    ~TileBridge() override;

    // {tiandituKey, maxAreaTiles}
    Q_INVOKABLE QVariantMap configuration() const;
    // Answered by estimated(request, {tiles, missing, bytes, tooMany}); a
    // page that asks again only needs the answer to its newest request.
    Q_INVOKABLE void requestEstimate(int request, const QStringList& layers, double west, double south, double east,
                                     double north, int fromZoom, int toZoom);
    // False when a download runs, the area is too big, or a layer needs a key that is not set.
    Q_INVOKABLE bool startDownload(const QStringList& layers, double west, double south, double east, double north,
                                   int fromZoom, int toZoom);
    Q_INVOKABLE bool retryDownload();
    Q_INVOKABLE void cancelDownload();
    // Answered by cacheStates(request, [{layer, access, adoptable, note}]).
    Q_INVOKABLE void requestCacheStates(int request, const QStringList& layers);
    // The user hands a foreign cache file over; cacheStates follows with `request`.
    Q_INVOKABLE void adoptCache(int request, const QString& layer);
    // Why the layer's last tile could not be had: {code, text}, empty codes when it came.
    Q_INVOKABLE QVariantMap layerProblem(const QString& layer) const;
    // Notices sent before the page listened.
    Q_INVOKABLE QStringList pendingNotices();

    // The layer and follow toggle the user last chose on a map that opened
    // on `firstBase` (the chooser's provider): {base, kind, follow}, each
    // only when remembered.
    Q_INVOKABLE QVariantMap rememberedView(const QString& firstBase) const;
    Q_INVOKABLE void rememberView(const QString& firstBase, const QString& base, const QString& kind, bool follow);

    // Where the choices are kept; nothing is kept when empty.
    void setUserSettingsFile(const QString& file) { userSettingsFile_ = file; }
    void setSettings(const TileSettings& settings);
    void tell(const QString& text);

    AreaDownload* download() const { return download_; }

signals:
    void estimated(int request, const QVariantMap& estimate);
    // failures: [{code, text, count}], most first.
    void downloadProgress(double fetched, double failed, double total, const QVariantList& failures);
    void downloadFinished(bool cancelled, double fetched, double failed, double total, const QVariantList& failures,
                          double retryable);
    void cacheStates(int request, const QVariantList& states);
    void configurationChanged();
    void notice(const QString& text);

private:
    void connectDownload();
    QVariantList failureList() const;

    TileStore& store_;
    TileFetcher& fetcher_;
    TileSchemeHandler& handler_;
    bool hasKey_;
    QString userSettingsFile_;
    QPointer<AreaDownload> download_;
    QStringList unheardNotices_;
    bool heard_ = false;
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

    // A changed key, template, User-Agent, size limit or cache limit applies
    // to the requests from now on. The cache folder is kept until the next start.
    void applySettings(const TileSettings& settings);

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
