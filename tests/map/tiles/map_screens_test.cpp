// The live simulated track over each provider's tiles, as the user sees it:
// the relay simulator's device drives the real live track onto the real map
// page, whose tiles come from a local provider. Each view is grabbed online,
// then again in a new run with the provider gone, from the cache alone; the
// two must match. Set NORVIK_SCREENSHOT_DIR to keep the pictures.

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QPushButton>
#include <QToolButton>
#include <QTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <memory>

#include "../map_test_support.h"
#include "app/main_form.h"
#include "map/map_host.h"
#include "platform/secret_store.h"
#include "platform/settings_form.h"
#include "local_tile_server.h"
#include "map/live_track.h"
#include "map/tiles/map_tiles.h"
#include "map/web_map_page.h"
#include "measure/gps_decode.h"
#include "sim/simulated_device.h"
#include "support/test_support.h"

namespace norvik::testing {
namespace {

struct Fix {
    QString jd;
    QString wd;
};

// Fixes of the simulated device, decoded as the main window decodes them.
QList<Fix> simulatedTrack(int count) {
    QList<Fix> fixes;
    ManualClock clock(QDateTime(QDate(2024, 5, 1), QTime(8, 0, 0)));
    SimulatedDevice device(QStringLiteral("NV-0001"), [&](const QByteArray& message) {
        const QJsonObject object = QJsonDocument::fromJson(message).object();
        if (object["ext"].toString() != "gps") return;
        QDateTime when;
        QString jd, wd, jdDir, wdDir, status;
        if (decode_gps_info(object["context"].toString(), clock, when, jd, wd, jdDir, wdDir, status)) {
            fixes.append({jd, wd});
        }
    }, 7, &clock);
    device.handleCommand(QStringLiteral("startWork"), QStringLiteral("1"));
    while (fixes.size() < count) {
        clock.moment = clock.moment.addSecs(1);
        device.sendPosition();
    }
    device.handleCommand(QStringLiteral("stopWork"), QString());
    return fixes;
}

struct Screen {
    const char* base;
    const char* kind;
};

class MapScreens : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        server.landmarks = {{117.3962, 36.6653}};
        test.services.settings.tiles = server.settings(QStringLiteral("key"));
        test.services.settings.tiles.cache_dir = cacheFolder.path();
        test.services.intervals.mapHandOverMs = 1;
        track = simulatedTrack(240);
    }

    // One run of the program's map: a new view, new tiles, the track drawn
    // fix by fix through the live track; returns the view once every tile
    // has arrived.
    QImage show(const Screen& screen) {
        tiles::TileFetcher::Pacing pacing;
        pacing.intervalMs = 1;
        pacing.backoffMs = 60000;
        pacing.maxBackoffMs = 60000;
        auto mapTiles = std::make_unique<tiles::MapTiles>(test.services, pacing);
        QWebEngineView view;
        view.resize(900, 640);
        view.show();
        mapTiles->attach(*view.page());
        WebMapPage page(view.page());
        EXPECT_TRUE(loadAndWait(*view.page(), QUrl::fromLocalFile(executableDir() + "/gdmap.html")));
        EXPECT_TRUE(callAndWait(page, "set_base_layer", {screen.base, screen.kind}).ok);

        LiveTrack live(page, test.services);
        live.handOverStartPoint(track.first().jd, track.first().wd);
        waitUntil([&] { return trackSnapshot(*view.page())["startPoints"].toArray().size() == 1; });
        for (qsizetype i = 1; i < track.size(); ++i) {
            live.setNewPosition(track[i].jd, track[i].wd);
            live.queueSegment();
            waitUntil([&] { return live.oldJd() == track[i].jd && live.oldWd() == track[i].wd; });
        }
        EXPECT_EQ(live.oldJd(), track.last().jd);
        // As after a replay: the whole track, with its start pin on the
        // provider's cross for the device's starting point.
        EXPECT_TRUE(callAndWait(page, "fit_to_track", {}).ok);
        const QString allTilesIn = QStringLiteral(
            "(function(){var t=document.querySelectorAll('.leaflet-tile-pane img');if(!t.length)return false;"
            "for(var i=0;i<t.length;i++){if(!t[i].complete||!t[i].naturalWidth)return false;}return true;})()");
        EXPECT_TRUE(waitUntil([&] { return evaluate(*view.page(), allTilesIn).toBool(); }, 20000));
        // Two frames for the canvas to show the last segment.
        evaluate(*view.page(), "window.__painted=false;requestAnimationFrame(function(){"
                               "requestAnimationFrame(function(){window.__painted=true;});});true");
        waitUntil([&] { return evaluate(*view.page(), "window.__painted").toBool(); });
        QTest::qWait(300);
        return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    void keep(const QImage& image, const QString& name) {
        const QString folder = qEnvironmentVariable("NORVIK_SCREENSHOT_DIR");
        if (folder.isEmpty()) return;
        QDir().mkpath(folder);
        image.save(folder + u'/' + name + ".png");
    }

    TestServices test;
    LocalTileServer server;
    QTemporaryDir cacheFolder;
    QList<Fix> track;
};

// Share of pixels that differ noticeably between two pictures.
double differingShare(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) return 1;
    qint64 differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb* left = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const QRgb* right = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (std::abs(qRed(left[x]) - qRed(right[x])) + std::abs(qGreen(left[x]) - qGreen(right[x])) +
                    std::abs(qBlue(left[x]) - qBlue(right[x])) > 30) {
                ++differing;
            }
        }
    }
    return double(differing) / (double(a.width()) * a.height());
}

int pixelsNear(const QImage& image, QColor colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green()) +
                    std::abs(pixel.blue() - colour.blue()) < 60) {
                ++count;
            }
        }
    }
    return count;
}

TEST_F(MapScreens, TheLiveTrackOverEachLayerLooksTheSameFromTheCacheAlone) {
    const Screen screens[] = {{"baidu", "road"},    {"baidu", "satellite"}, {"gaode", "road"}, {"gaode", "satellite"},
                              {"tianditu", "road"}, {"tianditu", "satellite"}, {"osm", "road"}};
    QList<QImage> online;
    for (const auto& screen : screens) {
        online.append(show(screen));
        // The track and the provider's cross at its start are on the picture.
        EXPECT_GT(pixelsNear(online.last(), QColor(0xd7, 0x30, 0x1f)), 200) << screen.base << " " << screen.kind;
        EXPECT_GT(pixelsNear(online.last(), QColor(0x00, 0x80, 0xff)), 20) << screen.base << " " << screen.kind;
        keep(online.last(), QStringLiteral("%1_%2_online").arg(screen.base, screen.kind));
    }
    const int fetched = server.requests.size();
    EXPECT_GT(fetched, 0);
    server.stop();
    for (qsizetype i = 0; i < online.size(); ++i) {
        const QImage offline = show(screens[i]);
        keep(offline, QStringLiteral("%1_%2_offline").arg(screens[i].base, screens[i].kind));
        EXPECT_LT(differingShare(online[i], offline), 0.01) << screens[i].base << " " << screens[i].kind;
    }
}

// The main window at 1366×768, its map over a local provider: offline it
// says why it is grey and goes quiet when the provider is back; without a
// base map it looks different and says so; a download from a refusing
// provider says what failed and why; a key typed in 设置… applies at once.
// Set NORVIK_SCREENSHOT_DIR to keep the pictures.
TEST(MainWindowMap, SaysWhyItIsGreyShowsNoBaseMapAndReportsAFailedDownload) {
    LocalTileServer server;
    ASSERT_TRUE(server.start());
    const quint16 port = server.port();
    TestServices test;
    ASSERT_TRUE(copyMapPages(test.folder.path()));
    test.services.settings.tiles = server.settings();  // no 天地图 key yet
    QTemporaryDir config;
    test.services.userSettingsFile = config.filePath("norvik.conf");
    MemorySecretStore secrets;
    test.services.secrets = &secrets;
    TMainForm form(test.services);
    form.resize(1366, 740);
    form.show();
    form.startWorking();
    QWebEnginePage& page = *form.mapHost()->WebBrowser1()->page();
    ASSERT_TRUE(waitUntil([&] { return evaluate(page, "!!window.norvikTiles").toBool(); }, 30000));
    evaluate(page, "window.NORVIK_TILE_RETRY_MS = 500; true");
    const auto call = [&](const QString& function, const QList<PageArgument>& arguments) {
        return callAndWait(form.mapHost()->webMapPage(), function, arguments).value;
    };
    const auto shown = [&](const char* selector) {
        return evaluate(page, QStringLiteral("(function(){var e=document.querySelector('%1');return !!e && "
                                             "getComputedStyle(e).display!=='none' && e.getBoundingClientRect().width>0;})()")
                                  .arg(QLatin1String(selector)))
            .toBool();
    };
    const auto text = [&](const char* selector) {
        return evaluate(page, QStringLiteral("document.querySelector('%1').textContent").arg(QLatin1String(selector)))
            .toString();
    };
    const auto keep = [&](const QString& name) {
        QTest::qWait(300);
        const QString folder = qEnvironmentVariable("NORVIK_SCREENSHOT_DIR");
        if (folder.isEmpty()) return;
        QDir().mkpath(folder);
        form.grab().save(folder + u'/' + name + ".png");
    };

    // A key typed in 设置… reaches the map at once, and the secret store only.
    const QString hasKey = "window.norvikTiles.configuration(function (c) { window.__key = c.tiandituKey; }); true";
    evaluate(page, hasKey);
    ASSERT_TRUE(waitUntil([&] { return evaluate(page, "window.__key === false").toBool(); }));
    QTimer::singleShot(0, [&] {
        waitUntil([] { return qobject_cast<TSettingsForm*>(QApplication::activeModalWidget()) != nullptr; });
        auto* dialog = qobject_cast<TSettingsForm*>(QApplication::activeModalWidget());
        if (!dialog) return;
        dialog->edit("tiles/tianditu_key")->setText(QStringLiteral("TypedKey123"));
        dialog->buttons()->button(QDialogButtonBox::Ok)->click();
    });
    form.ButtonSettings->click();
    evaluate(page, hasKey);
    EXPECT_TRUE(waitUntil([&] { return evaluate(page, "window.__key === true").toBool(); }));
    EXPECT_EQ(secrets.values.value("tiles/tianditu_key"), "TypedKey123");
    QFile conf(test.services.userSettingsFile);
    EXPECT_FALSE(conf.open(QIODevice::ReadOnly) && conf.readAll().contains("TypedKey123"));

    server.stop();
    call("set_base_layer", {"osm", "road"});
    call("set_start_point", {"117.396200", "36.665300"});
    ASSERT_TRUE(waitUntil([&] { return shown(".norvik-map-notice"); }, 20000));
    EXPECT_EQ(text(".norvik-map-notice .notice-title"), QStringLiteral("底图离线：此区域未缓存，可用离线下载"));
    keep("main_window_offline");

    ASSERT_TRUE(server.start(port));
    EXPECT_TRUE(waitUntil([&] { return !shown(".norvik-map-notice"); }, 40000));
    keep("main_window_back_online");

    call("set_base_layer", {"none", "road"});
    EXPECT_TRUE(shown(".norvik-no-base-label"));
    keep("main_window_no_base_map");

    call("set_base_layer", {"osm", "road"});
    evaluate(page, "window.norvikLeafletMap.setZoom(15, {animate: false}); true");
    server.stop();
    evaluate(page, "document.querySelector('.download-open').click(); true");
    ASSERT_TRUE(waitUntil([&] { return text(".download-estimate").startsWith(QStringLiteral("共 ")); }, 20000));
    evaluate(page, "document.querySelector('.download-start').click(); true");
    ASSERT_TRUE(waitUntil([&] { return text(".download-status").startsWith(QStringLiteral("下载结束")); }, 60000))
        << text(".download-status").toStdString();
    EXPECT_TRUE(text(".download-status").endsWith(QStringLiteral("张：拒绝连接"))) << text(".download-status").toStdString();
    EXPECT_TRUE(shown(".download-retry"));
    keep("main_window_download_refused");
    form.close();
}

}  // namespace
}  // namespace norvik::testing
