// The section lines and the operator's picks on the real map page: what the
// page draws, and where a click lands, in WGS-84 whatever datum the base
// layer draws in.
#include "map/section_map_view.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <cmath>

#include "map/map_host.h"
#include "map/tiles/datum.h"
#include "map_test_support.h"
#include "support/test_support.h"

namespace norvik::testing {
namespace {

// Metres between two WGS-84 points, flat at this scale.
double metresBetween(GeoPoint a, GeoPoint b) {
    const double north = (a.latitude - b.latitude) * 111320.0;
    const double east = (a.longitude - b.longitude) * 111320.0 * std::cos(a.latitude * M_PI / 180);
    return std::hypot(north, east);
}

const GeoPoint kFirst{36.6653, 117.3962};
const GeoPoint kSecond{36.6651771, 117.3957791};

std::vector<SectionLineDrawing> sections() {
    SectionGeometry geometry({kFirst, kSecond, 30, 30}, 1);
    return sectionDrawings(geometry);
}

struct Provider {
    int map_type;
    const char* name;
};

class SectionMapViewTest : public ::testing::TestWithParam<Provider> {
protected:
    void SetUp() override {
        services.services.appDir = executableDir();
        window.resize(900, 700);
        auto* layout = new QHBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        panel = new QWidget(&window);
        layout->addWidget(panel);
        host = std::make_unique<MapHost>(panel, services.services, &window);
        window.show();
        QSignalSpy finished(page(), &QWebEnginePage::loadFinished);
        host->loadMapPage(GetParam().map_type);
        ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }, 20000));
        // The web channel comes up after the load.
        ASSERT_TRUE(waitUntil([&] { return evaluate(*page(), "!!window.norvikPicks").toBool(); }, 10000));
        view = std::make_unique<MapSectionView>(host->mapPage(), host->picks(),
                                                [this](const QString& text) { errors << text; });
    }

    QWebEnginePage* page() { return host->WebBrowser1()->page(); }
    QJsonObject snapshot() {
        return QJsonDocument::fromVariant(evaluate(*page(), "window.norvikSections.snapshot()")).object();
    }
    QPoint containerPointOf(GeoPoint point) {
        const QVariantMap at = evaluate(*page(), QStringLiteral("window.norvikSections.containerPointOf(%1, %2)")
                                                     .arg(point.longitude, 0, 'f', 9)
                                                     .arg(point.latitude, 0, 'f', 9))
                                   .toMap();
        return QPoint(qRound(at.value("x").toDouble()), qRound(at.value("y").toDouble()));
    }
    QWidget* browserInput() {
        QWidget* proxy = host->WebBrowser1()->focusProxy();
        return proxy ? proxy : host->WebBrowser1();
    }

    TestServices services;
    QWidget window;
    QWidget* panel = nullptr;
    std::unique_ptr<MapHost> host;
    std::unique_ptr<MapSectionView> view;
    QStringList errors;
};

TEST_P(SectionMapViewTest, DrawsTheThreeLinesInWgs84AndClearsThem) {
    view->showSections(sections());
    ASSERT_TRUE(waitUntil([&] { return snapshot().value("lines").toArray().size() == 3; }));
    const QJsonArray lines = snapshot().value("lines").toArray();
    const QStringList names{"上断面", "中断面", "下断面"};
    for (int i = 0; i < 3; ++i) {
        const QJsonObject line = lines[i].toObject();
        EXPECT_EQ(line.value("name").toString(), names[i]);
        EXPECT_EQ(line.value("main").toBool(), i == 1);
    }
    const QJsonArray middle = lines[1].toObject().value("points").toArray();
    EXPECT_DOUBLE_EQ(middle[0].toArray()[0].toDouble(), kFirst.longitude);
    EXPECT_DOUBLE_EQ(middle[0].toArray()[1].toDouble(), kFirst.latitude);
    EXPECT_EQ(lines[1].toObject().value("start").toString(), "起点");
    // The first drawing brings the section into view.
    const QPoint start = containerPointOf(kFirst);
    EXPECT_TRUE(host->WebBrowser1()->rect().contains(start)) << start.x() << "," << start.y();
    EXPECT_GE(evaluate(*page(), "window.norvikTrack.snapshot(false).zoom").toInt(), 15);

    // Clearing the track leaves the sections; an empty list clears them.
    ASSERT_TRUE(callAndWait(host->mapPage(), "remove_overlay", {PageArgument::omitted()}).ok);
    EXPECT_EQ(snapshot().value("lines").toArray().size(), 3);
    view->showSections({});
    ASSERT_TRUE(waitUntil([&] { return snapshot().value("lines").toArray().isEmpty(); }));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_P(SectionMapViewTest, AClickIsReportedInWgs84AndEscapeGivesUp) {
    view->showSections(sections());
    ASSERT_TRUE(waitUntil([&] { return snapshot().value("lines").toArray().size() == 3; }));
    std::vector<std::optional<GeoPoint>> picks;
    view->pickPoint(QStringLiteral("点击中断面起点"), [&](std::optional<GeoPoint> point) { picks.push_back(point); });
    ASSERT_TRUE(waitUntil([&] { return snapshot().value("picking").toString() == "点击中断面起点"; }));

    const QPoint at = containerPointOf(kSecond);
    QTest::mouseClick(browserInput(), Qt::LeftButton, {}, at);
    ASSERT_TRUE(waitUntil([&] { return !picks.empty(); }));
    ASSERT_TRUE(picks[0].has_value());
    // Within a pixel (about half a metre at this zoom) of the WGS-84 point
    // drawn there, and far from where its datum's shifted figures would lie.
    EXPECT_LT(metresBetween(*picks[0], kSecond), 1.5);
    const tiles::GeoPoint shifted = tiles::convert({kSecond.longitude, kSecond.latitude}, tiles::Datum::Wgs84,
                                                   GetParam().map_type == 0 ? tiles::Datum::Bd09 : tiles::Datum::Gcj02);
    EXPECT_GT(metresBetween(*picks[0], {shifted.latitude, shifted.longitude}), 100);
    EXPECT_TRUE(snapshot().value("picking").isNull());

    // A click nobody asked for is not reported.
    QTest::mouseClick(browserInput(), Qt::LeftButton, {}, at + QPoint(20, 0));
    QTest::qWait(200);
    EXPECT_EQ(picks.size(), 1u);

    view->pickPoint(QStringLiteral("点击中断面终点"), [&](std::optional<GeoPoint> point) { picks.push_back(point); });
    ASSERT_TRUE(waitUntil([&] { return snapshot().value("picking").toString() == "点击中断面终点"; }));
    QTest::keyClick(browserInput(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return picks.size() == 2; }));
    EXPECT_FALSE(picks[1].has_value());
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Providers, SectionMapViewTest,
                         ::testing::Values(Provider{0, "Baidu"}, Provider{1, "Gaode"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MapSectionView, RedrawsWhatAReloadedPageLostAndDropsPicksItDidNotAskFor) {
    RecordingMapPage page;
    page.synchronous = true;
    MapPicks picks;
    QStringList errors;
    MapSectionView view(page, picks, [&](const QString& text) { errors << text; });
    view.showSections(sections());
    view.showSections(sections());
    EXPECT_EQ(page.calls.size(), 1) << "the same lines are not drawn twice";
    int answered = 0;
    view.pickPoint(QStringLiteral("点"), [&](std::optional<GeoPoint>) { ++answered; });
    page.calls.clear();
    view.redraw();
    ASSERT_EQ(page.calls.size(), 2);
    EXPECT_TRUE(page.calls[0].startsWith("show_sections([{"));
    EXPECT_EQ(page.calls[1], "pick_point(点)");
    picks.picked(117.1, 36.1);
    picks.picked(117.2, 36.2);
    EXPECT_EQ(answered, 1);
    page.failing["show_sections"] = "show_sections is not a function on the map page";
    view.showSections({});
    EXPECT_EQ(errors, QStringList{"show_sections is not a function on the map page"});
}

}  // namespace
}  // namespace norvik::testing
