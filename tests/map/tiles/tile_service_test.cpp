#include <QDir>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "../map_test_support.h"
#include "local_tile_server.h"
#include "map/tiles/area_download.h"
#include "map/tiles/map_tiles.h"
#include "map/tiles/tile_cache.h"
#include "map/tiles/tile_scheme.h"
#include "map/tiles/tile_store.h"
#include "support/test_support.h"

namespace norvik::testing {
namespace {

using tiles::AreaDownload;
using tiles::AreaRequest;
using tiles::FetchResult;
using tiles::MapTiles;
using tiles::TileFailure;
using tiles::TileFetcher;
using tiles::tileLayer;

using Misbehaviour = LocalTileServer::Misbehaviour;

// Every log line of the test, to look for a key in.
QStringList capturedLog;
void captureMessage(QtMsgType, const QMessageLogContext& context, const QString& message) {
    capturedLog << QString::fromLatin1(context.category ? context.category : "") + u' ' + message;
}

// A loopback port where nothing listens: connections to it are refused.
quint16 refusingPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

TileFetcher::Pacing quickPacing() {
    TileFetcher::Pacing pacing;
    pacing.intervalMs = 1;
    pacing.timeoutMs = 500;
    pacing.deadlineMs = 1500;
    pacing.backoffMs = 20;
    pacing.maxBackoffMs = 200;
    return pacing;
}

// Where a tile's centre is, on the plain Web Mercator grid of OpenStreetMap.
tiles::GeoPoint tileCentre(int zoom, double x, double y) {
    const double side = std::ldexp(1.0, zoom);
    const double longitude = (x + 0.5) / side * 360 - 180;
    const double latitude = std::atan(std::sinh(std::numbers::pi * (1 - 2 * (y + 0.5) / side))) * 180 / std::numbers::pi;
    return {longitude, latitude};
}

// An area of exactly columns × rows tiles of `layers` at one zoom level.
AreaRequest areaOfTiles(const QList<tiles::TileLayer>& layers, int zoom, qint64 x, qint64 y, qint64 columns,
                        qint64 rows) {
    AreaRequest request;
    request.layers = layers;
    request.southWest = tileCentre(zoom, x, y + rows - 1);
    request.northEast = tileCentre(zoom, x + columns - 1, y);
    request.fromZoom = request.toZoom = zoom;
    return request;
}

class TileServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        services.settings.tiles = server.settings(QStringLiteral("SeCrEtKeY0123456789"));
        services.settings.tiles.cache_dir = cacheFolder.path();
        services.settings.tiles.max_tile_kb = 512;
        services.appDir = cacheFolder.path();
        view.resize(300, 300);
        startTiles();
    }

    void TearDown() override {
        tiles.reset();
        server.stop();
    }

    // Loads a local page showing one tile through our scheme; the image's
    // width once it has arrived: 256 for a tile, 0 for one that failed.
    int showTile(const QString& path) {
        QFile page(pageFolder.path() + "/tile.html");
        if (!page.open(QIODevice::WriteOnly)) return -1;
        // A new query each time keeps the engine's memory cache out of the way.
        page.write(QStringLiteral("<!DOCTYPE html><img id=\"tile\" src=\"norvik-tile:%1?%2\">")
                       .arg(path)
                       .arg(++shown)
                       .toUtf8());
        page.close();
        if (!loadAndWait(*view.page(), QUrl::fromLocalFile(page.fileName()))) return -1;
        const QString complete =
            QStringLiteral("(function(){var t=document.getElementById('tile');return t.complete?t.naturalWidth:-1;})()");
        int width = -1;
        waitUntil([&] { return (width = evaluate(*view.page(), complete).toInt()) >= 0; }, 10000);
        return width;
    }

    void startTiles(TileFetcher::Pacing pacing = quickPacing()) {
        tiles.reset();
        tiles = std::make_unique<MapTiles>(services, pacing);
        tiles->attach(*view.page());
    }

    // One fetch through the fetcher, waited for.
    FetchResult fetchOne(TileFetcher& fetcher, const QString& layer, tiles::TileKey key, bool background = false) {
        std::optional<FetchResult> result;
        fetcher.fetch(*tileLayer(layer), key, background, [&](const FetchResult& answer) { result = answer; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, 10000)) << layer.toStdString();
        return result.value_or(FetchResult{});
    }

    int shown = 0;
    LocalTileServer server;
    QTemporaryDir cacheFolder;
    QTemporaryDir pageFolder;
    Services services;
    std::unique_ptr<MapTiles> tiles;
    QWebEngineView view;
};

TEST_F(TileServiceTest, ATileIsFetchedOnceCachedAndServedWithTheProviderGone) {
    const auto layer = *tileLayer(QStringLiteral("gaode_road"));
    EXPECT_EQ(showTile(QStringLiteral("gaode_road/15/26980/12400")), 256);
    EXPECT_EQ(server.requests, QStringList{"/gaode_road/15/26980/12400?mirror=1"});
    EXPECT_EQ(server.userAgents, QStringList{"NorvikTest/1.0"});
    EXPECT_EQ(tiles->handler().served(), 1);
    EXPECT_EQ(tiles->store().sync([&](tiles::TileCache& cache) { return cache.read(layer, {15, 26980, 12400}); }),
              LocalTileServer::tileImage(QStringLiteral("gaode_road"), 15, 26980, 12400, {}));

    // The next run, offline.
    server.stop();
    startTiles();
    EXPECT_EQ(showTile(QStringLiteral("gaode_road/15/26980/12400")), 256);
    EXPECT_EQ(tiles->handler().served(), 1);
    EXPECT_EQ(tiles->handler().unavailable(), 0);
    EXPECT_EQ(server.requests.size(), 1);
    // A tile never seen, offline: the request fails, with why, and nothing is kept.
    EXPECT_EQ(showTile(QStringLiteral("gaode_road/15/26981/12400")), 0);
    EXPECT_EQ(tiles->handler().unavailable(), 1);
    EXPECT_EQ(tiles->handler().lastFailure("gaode_road"), TileFailure::Refused);
    EXPECT_FALSE(tiles->store().sync([&](tiles::TileCache& cache) { return cache.contains(layer, {15, 26981, 12400}); }));
}

TEST_F(TileServiceTest, NotFoundTimeoutAndNonsenseFailTheTileAndAreNotKept) {
    const auto osm = *tileLayer(QStringLiteral("osm"));
    server.notFound.insert(QStringLiteral("osm"));
    EXPECT_EQ(showTile(QStringLiteral("osm/12/3300/1600")), 0);
    EXPECT_EQ(tiles->handler().lastFailure("osm"), TileFailure::NotFound);
    EXPECT_FALSE(tiles->store().sync([&](tiles::TileCache& cache) { return cache.contains(osm, {12, 3300, 1600}); }));

    server.notFound.clear();
    server.hang = true;
    EXPECT_EQ(showTile(QStringLiteral("osm/12/3301/1600")), 0);
    EXPECT_EQ(tiles->handler().lastFailure("osm"), TileFailure::Timeout);
    EXPECT_FALSE(tiles->store().sync([&](tiles::TileCache& cache) { return cache.contains(osm, {12, 3301, 1600}); }));

    for (const char* nonsense : {"osm/12/x/1600", "nosuchlayer/1/0/0", "osm/25/0/0", "osm/1/0", "osm/3/8/0",
                                 "osm/3/-1/0", "osm/ 3/1/1", "osm/+3/1/1"}) {
        EXPECT_EQ(showTile(QString::fromLatin1(nonsense)), 0) << nonsense;
    }
    EXPECT_EQ(tiles->handler().unavailable(), 10);
    EXPECT_EQ(tiles->handler().served(), 0);
}

TEST_F(TileServiceTest, TheKeyReachesTheProviderButNeverTheLog) {
    QLoggingCategory::setFilterRules(QStringLiteral("norvik.*=true"));
    capturedLog.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    EXPECT_EQ(showTile(QStringLiteral("tianditu_vector/14/13500/6200")), 256);
    server.notFound.insert(QStringLiteral("tianditu_image"));
    EXPECT_EQ(showTile(QStringLiteral("tianditu_image/14/13500/6200")), 0);
    server.stop();
    EXPECT_EQ(showTile(QStringLiteral("tianditu_image/14/13501/6200")), 0);
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());

    ASSERT_EQ(server.requests.size(), 2);
    EXPECT_TRUE(server.requests[0].endsWith("tk=SeCrEtKeY0123456789"));
    EXPECT_FALSE(capturedLog.isEmpty());
    for (const QString& line : capturedLog) EXPECT_FALSE(line.contains("SeCrEtKeY")) << line.toStdString();
}

// A changed key or template reaches the next request without a restart.
TEST_F(TileServiceTest, ChangedSettingsApplyToTheNextRequest) {
    TileSettings settings = server.settings();
    tiles->applySettings(settings);
    EXPECT_EQ(showTile(QStringLiteral("tianditu_vector/14/13500/6200")), 0);
    EXPECT_EQ(tiles->handler().lastFailure("tianditu_vector"), TileFailure::NoKey);
    EXPECT_FALSE(tiles->bridge().configuration().value("tiandituKey").toBool());
    EXPECT_TRUE(server.requests.isEmpty());

    QSignalSpy changed(&tiles->bridge(), &tiles::TileBridge::configurationChanged);
    settings.tianditu_key = QStringLiteral("NewKey42");
    settings.osm = settings.osm.replace(QStringLiteral("/osm/"), QStringLiteral("/osm-mirror/"));
    tiles->applySettings(settings);
    EXPECT_EQ(changed.size(), 1);
    EXPECT_TRUE(tiles->bridge().configuration().value("tiandituKey").toBool());
    EXPECT_EQ(showTile(QStringLiteral("tianditu_vector/14/13500/6201")), 256);
    EXPECT_EQ(tiles->handler().lastFailure("tianditu_vector"), TileFailure::None);
    showTile(QStringLiteral("osm/14/13500/6201"));
    ASSERT_EQ(server.requests.size(), 2);
    EXPECT_TRUE(server.requests[0].endsWith("tk=NewKey42"));
    EXPECT_TRUE(server.requests[1].startsWith("/osm-mirror/14/13500/6201"));
}

// A provider as the open internet has them: each misbehaviour ends the
// request, counted with its reason, the body taken no further than the limit.
TEST_F(TileServiceTest, AMisbehavingProviderEndsEachRequestWithItsReason) {
    server.trickleIntervalMs = 100;
    TileFetcher fetcher(services.settings.tiles, quickPacing());
    const struct {
        const char* what;
        Misbehaviour misbehaviour;
        bool hang;
        TileFailure expected;
    } cases[] = {
        {"endless body", Misbehaviour::EndlessBody, false, TileFailure::TooLarge},
        {"huge body", Misbehaviour::HugeBody, false, TileFailure::TooLarge},
        {"trickle", Misbehaviour::Trickle, false, TileFailure::Timeout},
        {"html", Misbehaviour::Html, false, TileFailure::NotImage},
        {"404", Misbehaviour::NotFound, false, TileFailure::NotFound},
        {"silence", Misbehaviour::None, true, TileFailure::Timeout},
    };
    int column = 0;
    for (const auto& item : cases) {
        server.misbehaviour = item.misbehaviour;
        server.hang = item.hang;
        const qint64 sentBefore = server.bodyBytesSent();
        QElapsedTimer timer;
        timer.start();
        const FetchResult result = fetchOne(fetcher, QStringLiteral("osm"), {12, 3300 + column++, 1600});
        EXPECT_EQ(result.failure, item.expected) << item.what << " " << tiles::tileFailureCode(result.failure).toStdString();
        EXPECT_TRUE(result.data.isEmpty()) << item.what;
        // The request ends at the deadline even while bytes keep coming.
        EXPECT_LT(timer.elapsed(), 5000) << item.what;
        // What was read stops near the limit: the provider sent little more before it saw the end.
        EXPECT_LT(server.bodyBytesSent() - sentBefore, 8 * 1024 * 1024) << item.what;
        // The next request of the same provider waits out its pause.
        QTest::qWait(250);
    }
    EXPECT_GT(server.bodyBytesSent(), 512 * 1024);
}

// Answers are delivered from the event loop, never inside fetch(): a chain
// that asks for the next tile from each answer runs flat, however long.
TEST_F(TileServiceTest, AnswersNeverComeInsideFetchSoALongChainStaysFlat) {
    TileSettings settings = server.settings();  // no key: 天地图 answers at once
    TileFetcher fetcher(settings, quickPacing());
    const auto layer = *tileLayer(QStringLiteral("tianditu_vector"));
    int answered = 0;
    bool insideFetch = false;
    bool answeredInside = false;
    std::uintptr_t lowest = UINTPTR_MAX, highest = 0;
    std::function<void()> next = [&] {
        insideFetch = true;
        fetcher.fetch(layer, {15, answered, 0}, true, [&](const FetchResult& result) {
            // The frame itself: AddressSanitizer may keep locals on a stack of its own.
            const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
            lowest = std::min(lowest, here);
            highest = std::max(highest, here);
            answeredInside = answeredInside || insideFetch;
            EXPECT_EQ(result.failure, TileFailure::NoKey);
            if (++answered < 20000) next();
        });
        insideFetch = false;
    };
    next();
    ASSERT_TRUE(waitUntil([&] { return answered == 20000; }, 60000)) << answered;
    EXPECT_FALSE(answeredInside);
    EXPECT_LT(highest - lowest, 64u * 1024) << "the stack grew by " << highest - lowest << " bytes";
}

// Each provider has its own slots: one whose answers trickle in holds up no other.
TEST_F(TileServiceTest, ASlowProviderHoldsTheSlotsOfNoOther) {
    server.misbehaviourOf.insert(QStringLiteral("gaode_road"), Misbehaviour::Trickle);
    server.trickleIntervalMs = 200;
    TileFetcher::Pacing pacing = quickPacing();
    pacing.deadlineMs = 60000;
    pacing.timeoutMs = 60000;
    TileFetcher fetcher(services.settings.tiles, pacing);
    int gaodeAnswers = 0;
    for (int i = 0; i < 8; ++i) {
        fetcher.fetch(*tileLayer("gaode_road"), {15, 100 + i, 100}, false, [&](const FetchResult&) { ++gaodeAnswers; });
    }
    ASSERT_TRUE(waitUntil([&] { return server.requests.size() >= 4; }));
    QTest::qWait(100);
    EXPECT_EQ(server.requests.size(), 4);  // at most four on their way per provider
    for (int i = 0; i < 3; ++i) {
        const FetchResult result = fetchOne(fetcher, QStringLiteral("osm"), {12, 3300 + i, 1600});
        EXPECT_TRUE(result.ok()) << tiles::tileFailureCode(result.failure).toStdString();
    }
    EXPECT_EQ(gaodeAnswers, 0);
    EXPECT_EQ(fetcher.inFlight(), 4);
}

// One provider down pauses that provider only.
TEST_F(TileServiceTest, AProvidersBackOffAffectsThatProviderOnly) {
    TileSettings settings = services.settings.tiles;
    settings.gaode_road = QStringLiteral("http://127.0.0.1:%1/gaode_road/{z}/{x}/{y}").arg(refusingPort());
    TileFetcher::Pacing pacing = quickPacing();
    pacing.backoffMs = 10000;
    TileFetcher fetcher(settings, pacing);
    EXPECT_EQ(fetchOne(fetcher, "gaode_road", {15, 1, 1}).failure, TileFailure::Refused);
    EXPECT_TRUE(fetcher.health("gaode").pausing);
    EXPECT_EQ(fetcher.health("gaode").lastFailure, TileFailure::Refused);
    // During the pause the view's tiles of that provider fail at once, with the reason.
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(fetchOne(fetcher, "gaode_road", {15, 2, 1}).failure, TileFailure::Refused);
    EXPECT_LT(timer.elapsed(), 1000);
    // Every other provider goes on.
    EXPECT_TRUE(fetchOne(fetcher, "osm", {12, 3300, 1600}).ok());
    EXPECT_TRUE(fetchOne(fetcher, "baidu_road", {12, 700, 200}).ok());
    EXPECT_FALSE(fetcher.health("osm").pausing);
}

// The newest view first; a tile the page dropped before its turn is not fetched.
TEST_F(TileServiceTest, TheNewestViewGoesFirstAndDroppedTilesAreNotFetched) {
    TileFetcher::Pacing pacing = quickPacing();
    pacing.maxInFlight = 1;
    TileFetcher fetcher(services.settings.tiles, pacing);
    server.hold = true;
    QStringList answered;
    std::vector<std::unique_ptr<QObject>> shown;
    const auto ask = [&](const QString& name, qint64 x) {
        shown.push_back(std::make_unique<QObject>());
        fetcher.fetch(*tileLayer("osm"), {12, x, 1600}, false, [&answered, name](const FetchResult&) { answered << name; },
                      shown.back().get());
    };
    ask("old 1", 3300);
    ask("old 2", 3301);
    ask("old 3", 3302);
    QTest::qWait(120);  // the user pans: a new view
    ask("new 1", 3400);
    ask("new 2", 3401);
    shown[2].reset();  // "old 3" scrolled out of the view
    while (answered.size() < 4) {
        ASSERT_TRUE(waitUntil([&] { return server.openRequests() > 0; }));
        server.release();
        server.hold = true;
        ASSERT_TRUE(waitUntil([&, before = answered.size()] { return answered.size() > before; }));
    }
    QTest::qWait(100);
    EXPECT_EQ(answered, (QStringList{"old 1", "new 1", "new 2", "old 2"}));
    EXPECT_EQ(fetcher.dropped(), 1);
    EXPECT_EQ(server.requests.size(), 4);
}

// The whole cap from a provider that refuses, that answers at once or that
// never answers: the download runs to its end and says what happened.
TEST_F(TileServiceTest, ATwentyThousandTileDownloadFromABrokenProviderEndsAndTellsWhy) {
    const struct {
        const char* what;
        const char* layer;
        TileFailure expected;
    } cases[] = {
        {"refused", "osm", TileFailure::Refused},
        {"answered at once", "tianditu_vector", TileFailure::NoKey},
        {"silent", "gaode_road", TileFailure::Timeout},
    };
    TileSettings settings = server.settings();  // no key
    settings.osm = QStringLiteral("http://127.0.0.1:%1/osm/{z}/{x}/{y}.png").arg(refusingPort());
    server.hang = true;
    TileFetcher::Pacing pacing = quickPacing();
    pacing.timeoutMs = 300;
    tiles::TileStore store(cacheFolder.path(), qint64{1} << 30);
    TileFetcher fetcher(settings, pacing);
    for (const auto& item : cases) {
        const AreaRequest request = areaOfTiles({*tileLayer(item.layer)}, 16, 53800, 25000, 200, 100);
        ASSERT_EQ(tiles::areaTileCount(request), 20000);
        AreaDownload download(request, store, fetcher);
        QSignalSpy finished(&download, &AreaDownload::finished);
        ASSERT_TRUE(download.start());
        ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }, 60000)) << item.what;
        EXPECT_FALSE(finished.first().first().toBool());
        EXPECT_EQ(download.total(), 20000) << item.what;
        EXPECT_EQ(download.fetched(), 0) << item.what;
        EXPECT_EQ(download.failed(), 20000) << item.what;
        EXPECT_EQ(download.failures(), (QMap<TileFailure, qint64>{{item.expected, 20000}})) << item.what;
        EXPECT_EQ(download.retryable(), 20000);
    }
    EXPECT_LT(server.requests.size(), 100);  // the silent provider was given up on, not waited for 20,000 times
}

TEST_F(TileServiceTest, AreaDownloadEstimatesFetchesRetriesAndCancels) {
    AreaRequest request;
    request.layers = {*tileLayer(QStringLiteral("tianditu_image")),
                      *tileLayer(QStringLiteral("tianditu_image_annotation"))};
    request.southWest = {117.40, 36.66};
    request.northEast = {117.42, 36.68};
    request.fromZoom = 14;
    request.toZoom = 16;
    qint64 expected = 0;
    for (const auto& layer : request.layers) {
        for (int zoom = 14; zoom <= 16; ++zoom) {
            expected += tiles::tileRange(layer, request.southWest, request.northEast, zoom).count();
        }
    }
    const auto estimateNow = [&] {
        return tiles->store().sync([&](tiles::TileCache& cache) { return tiles::estimateArea(request, cache); });
    };
    EXPECT_EQ(estimateNow().tiles, expected);
    EXPECT_EQ(estimateNow().missing, expected);
    EXPECT_GT(estimateNow().bytes, 0);

    // The annotation layer refuses every tile at first: those fail, with why, and a retry fetches them.
    server.notFound.insert(QStringLiteral("tianditu_image_annotation"));
    AreaDownload download(request, tiles->store(), tiles->fetcher());
    QSignalSpy finished(&download, &AreaDownload::finished);
    ASSERT_TRUE(download.start());
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }, 20000));
    EXPECT_FALSE(finished.first().first().toBool());
    const qint64 annotations = expected / 2;
    EXPECT_EQ(download.total(), expected);
    EXPECT_EQ(download.fetched(), expected - annotations);
    EXPECT_EQ(download.failed(), annotations);
    EXPECT_EQ(download.failures(), (QMap<TileFailure, qint64>{{TileFailure::NotFound, annotations}}));
    EXPECT_EQ(estimateNow().missing, annotations);

    server.notFound.clear();
    ASSERT_TRUE(download.retryFailed());
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 2; }, 20000));
    EXPECT_EQ(download.total(), annotations);
    EXPECT_EQ(download.fetched(), annotations);
    EXPECT_EQ(download.failed(), 0);
    EXPECT_FALSE(download.retryFailed());
    EXPECT_EQ(estimateNow().missing, 0);
    EXPECT_EQ(server.requests.size(), expected + annotations);

    // One zoom further: cancelled after a few tiles, nothing more is asked for.
    request.toZoom = 17;
    AreaDownload more(request, tiles->store(), tiles->fetcher());
    QSignalSpy cancelled(&more, &AreaDownload::finished);
    ASSERT_TRUE(more.start());
    ASSERT_TRUE(waitUntil([&] { return more.fetched() >= 3; }));
    more.cancel();
    ASSERT_EQ(cancelled.size(), 1);
    EXPECT_TRUE(cancelled.first().first().toBool());
    const int asked = server.requests.size();
    QTest::qWait(200);
    EXPECT_LE(server.requests.size(), asked + 4);  // at most those already on their way
    EXPECT_LT(more.fetched(), more.total());
    EXPECT_EQ(more.retryable(), more.total() - more.fetched());
    EXPECT_FALSE(more.running());

    // Far too big an area is refused before anything is fetched.
    request.southWest = {100, 20};
    request.northEast = {120, 40};
    AreaDownload huge(request, tiles->store(), tiles->fetcher());
    EXPECT_FALSE(huge.start());
    EXPECT_GT(estimateNow().tiles, tiles::kMaxAreaTiles);
}

TEST_F(TileServiceTest, TheBridgeAnswersWithoutWaitingAndRefusesKeylessLayers) {
    const QStringList layers{QStringLiteral("osm")};
    QSignalSpy estimated(&tiles->bridge(), &tiles::TileBridge::estimated);
    tiles->bridge().requestEstimate(7, layers, 117.40, 36.66, 117.42, 36.68, 15, 15);
    ASSERT_TRUE(waitUntil([&] { return !estimated.isEmpty(); }));
    EXPECT_EQ(estimated.first().at(0).toInt(), 7);
    EXPECT_EQ(estimated.first().at(1).toMap().value("tiles").toLongLong(),
              tiles::tileRange(*tileLayer("osm"), {117.40, 36.66}, {117.42, 36.68}, 15).count());

    QSignalSpy finished(&tiles->bridge(), &tiles::TileBridge::downloadFinished);
    ASSERT_TRUE(tiles->bridge().startDownload(layers, 117.42, 36.68, 117.40, 36.66, 15, 15));
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }, 10000));
    tiles->bridge().requestEstimate(8, layers, 117.40, 36.66, 117.42, 36.68, 15, 15);
    ASSERT_TRUE(waitUntil([&] { return estimated.size() == 2; }));
    EXPECT_EQ(estimated.last().at(1).toMap().value("missing").toInt(), 0);
    EXPECT_TRUE(tiles->bridge().configuration().value("tiandituKey").toBool());

    tiles->applySettings(server.settings());
    EXPECT_FALSE(tiles->bridge().startDownload({"tianditu_vector", "tianditu_vector_annotation"}, 117.42, 36.68,
                                               117.40, 36.66, 15, 15));
}

}  // namespace
}  // namespace norvik::testing
