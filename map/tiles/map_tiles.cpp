#include "map/tiles/map_tiles.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "map/tiles/area_download.h"
#include "map/tiles/tile_store.h"
#include "platform/user_settings.h"
#include "map/tiles/tile_scheme.h"
#include "platform/services.h"

namespace norvik::tiles {

namespace {

const QString kChannelScriptName = QStringLiteral("norvik-tiles-channel");

AreaRequest areaRequest(const QStringList& names, double west, double south, double east, double north, int fromZoom,
                        int toZoom) {
    AreaRequest request;
    for (const QString& name : names) {
        if (const auto layer = tileLayer(name)) request.layers.append(*layer);
    }
    request.southWest = {std::min(west, east), std::min(south, north)};
    request.northEast = {std::max(west, east), std::max(south, north)};
    request.fromZoom = std::min(fromZoom, toZoom);
    request.toZoom = std::max(fromZoom, toZoom);
    return request;
}

// qwebchannel.js ships inside Qt as a resource; the page gets it, and the
// channel opened with it, before its own scripts run.
QString channelScript() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString source;
    if (file.open(QIODevice::ReadOnly)) source = QString::fromUtf8(file.readAll());
    source += QStringLiteral(R"JS(
(function () {
  if (typeof qt === 'undefined' || !qt.webChannelTransport) return;
  new QWebChannel(qt.webChannelTransport, function (channel) {
    Object.keys(channel.objects).forEach(function (name) { window[name] = channel.objects[name]; });
    window.dispatchEvent(new Event('norviktilesready'));
  });
})();
)JS");
    return source;
}

}  // namespace

TileBridge::TileBridge(TileStore& store, TileFetcher& fetcher, const TileSettings& settings, QObject* parent)
    : QObject(parent), store_(store), fetcher_(fetcher), hasKey_(!settings.tianditu_key.isEmpty()) {}

TileBridge::~TileBridge() = default;

QVariantMap TileBridge::configuration() const {
    return {{QStringLiteral("tiandituKey"), hasKey_}, {QStringLiteral("maxAreaTiles"), double(kMaxAreaTiles)}};
}

QVariantMap TileBridge::estimate(const QStringList& layers, double west, double south, double east, double north,
                                 int fromZoom, int toZoom) {
    const AreaEstimate estimate =
        estimateArea(areaRequest(layers, west, south, east, north, fromZoom, toZoom), store_);
    return {{QStringLiteral("tiles"), double(estimate.tiles)},
            {QStringLiteral("missing"), double(estimate.missing)},
            {QStringLiteral("bytes"), double(estimate.bytes)},
            {QStringLiteral("tooMany"), estimate.tiles > kMaxAreaTiles}};
}

bool TileBridge::startDownload(const QStringList& layers, double west, double south, double east, double north,
                               int fromZoom, int toZoom) {
    if (download_ && download_->running()) return false;
    if (download_) download_->deleteLater();
    download_ = new AreaDownload(areaRequest(layers, west, south, east, north, fromZoom, toZoom), store_, fetcher_, this);
    connect(download_, &AreaDownload::progress, this,
            [this](qint64 done, qint64 total, qint64 failed) { emit downloadProgress(done, total, failed); });
    AreaDownload* download = download_;
    connect(download_, &AreaDownload::finished, this, [this, download](bool cancelled) {
        emit downloadFinished(cancelled, download->done(), download->failed());
    });
    return download_->start();
}

namespace {

// The page names the base; only a plain lower-case word may become part of a
// settings key.
bool plainName(const QString& name) {
    static const QRegularExpression word(QStringLiteral("^[a-z]{1,16}$"));
    return word.match(name).hasMatch();
}

QByteArray layerKey(const QString& firstBase) { return QByteArray(remembered::mapLayer) + '/' + firstBase.toLatin1(); }

}  // namespace

QVariantMap TileBridge::rememberedView(const QString& firstBase) const {
    QVariantMap view;
    if (userSettingsFile_.isEmpty() || !plainName(firstBase)) return view;
    const UserSettings remembered(userSettingsFile_);
    const QStringList layer = remembered.text(layerKey(firstBase).constData()).split(u'/');
    if (layer.size() == 2 && plainName(layer[0]) && plainName(layer[1])) {
        view.insert(QStringLiteral("base"), layer[0]);
        view.insert(QStringLiteral("kind"), layer[1]);
    }
    const QVariant follow = remembered.value(remembered::mapFollow);
    if (follow.isValid()) view.insert(QStringLiteral("follow"), follow.toBool());
    return view;
}

void TileBridge::rememberView(const QString& firstBase, const QString& base, const QString& kind, bool follow) {
    if (userSettingsFile_.isEmpty() || !plainName(firstBase) || !plainName(base) || !plainName(kind)) return;
    UserSettings remembered(userSettingsFile_);
    remembered.setValue(layerKey(firstBase).constData(), QString(base + u'/' + kind));
    remembered.setValue(remembered::mapFollow, follow);
}

void TileBridge::cancelDownload() {
    if (download_) download_->cancel();
}

QString MapTiles::cacheFolder(const Services& services) {
    const QString folder = services.settings.tiles.cache_dir;
    return QDir::isAbsolutePath(folder) ? QDir::cleanPath(folder) : QDir::cleanPath(services.dataFolder() + u'/' + folder);
}

MapTiles::MapTiles(const Services& services, TileFetcher::Pacing pacing, QObject* parent)
    : QObject(parent),
      store_(std::make_unique<TileStore>(cacheFolder(services),
                                         qint64(services.settings.tiles.cache_limit_mb) * 1024 * 1024)),
      fetcher_(new TileFetcher(services.settings.tiles, pacing, this)),
      handler_(new TileSchemeHandler(*store_, *fetcher_, this)),
      bridge_(new TileBridge(*store_, *fetcher_, services.settings.tiles, this)),
      channel_(new QWebChannel(this)) {
    bridge_->setObjectName(QStringLiteral("norvikTiles"));
    bridge_->setUserSettingsFile(services.userSettingsFile);
    channel_->registerObject(QStringLiteral("norvikTiles"), bridge_);
}

MapTiles::~MapTiles() {
    if (page_ && page_->webChannel() == channel_) page_->setWebChannel(nullptr);
    if (profile_ && profile_->urlSchemeHandler(tileScheme().toLatin1()) == handler_) {
        profile_->removeUrlSchemeHandler(handler_);
    }
}

void MapTiles::registerObject(const QString& name, QObject* object) { channel_->registerObject(name, object); }

void MapTiles::attach(QWebEnginePage& page) {
    QWebEngineProfile* profile = page.profile();
    if (!profile->urlSchemeHandler(tileScheme().toLatin1())) {
        profile->installUrlSchemeHandler(tileScheme().toLatin1(), handler_);
        profile_ = profile;
    }
    page_ = &page;
    page.setWebChannel(channel_, QWebEngineScript::MainWorld);
    auto& scripts = page.scripts();
    if (scripts.find(kChannelScriptName).isEmpty()) {
        QWebEngineScript script;
        script.setName(kChannelScriptName);
        script.setSourceCode(channelScript());
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(false);
        scripts.insert(script);
    }
}

}  // namespace norvik::tiles
