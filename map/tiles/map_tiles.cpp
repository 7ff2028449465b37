#include "map/tiles/map_tiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "map/tiles/area_download.h"
#include "map/tiles/tile_cache.h"
#include "map/tiles/tile_scheme.h"
#include "map/tiles/tile_store.h"
#include "platform/services.h"
#include "platform/user_settings.h"

namespace norvik::tiles {

namespace {

const QString kChannelScriptName = QStringLiteral("norvik-tiles-channel");

qint64 megabytes(int count) { return qint64(count) * 1024 * 1024; }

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

TileBridge::TileBridge(TileStore& store, TileFetcher& fetcher, TileSchemeHandler& handler,
                       const TileSettings& settings, QObject* parent)
    : QObject(parent),
      store_(store),
      fetcher_(fetcher),
      handler_(handler),
      hasKey_(!settings.tianditu_key.isEmpty()) {}

TileBridge::~TileBridge() = default;

QVariantMap TileBridge::configuration() const {
    return {{QStringLiteral("tiandituKey"), hasKey_}, {QStringLiteral("maxAreaTiles"), double(kMaxAreaTiles)}};
}

void TileBridge::setSettings(const TileSettings& settings) {
    const bool hasKey = !settings.tianditu_key.isEmpty();
    if (hasKey == hasKey_) return;
    hasKey_ = hasKey;
    emit configurationChanged();
}

void TileBridge::requestEstimate(int request, const QStringList& layers, double west, double south, double east,
                                 double north, int fromZoom, int toZoom) {
    estimateArea(areaRequest(layers, west, south, east, north, fromZoom, toZoom), store_, this,
                 [this, request](const AreaEstimate& estimate) {
                     emit estimated(request, {{QStringLiteral("tiles"), double(estimate.tiles)},
                                              {QStringLiteral("missing"), double(estimate.missing)},
                                              {QStringLiteral("bytes"), double(estimate.bytes)},
                                              {QStringLiteral("tooMany"), estimate.tiles > kMaxAreaTiles}});
                 });
}

QVariantList TileBridge::failureList() const {
    QVariantList list;
    if (!download_) return list;
    QList<std::pair<TileFailure, qint64>> failures;
    for (auto it = download_->failures().begin(); it != download_->failures().end(); ++it) {
        failures.append({it.key(), it.value()});
    }
    std::stable_sort(failures.begin(), failures.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [failure, count] : failures) {
        list.append(QVariantMap{{QStringLiteral("code"), tileFailureCode(failure)},
                                {QStringLiteral("text"), tileFailureText(failure)},
                                {QStringLiteral("count"), double(count)}});
    }
    return list;
}

void TileBridge::connectDownload() {
    AreaDownload* download = download_;
    connect(download, &AreaDownload::progress, this, [this, download](qint64 fetched, qint64 failed, qint64 total) {
        if (download == download_) emit downloadProgress(fetched, failed, total, failureList());
    });
    connect(download, &AreaDownload::finished, this, [this, download](bool cancelled) {
        if (download != download_) return;
        emit downloadFinished(cancelled, download->fetched(), download->failed(), download->total(), failureList(),
                              download->retryable());
    });
}

bool TileBridge::startDownload(const QStringList& layers, double west, double south, double east, double north,
                               int fromZoom, int toZoom) {
    if (download_ && download_->running()) return false;
    const AreaRequest request = areaRequest(layers, west, south, east, north, fromZoom, toZoom);
    if (request.layers.isEmpty()) return false;
    for (const TileLayer& layer : request.layers) {
        // Nothing could be fetched: the page says why instead.
        if (layer.needsKey && !hasKey_) return false;
    }
    if (download_) download_->deleteLater();
    download_ = new AreaDownload(request, store_, fetcher_, this);
    connectDownload();
    return download_->start();
}

bool TileBridge::retryDownload() { return download_ && download_->retryFailed(); }

void TileBridge::requestCacheStates(int request, const QStringList& layers) {
    QList<TileLayer> known;
    for (const QString& name : layers) {
        if (const auto layer = tileLayer(name)) known.append(*layer);
    }
    store_.ask(
        this,
        [known](TileCache& cache) {
            QList<std::pair<QString, CacheState>> states;
            for (const TileLayer& layer : known) states.append({cache.filePath(layer), cache.state(layer)});
            return states;
        },
        [this, request, known](const QList<std::pair<QString, CacheState>>& states) {
            QVariantList list;
            for (qsizetype i = 0; i < states.size(); ++i) {
                const auto& [path, state] = states[i];
                const QString file = QFileInfo(path).fileName();
                QString access;
                QString note;
                switch (state.access) {
                    case CacheAccess::Writable: access = QStringLiteral("writable"); break;
                    case CacheAccess::ReadOnly:
                        access = QStringLiteral("readOnly");
                        note = QStringLiteral("缓存文件 %1 只读：已有的瓦片照常显示，下载的瓦片无法保存").arg(file);
                        break;
                    case CacheAccess::Foreign:
                        access = QStringLiteral("foreign");
                        note = QStringLiteral("缓存文件 %1 由其他程序生成，只读使用，不作改动").arg(file);
                        break;
                    case CacheAccess::Deduplicated:
                        access = QStringLiteral("deduplicated");
                        note = QStringLiteral("缓存文件 %1 是去重格式，只读使用").arg(file);
                        break;
                    case CacheAccess::Off:
                        access = QStringLiteral("off");
                        note = QStringLiteral("缓存文件 %1 无法打开，此图层不使用缓存").arg(file);
                        break;
                }
                list.append(QVariantMap{{QStringLiteral("layer"), known[i].name},
                                        {QStringLiteral("access"), access},
                                        {QStringLiteral("adoptable"), state.adoptable},
                                        {QStringLiteral("note"), note}});
            }
            emit cacheStates(request, list);
        });
}

void TileBridge::adoptCache(int request, const QString& name) {
    const auto layer = tileLayer(name);
    if (!layer) return;
    const TileLayer adopted = *layer;
    store_.ask(
        this, [adopted](TileCache& cache) { return cache.adopt(adopted); },
        [this, request, name](bool) { requestCacheStates(request, {name}); });
}

QVariantMap TileBridge::layerProblem(const QString& layer) const {
    const TileFailure failure = handler_.lastFailure(layer);
    return {{QStringLiteral("code"), tileFailureCode(failure)}, {QStringLiteral("text"), tileFailureText(failure)}};
}

void TileBridge::tell(const QString& text) {
    if (!heard_) unheardNotices_.append(text);
    emit notice(text);
}

QStringList TileBridge::pendingNotices() {
    heard_ = true;
    return std::exchange(unheardNotices_, {});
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
      store_(std::make_unique<TileStore>(cacheFolder(services), megabytes(services.settings.tiles.cache_limit_mb))),
      fetcher_(new TileFetcher(services.settings.tiles, pacing, this)),
      handler_(new TileSchemeHandler(*store_, *fetcher_, this)),
      bridge_(new TileBridge(*store_, *fetcher_, *handler_, services.settings.tiles, this)),
      channel_(new QWebChannel(this)) {
    bridge_->setObjectName(QStringLiteral("norvikTiles"));
    bridge_->setUserSettingsFile(services.userSettingsFile);
    channel_->registerObject(QStringLiteral("norvikTiles"), bridge_);
    store_->setNoticeHandler(bridge_, [bridge = bridge_](const QString& text) { bridge->tell(text); });
}

void MapTiles::applySettings(const TileSettings& settings) {
    fetcher_->setSettings(settings);
    bridge_->setSettings(settings);
    store_->setLimitBytes(megabytes(settings.cache_limit_mb));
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
