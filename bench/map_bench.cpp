// Page calls on the real map page, offscreen: the round trip of one call
// against a bare runJavaScript round trip, a 100,000-segment track drawn
// through add_line against the same number of bare round trips, a replay's
// whole 100,000-row track against one plain Leaflet polyline, a replay's
// segments at ×1 against its promised pace, the live track's calls over
// provider tiles against the same calls without tiles, and the longest hold
// of the window's thread by 离线下载 over a 20,000-tile cache.

#include <QApplication>
#include <QTemporaryDir>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "local_tile_server.h"
#include "stall_monitor.h"
#include "map/map_rendering.h"
#include "map/tiles/map_tiles.h"
#include "map/tiles/tile_cache.h"
#include "map/replay_log.h"
#include "map/tiles/tile_scheme.h"
#include "map/history_replay.h"
#include "platform/dialogs.h"
#include "map/web_map_page.h"
#include "platform/services.h"

namespace {

using norvik::PageArgument;
using norvik::PageCallResult;
using norvik::WebMapPage;

constexpr int kTrackSegments = 100000;
// Calls kept on their way at once while drawing the track, as a busy live
// track or the batch test would.
constexpr int kCallsInFlight = 256;

bool waitFor(const std::function<bool()>& predicate, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!predicate()) QThread::usleep(50);
    }
    return true;
}

struct MapUnderTest {
    QWebEngineView view;
    std::unique_ptr<WebMapPage> mapPage;

    bool load() {
        view.resize(800, 600);
        view.show();
        if (!mapPage) mapPage = std::make_unique<WebMapPage>(view.page());
        std::optional<bool> loaded;
        const auto connection =
            QObject::connect(view.page(), &QWebEnginePage::loadFinished, [&loaded](bool ok) { loaded = ok; });
        view.setUrl(QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + "/bmap.html"));
        waitFor([&] { return loaded.has_value(); }, 30000);
        QObject::disconnect(connection);
        // The grid alone, as these measurements have always been made; the
        // tiles have a benchmark of their own.
        if (loaded.value_or(false)) evaluate("window.set_base_layer('none', 'road'); true");
        return loaded.value_or(false);
    }

    QVariant evaluate(const QString& script) {
        std::optional<QVariant> value;
        view.page()->runJavaScript(script, QWebEngineScript::MainWorld, [&](const QVariant& v) { value = v; });
        waitFor([&] { return value.has_value(); }, 30000);
        return value.value_or(QVariant());
    }
};

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

double elapsedMs(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e6; }

long rendererRssKb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (pid <= 0 || !status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

void BM_PageCallRoundTrip(benchmark::State& state) {
    MapUnderTest map;
    if (!map.load()) {
        state.SkipWithError("bmap.html did not load");
        return;
    }
    std::vector<double> callMs;
    std::vector<double> bareMs;
    QEventLoop loop;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        bool ok = false;
        map.mapPage->call("showInfo", {"round trip"}, [&](const PageCallResult& result) {
            ok = result.ok;
            loop.quit();
        });
        loop.exec();
        const double ms = elapsedMs(timer);
        state.SetIterationTime(ms / 1000.0);
        callMs.push_back(ms);
        if (!ok) {
            state.SkipWithError("showInfo failed");
            return;
        }

        timer.restart();
        map.view.page()->runJavaScript("0", QWebEngineScript::MainWorld, [&](const QVariant&) { loop.quit(); });
        loop.exec();
        bareMs.push_back(elapsedMs(timer));
    }
    state.counters["median_ms"] = percentile(callMs, 0.5);
    state.counters["p99_ms"] = percentile(callMs, 0.99);
    state.counters["bare_median_ms"] = percentile(bareMs, 0.5);
    state.counters["bare_p99_ms"] = percentile(bareMs, 0.99);
    state.counters["median_vs_bare"] = percentile(callMs, 0.5) / std::max(percentile(bareMs, 0.5), 1e-9);
}
BENCHMARK(BM_PageCallRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

// Paints twice more and waits, so what was drawn is on screen.
bool waitForPaint(MapUnderTest& map) {
    map.evaluate(
        "window.painted = false; requestAnimationFrame(function () {"
        " requestAnimationFrame(function () { window.painted = true; }); }); true");
    return waitFor([&] { return map.evaluate("window.painted").toBool(); }, 30000);
}

// A survey in lanes: 400 steps of about 4.5 m along each lane, lanes 11 m
// apart, so the view keeps following the newest point across a 2 km square.
QList<PageArgument> trackSegment(int index) {
    constexpr int kStepsPerLane = 400;
    auto point = [](int step) {
        const int lane = step / kStepsPerLane;
        const int along = step % kStepsPerLane;
        const int position = lane % 2 == 0 ? along : kStepsPerLane - 1 - along;
        return std::pair{QString::number(117.39 + position * 0.00005, 'f', 6),
                         QString::number(36.65 + lane * 0.0001, 'f', 6)};
    };
    const auto [jd1, wd1] = point(index);
    const auto [jd2, wd2] = point(index + 1);
    return {jd1, wd1, jd2, wd2};
}

// Runs `count` calls made by `issue`, keeping kCallsInFlight on their way.
bool pipeline(int count, const std::function<void(int, std::function<void(bool)>)>& issue, int timeoutMs) {
    struct Progress {
        int answered = 0;
        int failed = 0;
    };
    // Answers that come after a timeout still find their counters.
    auto progress = std::make_shared<Progress>();
    auto onAnswer = [progress](bool ok) {
        ++progress->answered;
        if (!ok) ++progress->failed;
    };
    QElapsedTimer timer;
    timer.start();
    int issued = 0;
    while (progress->answered < count) {
        while (issued < count && issued - progress->answered < kCallsInFlight) issue(issued++, onAnswer);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (timer.elapsed() > timeoutMs && progress->answered < count) return false;
    }
    return progress->failed == 0;
}

void BM_Draw100kSegments(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        MapUnderTest map;
        if (!map.load()) {
            state.SkipWithError("bmap.html did not load");
            return;
        }
        QElapsedTimer bare;
        bare.start();
        const bool bareOk = pipeline(
            kTrackSegments,
            [&](int, std::function<void(bool)> answer) {
                map.view.page()->runJavaScript("0", QWebEngineScript::MainWorld,
                                               [answer](const QVariant&) { answer(true); });
            },
            600000);
        const double bareMs = elapsedMs(bare);
        if (!bareOk) {
            state.SkipWithError("bare round trips did not finish");
            return;
        }
        map.mapPage->call("set_start_point", trackSegment(0).mid(0, 2), {});
        state.ResumeTiming();

        QElapsedTimer drawing;
        drawing.start();
        const bool drawn = pipeline(
            kTrackSegments,
            [&](int index, std::function<void(bool)> answer) {
                map.mapPage->call("add_line", trackSegment(index),
                                  [answer](const PageCallResult& result) { answer(result.ok); });
            },
            600000);
        // Until the canvas has been painted once more, the track is not on screen.
        map.evaluate(
            "window.painted = false; requestAnimationFrame(function () {"
            " requestAnimationFrame(function () { window.painted = true; }); }); true");
        const bool painted = waitFor([&] { return map.evaluate("window.painted").toBool(); }, 10000);
        const double drawMs = elapsedMs(drawing);

        state.PauseTiming();
        if (!drawn) {
            state.SkipWithError("add_line failed or did not finish");
            return;
        }
        const int segments = map.evaluate("window.norvikTrack.snapshot().segments").toInt();
        const int polylines = map.evaluate("window.norvikTrack.snapshot().polylines").toInt();
        if (segments != kTrackSegments) {
            state.SkipWithError("the page holds fewer segments than were drawn");
            return;
        }
        state.counters["draw_ms"] = drawMs;
        state.counters["us_per_segment"] = drawMs * 1000.0 / kTrackSegments;
        state.counters["bare_round_trips_ms"] = bareMs;
        state.counters["draw_vs_bare"] = drawMs / std::max(bareMs, 1e-9);
        state.counters["polylines"] = polylines;
        state.counters["painted"] = painted ? 1 : 0;
        state.counters["renderer_rss_mb"] =
            static_cast<double>(rendererRssKb(map.view.page()->renderProcessPid())) / 1024.0;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Draw100kSegments)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A replay's "全部": a 100,000-row log drawn at once through
// add_replay_points, a chunk of points a call, then fitted, against one plain
// Leaflet polyline of the same points made in the page from the same JSON
// text, on a fresh page of its own. Both end when the result is painted.
void BM_WholeReplay100k(benchmark::State& state) {
    constexpr double kLimitMs = 2000;
    constexpr int kRows = 100000;
    norvik::Track points;
    points.reserve(kRows);
    for (int index = 0; index < kRows; ++index) {
        const QList<PageArgument> segment = trackSegment(index);
        norvik::Fix point;
        point.longitudeText = segment[0].text;
        point.latitudeText = segment[1].text;
        points.append(std::move(point));
    }
    const QString allPoints = norvik::replayPointsJson(points, 0, points.size());
    for (auto _ : state) {
        state.PauseTiming();
        MapUnderTest replayMap;
        MapUnderTest plainMap;
        if (!replayMap.load() || !plainMap.load()) {
            state.SkipWithError("bmap.html did not load");
            return;
        }
        state.ResumeTiming();

        QElapsedTimer timer;
        timer.start();
        const int chunk = static_cast<int>(norvik::HistoryReplay::kPointsPerCall);
        const int calls = (kRows - 1 + chunk - 1) / chunk;
        bool ok = pipeline(
            calls + 2,
            [&](int call, std::function<void(bool)> answer) {
                auto done = [answer](const PageCallResult& result) { answer(result.ok); };
                if (call == 0) {
                    replayMap.mapPage->call("set_replay_start", {points[0].longitudeText, points[0].latitudeText}, done);
                } else if (call <= calls) {
                    const size_t from = 1 + static_cast<size_t>(call - 1) * chunk;
                    replayMap.mapPage->call("add_replay_points", {norvik::replayPointsJson(points, from, chunk)}, done);
                } else {
                    replayMap.mapPage->call("fit_to_track", {"replay"}, done);
                }
            },
            120000);
        const bool replayPainted = waitForPaint(replayMap);
        const double replayMs = elapsedMs(timer);

        // A plain Leaflet map over the page, canvas-drawn as ours is.
        plainMap.evaluate(
            "var plain = document.createElement('div'); plain.style.cssText = 'position:absolute;inset:0;z-index:9999';"
            " document.body.appendChild(plain); window.plainMap = L.map(plain, { preferCanvas: true }).setView([36.65,"
            " 117.39], 15); true");
        timer.restart();
        const QVariant plainDrawn = plainMap.evaluate(
            "(function (text) { var line = L.polyline(JSON.parse(text).map(function (p) {"
            " return [parseFloat(p[1]), parseFloat(p[0])]; }), { color: '#6a3d9a', weight: 3 }).addTo(window.plainMap);"
            " window.plainMap.fitBounds(line.getBounds(), { animate: false }); return line.getLatLngs().length; })(" +
            QString::fromUtf8(QJsonDocument(QJsonArray{allPoints}).toJson(QJsonDocument::Compact)).mid(1).chopped(1) +
            ")");
        const bool plainPainted = waitForPaint(plainMap);
        const double plainMs = elapsedMs(timer);

        state.PauseTiming();
        const int drawn = replayMap.evaluate("window.norvikReplay.snapshot().points").toInt();
        if (!ok || drawn != kRows || plainDrawn.toInt() != kRows) {
            state.SkipWithError("the replay or the plain polyline did not draw every point");
            return;
        }
        state.counters["replay_ms"] = replayMs;
        state.counters["plain_polyline_ms"] = plainMs;
        state.counters["replay_vs_plain"] = replayMs / std::max(plainMs, 1e-9);
        state.counters["limit_ms"] = kLimitMs;
        state.counters["within_limit"] = replayMs <= kLimitMs ? 1 : 0;
        state.counters["painted"] = replayPainted && plainPainted ? 1 : 0;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WholeReplay100k)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Answers the replay's file dialog with one file and keeps its messages.
class ReplayDialogs final : public norvik::Dialogs {
public:
    explicit ReplayDialogs(QString fileName) : fileName_(std::move(fileName)) {}
    void message(QWidget*, const QString& text) override { messages << text; }
    void error(QWidget*, const QString& text) override { messages << text; }
    void notice(QWidget*, const QString& text, bool, std::function<void()> closed) override {
        messages << text;
        if (closed) closed();
    }
    bool question(QWidget*, const QString&, const QString&) override { return false; }
    QString openFileName(QWidget*, const QString&, const QString&) override { return fileName_; }
    QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QStringList messages;

private:
    QString fileName_;
};

// A replay at ×1 on the real page: the segments drawn in a window of time
// against the segments its pace promises (one a step), paced by the replay's
// own timer as the window runs it.
void BM_ReplayPaceAtNormalSpeed(benchmark::State& state) {
    constexpr int kWindowMs = 3000;
    QTemporaryDir folder;
    QFile log(folder.filePath("pace.csv"));
    if (!log.open(QIODevice::WriteOnly)) {
        state.SkipWithError("no log file");
        return;
    }
    log.write("h\r\n");
    for (int row = 0; row < 1000; ++row) {
        const QList<PageArgument> segment = trackSegment(row);
        log.write(("t," + segment[1].text + ",N," + segment[0].text + ",E\r\n").toLatin1());
    }
    log.close();
    ReplayDialogs dialogs(log.fileName());
    norvik::Services services;
    services.dialogs = &dialogs;
    for (auto _ : state) {
        MapUnderTest map;
        if (!map.load()) {
            state.SkipWithError("bmap.html did not load");
            return;
        }
        QPointer<norvik::HistoryReplay> replay = norvik::HistoryReplay::start(nullptr, services, *map.mapPage);
        // The start pin and the first segment come at once; the pace counts from there.
        if (!waitFor([&] { return replay && replay->drawn() >= 2; }, 30000)) {
            state.SkipWithError("the replay did not start");
            return;
        }
        const size_t startedAt = replay->drawn();
        QElapsedTimer timer;
        timer.start();
        waitFor([&] { return timer.elapsed() >= kWindowMs; }, kWindowMs + 1000);
        const double elapsed = elapsedMs(timer);
        const double drawn = static_cast<double>(replay->drawn() - startedAt);
        replay->stop();
        const double promised = elapsed / services.intervals.replayStepMs;
        state.counters["segments_drawn"] = drawn;
        state.counters["segments_promised"] = promised;
        state.counters["drawn_vs_promised"] = drawn / std::max(promised, 1e-9);
    }
}
BENCHMARK(BM_ReplayPaceAtNormalSpeed)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The live track's add_line calls while the view follows the boat across a
// map of provider tiles (fetched from a local provider on its own thread, then
// kept in the cache) against the same calls on the same page without a base
// map. Both maps are shown and take turns call by call, so the machine's
// moods fall on both alike.
void BM_LiveTrackOverTiles(benchmark::State& state) {
    constexpr double kLimit = 1.2;
    QThread serverThread;
    serverThread.start();
    auto* server = new norvik::testing::LocalTileServer;
    server->countOnly = true;
    server->moveToThread(&serverThread);
    bool listening = false;
    QMetaObject::invokeMethod(server, [&] { listening = server->start(); }, Qt::BlockingQueuedConnection);
    auto stopServer = [&] {
        QMetaObject::invokeMethod(server, [server] { delete server; }, Qt::BlockingQueuedConnection);
        serverThread.quit();
        serverThread.wait();
    };
    if (!listening) {
        stopServer();
        state.SkipWithError("the local tile provider did not start");
        return;
    }
    QTemporaryDir cacheFolder;
    norvik::Services services;
    services.settings.tiles = server->settings(QStringLiteral("key"));
    services.settings.tiles.cache_dir = cacheFolder.path();
    services.appDir = cacheFolder.path();
    norvik::tiles::TileFetcher::Pacing pacing;
    pacing.intervalMs = 1;
    norvik::tiles::MapTiles tiles(services, pacing);

    MapUnderTest bare;
    MapUnderTest tiled;
    tiles.attach(*tiled.view.page());
    tiled.view.move(0, 0);
    bare.view.move(820, 0);
    if (!bare.load() || !tiled.load()) {
        stopServer();
        state.SkipWithError("the map page did not load");
        return;
    }
    bool ok = true;
    auto callAndWait = [&](MapUnderTest& map, const QString& function, const QList<PageArgument>& arguments) {
        QEventLoop loop;
        bool answered = false;
        map.mapPage->call(function, arguments, [&](const PageCallResult& result) {
            ok = ok && result.ok;
            answered = true;
            loop.quit();
        });
        if (!answered) loop.exec();
    };
    callAndWait(bare, "set_base_layer", {"none", "road"});
    callAndWait(bare, "set_grid", {"0"});
    callAndWait(tiled, "set_base_layer", {"gaode", "road"});
    for (MapUnderTest* map : {&bare, &tiled}) callAndWait(*map, "set_start_point", trackSegment(0).mid(0, 2));

    std::vector<double> bareMs;
    std::vector<double> tiledMs;
    int index = 0;
    for (auto _ : state) {
        const QList<PageArgument> segment = trackSegment(index++);
        QElapsedTimer timer;
        timer.start();
        callAndWait(bare, "add_line", segment);
        bareMs.push_back(elapsedMs(timer));
        timer.restart();
        callAndWait(tiled, "add_line", segment);
        const double ms = elapsedMs(timer);
        tiledMs.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    const int served = tiles.handler().served();
    stopServer();
    if (!ok) {
        state.SkipWithError("add_line failed");
        return;
    }
    const double ratio = percentile(tiledMs, 0.99) / std::max(percentile(bareMs, 0.99), 1e-9);
    state.counters["tiled_p99_ms"] = percentile(tiledMs, 0.99);
    state.counters["bare_p99_ms"] = percentile(bareMs, 0.99);
    state.counters["tiled_median_ms"] = percentile(tiledMs, 0.5);
    state.counters["bare_median_ms"] = percentile(bareMs, 0.5);
    state.counters["tiles_served"] = served;
    state.counters["p99_vs_bare"] = ratio;
    state.counters["limit"] = kLimit;
    state.counters["within_limit"] = ratio <= kLimit ? 1 : 0;
}
BENCHMARK(BM_LiveTrackOverTiles)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000);

// The longest the window's thread is held while 离线下载 is opened and its
// zoom levels changed over a cache of 20,000 tiles, beside the same over an
// empty cache; and how long making the tiles (opening the cache) holds it.
// Goal: under 50 ms.
constexpr int kCachedTiles = 20000;

// 20,000 OpenStreetMap tiles of zoom 18 around the bench's track, written as
// the program writes them, in one transaction.
bool fillCache(const QString& folder) {
    const auto osm = *norvik::tiles::tileLayer(QStringLiteral("osm"));
    {
        norvik::tiles::TileCache cache(folder, qint64{1} << 32);
        QByteArray tile("\x89PNG\r\n\x1a\n");
        tile.append(QByteArray(600, 'c'));
        if (cache.write(osm, {18, 0, 0}, tile) != norvik::tiles::TileFailure::None) return false;
    }
    const auto centre = norvik::tiles::tilePosition(osm, {117.40, 36.655}, 18).tile;
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-fill"));
        db.setDatabaseName(folder + QStringLiteral("/osm.mbtiles"));
        if (db.open() && db.transaction()) {
            QSqlQuery insert(db);
            insert.prepare(QStringLiteral("INSERT OR REPLACE INTO tiles VALUES (18, ?, ?, ?)"));
            QByteArray tile("\x89PNG\r\n\x1a\n");
            tile.append(QByteArray(600, 'b'));
            ok = true;
            for (int i = 0; i < kCachedTiles && ok; ++i) {
                insert.addBindValue(centre.x - 100 + i % 200);
                insert.addBindValue((qint64{1} << 18) - 1 - (centre.y - 50 + i / 200));
                insert.addBindValue(tile);
                ok = insert.exec();
            }
            ok = ok && db.commit();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-fill"));
    return ok;
}

void BM_OfflineDownloadStall(benchmark::State& state) {
    constexpr double kLimitMs = 50;
    QTemporaryDir fullFolder;
    QTemporaryDir emptyFolder;
    if (!fillCache(fullFolder.path())) {
        state.SkipWithError("the cache could not be filled");
        return;
    }
    QThread serverThread;
    serverThread.start();
    auto* server = new norvik::testing::LocalTileServer;
    server->countOnly = true;
    server->moveToThread(&serverThread);
    bool listening = false;
    QMetaObject::invokeMethod(server, [&] { listening = server->start(); }, Qt::BlockingQueuedConnection);
    auto stopServer = [&] {
        QMetaObject::invokeMethod(server, [server] { delete server; }, Qt::BlockingQueuedConnection);
        serverThread.quit();
        serverThread.wait();
    };

    // One run over a cache folder: {opening, panel}, the stalls in ms.
    auto measure = [&](const QString& folder) -> std::pair<double, double> {
        norvik::Services services;
        services.settings.tiles = server->settings(QStringLiteral("key"));
        services.settings.tiles.cache_dir = folder;
        services.appDir = folder;
        norvik::tiles::TileFetcher::Pacing pacing;
        pacing.intervalMs = 1;
        QElapsedTimer opening;
        opening.start();
        auto tiles = std::make_unique<norvik::tiles::MapTiles>(services, pacing);
        const double openingMs = static_cast<double>(opening.nsecsElapsed()) / 1e6;
        StallMonitor monitor;
        MapUnderTest map;
        tiles->attach(*map.view.page());
        if (!map.load()) return {-1, -1};
        map.evaluate("window.set_base_layer('osm', 'road'); window.set_start_point('117.400000', '36.655000');"
                     " window.norvikLeafletMap.setZoom(16, {animate: false}); true");
        waitFor([&] { return tiles->handler().served() > 4; }, 30000);
        const QString estimate = "document.querySelector('.download-estimate') ? "
                                 "document.querySelector('.download-estimate').textContent : ''";
        monitor.start();
        map.evaluate("document.querySelector('.download-open').click(); true");
        bool answered = waitFor([&] { return map.evaluate(estimate).toString().startsWith(QStringLiteral("共 ")); }, 30000);
        const QString options = "document.querySelector('.zoom-from').options.length";
        const int levels = map.evaluate(options).toInt();
        for (int level = 0; level < levels && answered; ++level) {
            map.evaluate(QStringLiteral("var s = document.querySelector('.zoom-from'); s.selectedIndex = %1;"
                                        " s.dispatchEvent(new Event('change')); true")
                             .arg(level));
            answered = waitFor([&] { return map.evaluate(estimate).toString().startsWith(QStringLiteral("共 ")); }, 30000);
        }
        const double panel = monitor.stop();
        return {openingMs, answered ? panel : -1};
    };

    std::pair<double, double> full{-1, -1}, empty{-1, -1};
    for (auto _ : state) {
        full = measure(fullFolder.path());
        empty = measure(emptyFolder.path());
        state.SetIterationTime(std::max(0.0, full.second) / 1000.0);
    }
    stopServer();
    if (!listening || full.second < 0 || empty.second < 0) {
        state.SkipWithError("the map page or its estimate did not answer");
        return;
    }
    state.counters["cached_tiles"] = kCachedTiles;
    state.counters["stall_ms"] = full.second;
    state.counters["stall_empty_cache_ms"] = empty.second;
    state.counters["open_ms"] = full.first;
    state.counters["open_empty_cache_ms"] = empty.first;
    state.counters["limit_ms"] = kLimitMs;
    state.counters["within_limit"] = std::max(full.first, full.second) < kLimitMs ? 1 : 0;
}
BENCHMARK(BM_OfflineDownloadStall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Chromium refuses to start its sandbox as root.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    norvik::tiles::registerTileScheme();
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    norvik::chooseMapRendering();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
