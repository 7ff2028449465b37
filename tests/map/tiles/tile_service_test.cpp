#include <QDir>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <memory>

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
using tiles::MapTiles;
using tiles::TileFetcher;
using tiles::tileLayer;

// Every log line of the test, to look for a key in.
QStringList capturedLog;
void captureMessage(QtMsgType, const QMessageLogContext& context, const QString& message) {
    capturedLog << QString::fromLatin1(context.category ? context.category : "") + u' ' + message;
}

class TileServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        services.settings.tiles = server.settings(QStringLiteral("SeCrEtKeY0123456789"));
        services.settings.tiles.cache_dir = cacheFolder.path();
        services.appDir = cacheFolder.path();
        view.resize(300, 300);
        startTiles();
    }

    void TearDown() override {
        tiles.reset();
        server.stop();
    }

    // Loads a local page showing one tile through our scheme; true when the
    // image arrived (a tile or the placeholder, both 256 pixels wide).
    bool showTile(const QString& path) {
        QFile page(pageFolder.path() + "/tile.html");
        if (!page.open(QIODevice::WriteOnly)) return false;
        // A new query each time keeps the engine's memory cache out of the way.
        page.write(QStringLiteral("<!DOCTYPE html><img id=\"tile\" src=\"norvik-tile:%1?%2\">")
                       .arg(path)
                       .arg(++shown)
                       .toUtf8());
        page.close();
        if (!loadAndWait(*view.page(), QUrl::fromLocalFile(page.fileName()))) return false;
        const QString complete =
            QStringLiteral("(function(){var t=document.getElementById('tile');return t.complete?t.naturalWidth:-1;})()");
        int width = -1;
        waitUntil([&] { return (width = evaluate(*view.page(), complete).toInt()) >= 0; }, 10000);
        return width == 256;
    }

    void startTiles() {
        TileFetcher::Pacing pacing;
        pacing.intervalMs = 1;
        pacing.timeoutMs = 500;
        pacing.unreachableMs = 300;
        tiles.reset();
        tiles = std::make_unique<MapTiles>(services, pacing);
        tiles->attach(*view.page());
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
    ASSERT_TRUE(showTile(QStringLiteral("gaode_road/15/26980/12400")));
    EXPECT_EQ(server.requests, QStringList{"/gaode_road/15/26980/12400?mirror=1"});
    EXPECT_EQ(server.userAgents, QStringList{"NorvikTest/1.0"});
    EXPECT_EQ(tiles->handler().served(), 1);
    EXPECT_EQ(tiles->store().sync([&](tiles::TileCache& cache) { return cache.read(layer, {15, 26980, 12400}); }),
              LocalTileServer::tileImage(QStringLiteral("gaode_road"), 15, 26980, 12400, {}));

    // The next run, offline.
    server.stop();
    startTiles();
    ASSERT_TRUE(showTile(QStringLiteral("gaode_road/15/26980/12400")));
    EXPECT_EQ(tiles->handler().served(), 1);
    EXPECT_EQ(tiles->handler().placeholders(), 0);
    EXPECT_EQ(server.requests.size(), 1);
    // A tile never seen, offline: the placeholder, and nothing kept.
    ASSERT_TRUE(showTile(QStringLiteral("gaode_road/15/26981/12400")));
    EXPECT_EQ(tiles->handler().placeholders(), 1);
    EXPECT_FALSE(tiles->store().sync([&](tiles::TileCache& cache) { return cache.contains(layer, {15, 26981, 12400}); }));
}

TEST_F(TileServiceTest, NotFoundTimeoutAndNonsenseGiveThePlaceholderAndAreNotKept) {
    const auto osm = *tileLayer(QStringLiteral("osm"));
    server.notFound.insert(QStringLiteral("osm"));
    ASSERT_TRUE(showTile(QStringLiteral("osm/12/3300/1600")));
    EXPECT_EQ(tiles->handler().placeholders(), 1);
    EXPECT_FALSE(tiles->store().sync([&](tiles::TileCache& cache) { return cache.contains(osm, {12, 3300, 1600}); }));

    server.notFound.clear();
    server.hang = true;
    ASSERT_TRUE(showTile(QStringLiteral("osm/12/3301/1600")));
    EXPECT_EQ(tiles->handler().placeholders(), 2);
    EXPECT_FALSE(tiles->store().sync([&](tiles::TileCache& cache) { return cache.contains(osm, {12, 3301, 1600}); }));

    for (const char* nonsense : {"osm/12/x/1600", "nosuchlayer/1/0/0", "osm/25/0/0", "osm/1/0"}) {
        ASSERT_TRUE(showTile(QString::fromLatin1(nonsense))) << nonsense;
    }
    EXPECT_EQ(tiles->handler().placeholders(), 6);
    EXPECT_EQ(tiles->handler().served(), 0);
}

TEST_F(TileServiceTest, TheKeyReachesTheProviderButNeverTheLog) {
    QLoggingCategory::setFilterRules(QStringLiteral("norvik.*=true"));
    capturedLog.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    ASSERT_TRUE(showTile(QStringLiteral("tianditu_vector/14/13500/6200")));
    server.notFound.insert(QStringLiteral("tianditu_image"));
    ASSERT_TRUE(showTile(QStringLiteral("tianditu_image/14/13500/6200")));
    server.stop();
    ASSERT_TRUE(showTile(QStringLiteral("tianditu_image/14/13501/6200")));
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());

    ASSERT_EQ(server.requests.size(), 2);
    EXPECT_TRUE(server.requests[0].endsWith("tk=SeCrEtKeY0123456789"));
    EXPECT_FALSE(capturedLog.isEmpty());
    for (const QString& line : capturedLog) EXPECT_FALSE(line.contains("SeCrEtKeY")) << line.toStdString();
}

TEST_F(TileServiceTest, NoMoreThanAFewRequestsAreOnTheirWayAtOnce) {
    server.hold = true;
    const auto layer = *tileLayer(QStringLiteral("osm"));
    int answered = 0;
    for (int i = 0; i < 12; ++i) {
        tiles->fetcher().fetch(layer, {10, 800 + i, 400}, false, [&](const tiles::FetchResult&) { ++answered; });
    }
    ASSERT_TRUE(waitUntil([&] { return server.openRequests() == 4; }));
    QTest::qWait(100);
    EXPECT_EQ(server.openRequests(), 4);
    while (answered < 12) {
        server.release();
        server.hold = true;
        ASSERT_TRUE(waitUntil([&] { return answered == 12 || server.openRequests() > 0; }));
    }
    EXPECT_EQ(server.mostOpenAtOnce(), 4);
}

TEST_F(TileServiceTest, AreaDownloadEstimatesFetchesAndCancels) {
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
    const tiles::AreaEstimate before = tiles::estimateArea(request, tiles->store());
    EXPECT_EQ(before.tiles, expected);
    EXPECT_EQ(before.missing, expected);
    EXPECT_GT(before.bytes, 0);

    AreaDownload download(request, tiles->store(), tiles->fetcher());
    QSignalSpy finished(&download, &AreaDownload::finished);
    ASSERT_TRUE(download.start());
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }, 20000));
    EXPECT_FALSE(finished.first().first().toBool());
    EXPECT_EQ(download.done(), expected);
    EXPECT_EQ(download.failed(), 0);
    EXPECT_EQ(server.requests.size(), expected);
    EXPECT_EQ(tiles::estimateArea(request, tiles->store()).missing, 0);

    // One zoom further: cancelled after a few tiles, nothing more is asked for.
    request.toZoom = 17;
    AreaDownload more(request, tiles->store(), tiles->fetcher());
    QSignalSpy progress(&more, &AreaDownload::progress);
    QSignalSpy cancelled(&more, &AreaDownload::finished);
    ASSERT_TRUE(more.start());
    const qint64 missing = more.total();
    EXPECT_EQ(missing, tiles::estimateArea(request, tiles->store()).missing);
    ASSERT_TRUE(waitUntil([&] { return more.done() >= 3; }));
    more.cancel();
    ASSERT_EQ(cancelled.size(), 1);
    EXPECT_TRUE(cancelled.first().first().toBool());
    const int asked = server.requests.size();
    QTest::qWait(200);
    EXPECT_LE(server.requests.size(), asked + 1);  // at most the one already on its way
    EXPECT_LT(more.done(), missing);
    EXPECT_FALSE(more.running());

    // Far too big an area is refused before anything is fetched.
    request.southWest = {100, 20};
    request.northEast = {120, 40};
    AreaDownload huge(request, tiles->store(), tiles->fetcher());
    EXPECT_FALSE(huge.start());
    EXPECT_GT(tiles::estimateArea(request, tiles->store()).tiles, tiles::kMaxAreaTiles);
}

TEST_F(TileServiceTest, TheBridgeOffersEstimateAndDownloadToThePage) {
    const QStringList layers{QStringLiteral("osm")};
    const QVariantMap estimate = tiles->bridge().estimate(layers, 117.40, 36.66, 117.42, 36.68, 15, 15);
    EXPECT_EQ(estimate.value("tiles").toLongLong(),
              tiles::tileRange(*tileLayer("osm"), {117.40, 36.66}, {117.42, 36.68}, 15).count());
    QSignalSpy finished(&tiles->bridge(), &tiles::TileBridge::downloadFinished);
    ASSERT_TRUE(tiles->bridge().startDownload(layers, 117.42, 36.68, 117.40, 36.66, 15, 15));
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }, 10000));
    EXPECT_EQ(tiles->bridge().estimate(layers, 117.40, 36.66, 117.42, 36.68, 15, 15).value("missing").toInt(), 0);
    EXPECT_TRUE(tiles->bridge().configuration().value("tiandituKey").toBool());
}

}  // namespace
}  // namespace norvik::testing
