#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "../map_test_support.h"
#include "local_tile_server.h"
#include "map/tiles/area_download.h"
#include "map/tiles/map_tiles.h"
#include "map/tiles/tile_cache.h"
#include "map/tiles/tile_layer.h"
#include "map/tiles/tile_scheme.h"
#include "map/tiles/tile_store.h"
#include "map/web_map_page.h"
#include "support/test_support.h"

namespace norvik::testing {
namespace {

using tiles::GeoPoint;
using tiles::tileLayer;

// The map page as the program shows it: tiles through our scheme from a local
// provider, the bridge on the web channel.
class MapPageTilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        services.settings.tiles = server.settings(QStringLiteral("key"));
        services.settings.tiles.cache_dir = cacheFolder.path();
        services.appDir = cacheFolder.path();
        mapTiles = std::make_unique<tiles::MapTiles>(services, pacing());
        view.resize(800, 600);
        view.show();
        mapTiles->attach(*view.page());
        mapPage = std::make_unique<WebMapPage>(view.page());
    }

    void TearDown() override {
        mapPage.reset();
        mapTiles.reset();
        server.stop();
    }

    static tiles::TileFetcher::Pacing pacing() {
        tiles::TileFetcher::Pacing pacing;
        pacing.intervalMs = 1;
        pacing.timeoutMs = 1000;
        pacing.deadlineMs = 2000;
        pacing.backoffMs = 50;
        pacing.maxBackoffMs = 200;
        return pacing;
    }

    QString text(const QString& selector) {
        return evaluate(page(), QStringLiteral("(function(){var e=document.querySelector('%1');"
                                               "return e?e.textContent:'';})()")
                                    .arg(selector))
            .toString();
    }

    bool shown(const QString& selector) {
        return evaluate(page(), QStringLiteral("(function(){var e=document.querySelector('%1');"
                                               "return !!e && getComputedStyle(e).display !== 'none' && "
                                               "e.getBoundingClientRect().width > 0;})()")
                                    .arg(selector))
            .toBool();
    }

    void click(const QString& selector) {
        evaluate(page(), QStringLiteral("document.querySelector('%1').click(); true").arg(selector));
    }

    // Tiles of the view that arrived from the program, and those that failed.
    std::pair<int, int> tilesShown() {
        const QJsonObject counts =
            QJsonDocument::fromJson(evaluate(page(), "JSON.stringify((function(){var ok=0,missing=0;"
                                                     "document.querySelectorAll('.leaflet-tile-pane img').forEach("
                                                     "function(t){if(!t.complete)return;"
                                                     "if(t.src.indexOf('norvik-tile:')===0&&t.naturalWidth===256)ok++;"
                                                     "else if(t.src.indexOf('data:image/svg')===0)missing++;});"
                                                     "return {ok:ok,missing:missing};})())")
                                        .toString()
                                        .toUtf8())
                .object();
        return {counts["ok"].toInt(), counts["missing"].toInt()};
    }

    void load(const QString& file) {
        ASSERT_TRUE(loadAndWait(*view.page(), QUrl::fromLocalFile(executableDir() + u'/' + file)));
        ASSERT_TRUE(waitUntil([&] { return evaluate(page(), "!!window.norvikTiles").toBool(); }));
    }

    QWebEnginePage& page() { return *view.page(); }

    QJsonObject snapshot() { return trackSnapshot(page()); }

    QString call(const QString& function, const QList<PageArgument>& arguments) {
        const PageCallResult result = callAndWait(*mapPage, function, arguments);
        EXPECT_TRUE(result.ok) << function.toStdString() << ": " << result.error.toStdString();
        return result.value;
    }

    // Waits for two frames so that whatever the page deferred is drawn.
    void settle() {
        evaluate(page(), "window.__frames = 0; requestAnimationFrame(function () {"
                         " requestAnimationFrame(function () { window.__frames = 2; }); }); true");
        waitUntil([&] { return evaluate(page(), "window.__frames").toInt() == 2; });
    }

    LocalTileServer server;
    QTemporaryDir cacheFolder;
    Services services;
    std::unique_ptr<tiles::MapTiles> mapTiles;
    QWebEngineView view;
    std::unique_ptr<WebMapPage> mapPage;
};

TEST_F(MapPageTilesTest, ThePageConvertsAsTheReferenceTableDoes) {
    load("gdmap.html");
    QFile table(QStringLiteral(NORVIK_DATUM_REFERENCE));
    ASSERT_TRUE(table.open(QIODevice::ReadOnly));
    const QString csv = QString::fromUtf8(table.readAll());
    const QString script = QStringLiteral(R"JS((function (csv) {
  var d = window.norvikDatum, failures = [], compared = 0;
  function metres(a, b) {
    var lat = (a[1] + b[1]) / 2 * Math.PI / 180;
    return Math.hypot((a[0] - b[0]) * Math.PI / 180 * Math.cos(lat) * 6371008.8, (a[1] - b[1]) * Math.PI / 180 * 6371008.8);
  }
  var convert = {
    'WGS84>GCJ02': d.wgs84ToGcj02, 'GCJ02>WGS84': d.gcj02ToWgs84, 'WGS84>BD09': d.wgs84ToBd09,
    'BD09>WGS84': d.bd09ToWgs84, 'GCJ02>BD09': d.gcj02ToBd09, 'BD09>GCJ02': d.bd09ToGcj02,
    'BD09MC>BD09': d.baiduMercatorToBd09
  };
  csv.split('\n').forEach(function (line) {
    var f = line.split(',');
    if (f.length !== 6 || line[0] === '#' || f[0] === 'from') return;
    var x = parseFloat(f[2]), y = parseFloat(f[3]), expected = [parseFloat(f[4]), parseFloat(f[5])];
    var kind = f[0] + '>' + f[1], result, error;
    if (kind === 'BD09>BD09MC') {
      result = d.bd09ToBaiduMercator(x, y);
      error = Math.hypot(result[0] - expected[0], result[1] - expected[1]);
    } else {
      result = convert[kind](x, y);
      error = metres(result, expected);
    }
    compared++;
    if (!(error < (kind === 'BD09MC>BD09' ? 0.3 : 0.15))) failures.push(line + ' -> ' + result + ' off ' + error);
  });
  return JSON.stringify({ compared: compared, failures: failures });
}))JS");
    const QString answer =
        evaluate(page(), script + u'(' + QString::fromUtf8(QJsonDocument(QJsonArray{csv}).toJson(QJsonDocument::Compact)).mid(1).chopped(1) + u')')
            .toString();
    const QJsonObject result = QJsonDocument::fromJson(answer.toUtf8()).object();
    EXPECT_GT(result["compared"].toInt(), 600);
    EXPECT_EQ(result["failures"].toArray(), QJsonArray()) << answer.left(2000).toStdString();
}

TEST_F(MapPageTilesTest, AFixLandsOnTheExpectedTileAndPixelOfEveryLayer) {
    load("bmap.html");
    const struct {
        const char* base;
        const char* kind;
        const char* layer;
    } bases[] = {
        {"baidu", "road", "baidu_road"},        {"baidu", "satellite", "baidu_satellite"},
        {"gaode", "road", "gaode_road"},        {"gaode", "satellite", "gaode_satellite"},
        {"tianditu", "road", "tianditu_vector"}, {"tianditu", "satellite", "tianditu_image"},
        {"osm", "road", "osm"},
    };
    const GeoPoint fixes[] = {{117.410639, 36.671211}, {121.473701, 31.230416}, {139.691706, 35.689487},
                              {-74.005973, 40.712775}};
    for (const auto& base : bases) {
        EXPECT_EQ(call("set_base_layer", {base.base, base.kind}), QStringLiteral("%1/%2").arg(base.base, base.kind));
        const auto layer = *tileLayer(QString::fromLatin1(base.layer));
        for (const GeoPoint fix : fixes) {
            for (int zoom : {12, 18}) {
                const auto expected = tiles::tilePosition(layer, fix, zoom);
                const QJsonObject at = QJsonDocument::fromJson(
                                           evaluate(page(), QStringLiteral("JSON.stringify(window.norvikTrack.tileOf(%1, %2, %3))")
                                                                .arg(fix.longitude, 0, 'f', 6)
                                                                .arg(fix.latitude, 0, 'f', 6)
                                                                .arg(zoom))
                                               .toString()
                                               .toUtf8())
                                           .object();
                const std::string what = std::string(base.layer) + " " + std::to_string(fix.longitude) + " z" +
                                         std::to_string(zoom);
                EXPECT_EQ(at["x"].toInteger(), expected.tile.x) << what;
                EXPECT_EQ(at["y"].toInteger(), expected.tile.y) << what;
                EXPECT_NEAR(at["pixelX"].toDouble(), expected.pixelX, 0.05) << what;
                EXPECT_NEAR(at["pixelY"].toDouble(), expected.pixelY, 0.05) << what;
            }
        }
    }
}

TEST_F(MapPageTilesTest, TheStartPinSitsOnItsPixelOfTheTileShown) {
    load("gdmap.html");
    for (const char* base : {"gaode", "baidu", "osm"}) {
        call("set_base_layer", {base, "road"});
        call("remove_overlay", {PageArgument::omitted()});
        call("set_start_point", {"117.410639", "36.671211"});
        const auto layer = *tileLayer(QString::fromLatin1(base) + (QString::fromLatin1(base) == "osm" ? "" : "_road"));
        const auto expected = tiles::tilePosition(layer, {117.410639, 36.671211}, 18);
        const QString source = QStringLiteral("norvik-tile:%1/18/%2/%3").arg(layer.name).arg(expected.tile.x).arg(expected.tile.y);
        ASSERT_TRUE(waitUntil(
            [&] {
                return evaluate(page(), QStringLiteral("(function(){var i=document.querySelector('img[src=\"%1\"]');"
                                                       "return !!i && i.complete && i.naturalWidth === 256;})()")
                                            .arg(source))
                    .toBool();
            },
            10000))
            << source.toStdString();
        // Where the pin's point is, inside the tile image as laid out on the screen.
        const QJsonObject offset =
            QJsonDocument::fromJson(
                evaluate(page(),
                         QStringLiteral("(function(){var r=document.querySelector('img[src=\"%1\"]').getBoundingClientRect();"
                                        "var m=document.getElementById('map').getBoundingClientRect();"
                                        "var p=window.norvikTrack.containerPointOfStart();"
                                        "return JSON.stringify({x:m.left+p.x-r.left,y:m.top+p.y-r.top});})()")
                             .arg(source))
                    .toString()
                    .toUtf8())
                .object();
        EXPECT_NEAR(offset["x"].toDouble(), expected.pixelX, 1.0) << base;
        EXPECT_NEAR(offset["y"].toDouble(), expected.pixelY, 1.0) << base;
    }
}

TEST_F(MapPageTilesTest, SwitchingLayersKeepsTheTrackInWgs84AndInSight) {
    load("gdmap.html");
    call("set_start_point", {"117.410639", "36.671211"});
    call("add_line", {"117.410639", "36.671211", "117.411639", "36.671711"});
    const QJsonArray points = snapshot()["points"].toArray();
    for (const auto& [base, crs] : {std::pair{"baidu", "BD-09"}, {"osm", "EPSG:3857"}, {"gaode", "GCJ-02"},
                                    {"tianditu", "EPSG:3857"}}) {
        call("set_base_layer", {base, "satellite"});
        const QJsonObject drawn = snapshot();
        EXPECT_EQ(drawn["crs"].toString(), crs);
        EXPECT_EQ(drawn["points"].toArray(), points) << base;
        EXPECT_TRUE(drawn["newestInSight"].toBool()) << base;
    }
    // 天地图 shows its annotation over the image; OpenStreetMap has no satellite kind.
    EXPECT_EQ(snapshot()["tileLayers"].toArray(), (QJsonArray{"tianditu_image", "tianditu_image_annotation"}));
    EXPECT_EQ(call("set_base_layer", {"osm", "satellite"}), "osm/road");
}

TEST_F(MapPageTilesTest, GridIsOffOverTilesAndOnWithoutABaseMap) {
    load("gdmap.html");
    call("set_start_point", {"117.410639", "36.671211"});
    settle();
    EXPECT_FALSE(snapshot()["grid"].toBool());
    EXPECT_EQ(snapshot()["gridLines"].toInt(), 0);
    call("set_base_layer", {"none", "road"});
    settle();
    EXPECT_TRUE(snapshot()["grid"].toBool());
    EXPECT_GT(snapshot()["gridLines"].toInt(), 0);
    call("set_base_layer", {"gaode", "road"});
    call("set_grid", {"1"});
    settle();
    EXPECT_GT(snapshot()["gridLines"].toInt(), 0);
}

TEST_F(MapPageTilesTest, HemisphereLettersGiveTheSignAndTheMarkerItsHeading) {
    load("gdmap.html");
    call("set_hemisphere", {"W", "S"});
    call("set_start_point", {"58.381559", "34.603684"});
    EXPECT_EQ(snapshot()["device"].toObject()["position"].toArray(), (QJsonArray{-58.381559, -34.603684}));
    EXPECT_TRUE(snapshot()["device"].toObject()["heading"].isNull());
    // Westwards: the longitude text grows, the position moves west.
    call("add_line", {"58.381559", "34.603684", "58.391559", "34.603684"});
    const QJsonObject device = snapshot()["device"].toObject();
    EXPECT_EQ(device["position"].toArray(), (QJsonArray{-58.391559, -34.603684}));
    EXPECT_NEAR(device["heading"].toDouble(), 270, 0.1);
    call("set_hemisphere", {"E", "N"});
    call("add_line", {"117.1", "36.1", "117.1", "36.2"});
    EXPECT_NEAR(snapshot()["device"].toObject()["heading"].toDouble(), 0, 0.1);
}

TEST_F(MapPageTilesTest, FollowTurnsOffWhenTheUserPansAndFitShowsTheTrack) {
    load("gdmap.html");
    call("set_start_point", {"117.410639", "36.671211"});
    call("add_line", {"117.410639", "36.671211", "117.411639", "36.671211"});
    EXPECT_TRUE(snapshot()["follow"].toBool());

    // A real drag with the mouse on the map.
    QWidget* surface = view.focusProxy();
    ASSERT_NE(surface, nullptr);
    const QPoint from(400, 400);
    QTest::mousePress(surface, Qt::LeftButton, {}, from);
    for (int step = 1; step <= 10; ++step) {
        QTest::mouseMove(surface, from + QPoint(step * 15, step * 5));
        QTest::qWait(10);
    }
    QTest::mouseRelease(surface, Qt::LeftButton, {}, from + QPoint(150, 50));
    ASSERT_TRUE(waitUntil([&] { return !snapshot()["follow"].toBool(); }));

    // Not following: the view stays where the user put it.
    call("add_line", {"117.411639", "36.671211", "117.43", "36.69"});
    EXPECT_FALSE(snapshot()["newestInSight"].toBool());
    call("set_follow", {"1"});
    EXPECT_TRUE(snapshot()["newestInSight"].toBool());

    call("add_line", {"117.43", "36.69", "117.50", "36.75"});
    EXPECT_EQ(call("fit_to_track", {}), "1");
    EXPECT_TRUE(snapshot()["trackInView"].toBool());
    EXPECT_FALSE(snapshot()["follow"].toBool());
    // A new track follows again.
    call("remove_overlay", {PageArgument::omitted()});
    EXPECT_EQ(call("fit_to_track", {}), "0");
    call("set_start_point", {"117.410639", "36.671211"});
    EXPECT_TRUE(snapshot()["follow"].toBool());
}

// The layer and the follow toggle the user chose come back on the next run
// of the same map; a pan is not a choice, and nothing else lands in the
// settings.
TEST_F(MapPageTilesTest, TheUsersLayerAndFollowChoiceAreKeptBetweenRuns) {
    QTemporaryDir config;
    services.userSettingsFile = config.filePath("norvik.conf");
    mapTiles.reset();
    mapTiles = std::make_unique<tiles::MapTiles>(services);
    mapTiles->attach(*view.page());

    load("gdmap.html");
    EXPECT_EQ(snapshot()["kind"].toString(), "road");
    // The user's clicks on the map's own controls.
    evaluate(page(), "Array.from(document.querySelectorAll('.kind-choice button'))"
                     ".find(function (b) { return b.textContent === '卫星'; }).click(); true");
    evaluate(page(), "document.querySelector('.follow-choice').click(); true");
    EXPECT_EQ(snapshot()["kind"].toString(), "satellite");
    EXPECT_FALSE(snapshot()["follow"].toBool());

    load("gdmap.html");
    ASSERT_TRUE(waitUntil([&] { return snapshot()["kind"].toString() == "satellite"; }));
    EXPECT_EQ(snapshot()["base"].toString(), "gaode");
    EXPECT_FALSE(snapshot()["follow"].toBool());
    call("set_start_point", {"117.410639", "36.671211"});
    EXPECT_FALSE(snapshot()["follow"].toBool());  // turned off by the user: a new track does not undo it

    // Another provider's map opens as the chooser said.
    load("bmap.html");
    QTest::qWait(200);
    EXPECT_EQ(snapshot()["base"].toString(), "baidu");
    EXPECT_EQ(snapshot()["kind"].toString(), "road");

    // What the page names is checked before it becomes a settings key.
    mapTiles->bridge().rememberView("../gaode", "osm", "road", true);
    mapTiles->bridge().rememberView("gaode", "osm/x", "road", true);
    EXPECT_EQ(mapTiles->bridge().rememberedView("gaode").value("kind").toString(), "satellite");
    EXPECT_TRUE(mapTiles->bridge().rememberedView("../gaode").isEmpty());
}

TEST_F(MapPageTilesTest, TheDownloadPanelEstimatesDownloadsAndCancels) {
    load("gdmap.html");
    call("set_base_layer", {"osm", "road"});
    call("set_start_point", {"117.410639", "36.671211"});
    settle();
    evaluate(page(), "document.querySelector('.download-open').click(); true");
    const QString estimateText = "document.querySelector('.download-estimate').textContent";
    ASSERT_TRUE(waitUntil([&] { return evaluate(page(), estimateText).toString().startsWith("共 "); }));

    // The page's numbers are the program's estimate for the view.
    const QJsonArray area = QJsonDocument::fromJson(
                                evaluate(page(), "JSON.stringify(window.norvikTrack.viewArea())")
                                    .toString()
                                    .toUtf8())
                                .array();
    tiles::AreaRequest request;
    request.layers = {*tileLayer("osm")};
    request.southWest = {area[0].toDouble(), area[1].toDouble()};
    request.northEast = {area[2].toDouble(), area[3].toDouble()};
    request.fromZoom = 18;
    request.toZoom = 19;
    const auto expected =
        mapTiles->store().sync([&](tiles::TileCache& cache) { return tiles::estimateArea(request, cache); });
    EXPECT_TRUE(evaluate(page(), estimateText).toString().startsWith(QStringLiteral("共 %1 张瓦片").arg(expected.tiles)))
        << evaluate(page(), estimateText).toString().toStdString();

    evaluate(page(), "document.querySelector('.download-start').click(); true");
    const QString status = "document.querySelector('.download-status').textContent";
    ASSERT_TRUE(waitUntil([&] { return evaluate(page(), status).toString().startsWith("下载完成"); }, 20000))
        << evaluate(page(), status).toString().toStdString();
    EXPECT_TRUE(waitUntil([&] { return evaluate(page(), estimateText).toString().contains("需下载 0 张"); }))
        << evaluate(page(), estimateText).toString().toStdString();
    EXPECT_EQ(text(".download-status"), QStringLiteral("下载完成：已下载 %1 张").arg(expected.missing));
    EXPECT_FALSE(shown(".download-retry"));

    // A wider span of zoom levels, cancelled on the way.
    server.hold = true;
    evaluate(page(), "var s=document.querySelector('.zoom-from'); s.value=s.options[0].value;"
                     " s.dispatchEvent(new Event('change')); true");
    ASSERT_TRUE(waitUntil([&] { return !evaluate(page(), "document.querySelector('.download-start').disabled").toBool(); }));
    evaluate(page(), "document.querySelector('.download-start').click(); true");
    ASSERT_TRUE(waitUntil([&] { return server.openRequests() > 0; }));
    evaluate(page(), "document.querySelector('.download-cancel').click(); true");
    server.release();
    ASSERT_TRUE(waitUntil([&] { return evaluate(page(), status).toString().startsWith("已取消"); }))
        << evaluate(page(), status).toString().toStdString();
}

// Offline, the map says why it is grey and what to do; when the provider
// is back, its tiles come in by themselves and the notice goes.
TEST_F(MapPageTilesTest, TheMapSaysWhyItIsGreyUntilTilesComeBack) {
    load("gdmap.html");
    evaluate(page(), "window.NORVIK_TILE_RETRY_MS = 300; true");
    const quint16 port = server.port();
    server.stop();
    call("set_base_layer", {"osm", "road"});
    call("set_start_point", {"117.410639", "36.671211"});
    ASSERT_TRUE(waitUntil([&] { return shown(".norvik-map-notice"); }, 10000));
    EXPECT_EQ(text(".norvik-map-notice .notice-title"), QStringLiteral("底图离线：此区域未缓存，可用离线下载"));
    EXPECT_EQ(text(".norvik-map-notice .notice-reason"), QStringLiteral("原因：拒绝连接"));
    EXPECT_GT(tilesShown().second, 0);
    EXPECT_EQ(tilesShown().first, 0);

    ASSERT_TRUE(server.start(port));
    ASSERT_TRUE(waitUntil([&] { return !shown(".norvik-map-notice"); }, 10000));
    ASSERT_TRUE(waitUntil([&] { return tilesShown().second == 0 && tilesShown().first > 0; }, 10000));
}

TEST_F(MapPageTilesTest, WithoutABaseMapTheMapLooksDifferentAndSaysSo) {
    load("gdmap.html");
    server.stop();
    const QString background = "getComputedStyle(document.getElementById('map')).backgroundColor";
    const QString withTiles = evaluate(page(), background).toString();
    EXPECT_FALSE(shown(".norvik-no-base-label"));
    call("set_base_layer", {"none", "road"});
    call("set_start_point", {"117.410639", "36.671211"});
    settle();
    EXPECT_TRUE(shown(".norvik-no-base-label"));
    EXPECT_EQ(text(".norvik-no-base-label"), QStringLiteral("无底图"));
    EXPECT_NE(evaluate(page(), background).toString(), withTiles);
    QTest::qWait(300);
    EXPECT_FALSE(shown(".norvik-map-notice"));  // nothing is missing where nothing is asked for
    EXPECT_EQ(tilesShown(), std::make_pair(0, 0));
}

// 天地图 without a key: its tiles say why, and it is not offered for download.
TEST_F(MapPageTilesTest, ALayerWithoutItsKeySaysSoAndIsNotOfferedForDownload) {
    mapTiles->applySettings(server.settings());
    load("gdmap.html");
    call("set_base_layer", {"tianditu", "road"});
    call("set_start_point", {"117.410639", "36.671211"});
    ASSERT_TRUE(waitUntil([&] { return shown(".norvik-map-notice"); }, 10000));
    EXPECT_EQ(text(".norvik-map-notice .notice-title"), QStringLiteral("天地图需要密钥：请在「设置…」中填写天地图密钥"));
    click(".download-open");
    ASSERT_TRUE(waitUntil([&] { return text(".download-estimate").startsWith("天地图需要密钥"); }))
        << text(".download-estimate").toStdString();
    EXPECT_TRUE(evaluate(page(), "document.querySelector('.download-start').disabled").toBool());
    EXPECT_TRUE(server.requests.filter("/tianditu").isEmpty());

    // A key given in the settings applies at once: the panel offers the download.
    mapTiles->applySettings(server.settings(QStringLiteral("key")));
    ASSERT_TRUE(waitUntil([&] { return text(".download-estimate").startsWith("共 "); }))
        << text(".download-estimate").toStdString() << " / " << text(".download-cache").toStdString();
    EXPECT_FALSE(evaluate(page(), "document.querySelector('.download-start').disabled").toBool());
}

// 离线下载 against a provider that refuses: what came, what failed and why,
// the bar showing failure as failure, and a retry once the provider is back.
TEST_F(MapPageTilesTest, TheDownloadReportTellsTheTruthAndRetriesTheFailed) {
    load("gdmap.html");
    call("set_base_layer", {"osm", "road"});
    call("set_start_point", {"117.410639", "36.671211"});
    settle();
    const quint16 port = server.port();
    server.stop();
    click(".download-open");
    ASSERT_TRUE(waitUntil([&] { return text(".download-estimate").startsWith("共 "); }));
    const int missing = text(".download-estimate").section(QStringLiteral("需下载 "), 1).section(u' ', 0, 0).toInt();
    ASSERT_GT(missing, 0);
    click(".download-start");
    ASSERT_TRUE(waitUntil([&] { return text(".download-status").startsWith("下载结束"); }, 20000))
        << text(".download-status").toStdString();
    EXPECT_EQ(text(".download-status"), QStringLiteral("下载结束：已下载 0 张，失败 %1 张：拒绝连接").arg(missing));
    const QString width = "document.querySelector('.download-bar %1').getBoundingClientRect().width";
    EXPECT_EQ(evaluate(page(), width.arg(".bar-fetched")).toDouble(), 0);
    EXPECT_GT(evaluate(page(), width.arg(".bar-failed")).toDouble(), 100);
    EXPECT_EQ(evaluate(page(), "getComputedStyle(document.querySelector('.bar-failed')).backgroundColor").toString(),
              "rgb(214, 51, 108)");
    ASSERT_TRUE(shown(".download-retry"));
    EXPECT_EQ(text(".download-retry"), QStringLiteral("重试失败的 %1 张").arg(missing));

    ASSERT_TRUE(server.start(port));
    QTest::qWait(300);  // the provider's pause is over
    const qsizetype asked = server.requests.size();
    click(".download-retry");
    ASSERT_TRUE(waitUntil([&] { return text(".download-status").startsWith("下载完成"); }, 20000))
        << text(".download-status").toStdString();
    EXPECT_EQ(text(".download-status"), QStringLiteral("下载完成：已下载 %1 张").arg(missing));
    EXPECT_EQ(evaluate(page(), width.arg(".bar-failed")).toDouble(), 0);
    EXPECT_FALSE(shown(".download-retry"));
    EXPECT_EQ(server.requests.size() - asked, missing);
}

// The whole cap from a refusing provider, as the page reports it.
TEST_F(MapPageTilesTest, ATwentyThousandTileDownloadFromARefusingProviderEndsWithTheCount) {
    load("gdmap.html");
    call("set_base_layer", {"osm", "road"});
    server.stop();
    click(".download-open");
    // 200 × 100 tiles at zoom 16, named by the centres of their corner tiles.
    const auto centre = [](double x, double y) {
        const double side = 65536;
        return std::pair{(x + 0.5) / side * 360 - 180,
                         std::atan(std::sinh(M_PI * (1 - 2 * (y + 0.5) / side))) * 180 / M_PI};
    };
    const auto [west, south] = centre(53800, 25099);
    const auto [east, north] = centre(53999, 25000);
    evaluate(page(), QStringLiteral("window.norvikTiles.startDownload(['osm'], %1, %2, %3, %4, 16, 16, "
                                    "function (started) { window.__started = started; }); true")
                         .arg(west, 0, 'f', 9)
                         .arg(south, 0, 'f', 9)
                         .arg(east, 0, 'f', 9)
                         .arg(north, 0, 'f', 9));
    ASSERT_TRUE(waitUntil([&] { return text(".download-status").startsWith("下载结束"); }, 60000))
        << text(".download-status").toStdString();
    EXPECT_TRUE(evaluate(page(), "window.__started").toBool());
    EXPECT_EQ(text(".download-status"), QStringLiteral("下载结束：已下载 0 张，失败 20000 张：拒绝连接"));
    EXPECT_EQ(text(".download-retry"), QStringLiteral("重试失败的 20000 张"));
    EXPECT_EQ(call("showInfo", {"still here"}), "showInfo: still here");
}

long residentKilobytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// A provider whose tiles never end: each is cut off at the size limit, and
// the program keeps its memory.
TEST_F(MapPageTilesTest, AnEndlessBodyCostsNoMemory) {
    server.misbehaviour = LocalTileServer::Misbehaviour::EndlessBody;
    load("gdmap.html");
    evaluate(page(), "window.NORVIK_TILE_RETRY_MS = 200; true");
    call("set_base_layer", {"osm", "road"});
    call("set_start_point", {"117.410639", "36.671211"});
    ASSERT_TRUE(waitUntil([&] { return server.bodyBytesSent() > 8 * 1024 * 1024; }, 20000));
    const long before = residentKilobytes();
    ASSERT_GT(before, 0);
    ASSERT_TRUE(waitUntil([&] { return server.bodyBytesSent() > 200LL * 1024 * 1024; }, 60000))
        << server.bodyBytesSent();
    const long after = residentKilobytes();
    RecordProperty("resident_kb_before", std::to_string(before));
    RecordProperty("resident_kb_after", std::to_string(after));
    RecordProperty("body_bytes_sent", std::to_string(server.bodyBytesSent()));
    EXPECT_LT(after - before, 100 * 1024) << before << " kB before, " << after << " kB after";
    EXPECT_EQ(tilesShown().first, 0);
    // Cut off at the size limit, or at the deadline on a machine too slow to read that much in time.
    const tiles::TileFailure why = mapTiles->handler().lastFailure("osm");
    EXPECT_TRUE(why == tiles::TileFailure::TooLarge || why == tiles::TileFailure::Timeout)
        << tiles::tileFailureCode(why).toStdString();
    ASSERT_TRUE(waitUntil([&] { return shown(".norvik-map-notice"); }));
    EXPECT_EQ(text(".norvik-map-notice .notice-reason"), QStringLiteral("原因：") + tiles::tileFailureText(why));
}

// What the cache has to say reaches the user once, on the map.
TEST_F(MapPageTilesTest, ADamagedCacheFileIsReportedOnTheMap) {
    mapTiles.reset();
    QFile damaged(cacheFolder.filePath("osm.mbtiles"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write(QByteArray("not a database at all\n").repeated(500));
    damaged.close();
    mapTiles = std::make_unique<tiles::MapTiles>(services, pacing());
    mapTiles->attach(*view.page());
    load("gdmap.html");
    call("set_base_layer", {"osm", "road"});
    call("set_start_point", {"117.410639", "36.671211"});
    ASSERT_TRUE(waitUntil([&] { return shown(".norvik-message"); }, 10000));
    EXPECT_TRUE(text(".norvik-message").contains("osm.mbtiles 已损坏")) << text(".norvik-message").toStdString();
    EXPECT_EQ(evaluate(page(), "document.querySelectorAll('.norvik-message').length").toInt(), 1);
    EXPECT_EQ(QDir(cacheFolder.path()).entryList({"osm.mbtiles.damaged-*"}).size(), 1);
    ASSERT_TRUE(waitUntil([&] { return tilesShown().first > 0; }, 10000));
}

// Panning while the provider is slow: the tiles of views the map has left
// are not fetched, and the view the user stopped at comes first.
TEST_F(MapPageTilesTest, PanningFetchesOnlyTheViewsStillShown) {
    load("gdmap.html");
    call("set_base_layer", {"osm", "road"});
    call("set_start_point", {"117.410639", "36.671211"});
    settle();
    ASSERT_TRUE(waitUntil([&] { return tilesShown().first > 0; }, 10000));
    server.hold = true;
    const qsizetype before = server.requests.size();
    for (int pan = 0; pan < 12; ++pan) {
        evaluate(page(), "window.norvikLeafletMap.panBy([2000, 0], {animate: false}); true");
        QTest::qWait(300);
    }
    // The provider answers again: what is left to fetch is the last view.
    server.release();
    ASSERT_TRUE(waitUntil([&] { return tilesShown().first > 0 && tilesShown().second == 0 &&
                                       evaluate(page(), "document.querySelectorAll('.leaflet-tile-pane img:not(.leaflet-tile-loaded)').length").toInt() == 0; },
                          20000));
    const qsizetype asked = server.requests.size() - before;
    EXPECT_GT(mapTiles->fetcher().dropped(), 0);
    // Twelve views of about a dozen tiles each were asked for; four slots
    // took the first ones, the last view came, the rest were dropped.
    EXPECT_LT(asked, 60) << asked;
}

}  // namespace
}  // namespace norvik::testing
