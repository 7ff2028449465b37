// The charts' data without a window, and the chart widget's throttling and
// picking against that data.
#include <QChart>
#include <QDateTimeAxis>
#include <QDir>
#include <QLabel>
#include <QLineSeries>
#include <QValueAxis>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <random>

#include "charts/track_chart_data.h"
#include "charts/track_chart_view.h"
#include "support/test_support.h"

using namespace norvik;
using namespace norvik::testing;

namespace {

const QDateTime kStart(QDate(2024, 5, 1), QTime(10, 0, 0), Qt::UTC);

// A fix `second` seconds into the track, `distance` metres along it.
Fix fixAt(const Track& track, int second, double distance, std::optional<double> speed,
          std::optional<double> depth = 2.0) {
    Fix fix = deviceFix(kStart.addSecs(second), QStringLiteral("36.1"), QStringLiteral("N"),
                        QString::number(117 + second * 1e-5, 'f', 6), QStringLiteral("E"));
    fix.distance = track.empty() ? 0 : distance - track.distance(track.size() - 1);
    fix.interval = track.empty() ? 0 : 1;
    fix.speed = speed;
    fix.depth = depth;
    return fix;
}

void appendAt(Track& track, int second, double distance, std::optional<double> speed,
              std::optional<double> depth = 2.0) {
    track.append(fixAt(track, second, distance, speed, depth));
}

TEST(ChartPoints, PositionsAlongTimeShowTheLogsClockAndAlongDistanceMetres) {
    Track track;
    appendAt(track, 0, 0, 1.0);
    appendAt(track, 10, 25.5, 1.0);
    const QDateTime shown = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(*chartX(track.view(), 1, ChartAxis::Time)));
    EXPECT_EQ(shown.time(), QTime(18, 0, 10));  // as the logs write it, 480 minutes ahead of UTC
    EXPECT_EQ(chartX(track.view(), 1, ChartAxis::Distance), 25.5);
    Fix untimed = fixAt(track, 10, 25.5, 1.0);
    untimed.utcTime = QDateTime();
    track.append(untimed);
    EXPECT_FALSE(chartX(track.view(), 2, ChartAxis::Time).has_value());
}

TEST(ChartPoints, MissingValuesLeaveGapsAndLongTracksAreThinnedKeepingSpikes) {
    Track data;
    appendAt(data, 0, 0, std::nullopt, std::nullopt);  // a track's first fix has no speed yet
    appendAt(data, 1, 1, 0.5);
    EXPECT_EQ(chartPoints(data.view(), ChartQuantity::Speed, ChartAxis::Distance, 100), QList<QPointF>({{1, 0.5}}));
    EXPECT_EQ(chartPoints(data.view(), ChartQuantity::CorrectedFlow, ChartAxis::Distance, 100), QList<QPointF>());

    data.clear();
    for (int second = 0; second < 10000; ++second) appendAt(data, second, second, second == 4321 ? 9.0 : 1.0);
    const QList<QPointF> thinned = chartPoints(data.view(), ChartQuantity::Speed, ChartAxis::Distance, 500);
    EXPECT_LE(thinned.size(), 520);
    EXPECT_GE(thinned.size(), 125);  // a flat run keeps one point; runs of a power of two make 125 to 250 runs
    EXPECT_TRUE(thinned.contains(QPointF(4321, 9.0)));
    EXPECT_EQ(thinned.first().x(), 0);
    EXPECT_EQ(thinned.last().x(), 9999);
    EXPECT_TRUE(std::is_sorted(thinned.begin(), thinned.end(),
                               [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); }));
}

// A track as a session makes it: values missing now and then, a spike, a
// fix without a time, the device's clock standing still or going back.
Fix randomFix(const Track& track, std::mt19937& random) {
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_real_distribution<double> value(0, 3);
    const int second = track.empty() ? 0 : static_cast<int>(track.size()) + (percent(random) < 3 ? -2 : 0);
    const double along = track.empty() ? 0 : track.distance(track.size() - 1) + value(random);
    Fix fix = fixAt(track, second, along, percent(random) < 10 ? std::nullopt : std::optional(value(random)),
                    percent(random) < 30 ? std::nullopt : std::optional(value(random) * 5));
    if (percent(random) < 5) fix.speed = 50;
    if (percent(random) < 2) fix.utcTime = QDateTime();
    fix.correctedFlow = fix.speed ? std::optional(*fix.speed * 0.9) : std::nullopt;
    return fix;
}

TEST(ChartSeries, KeptAsTheTrackGrowsItEqualsTheSeriesWorkedOutWhole) {
    std::mt19937 random(20240501);
    for (const int maxPoints : {2, 7, 64, 3000}) {
        for (const ChartAxis axis : {ChartAxis::Time, ChartAxis::Distance}) {
            Track track;
            ChartSeries kept(ChartQuantity::Speed, axis, maxPoints);
            for (int fix = 0; fix < 5000; ++fix) {
                track.append(randomFix(track, random));
                kept.add(track.view(), track.size() - 1);
                if (fix % 97 == 0 || fix < 40) {
                    ASSERT_EQ(kept.points(), chartPoints(track.view(), ChartQuantity::Speed, axis, maxPoints))
                        << maxPoints << " points, fix " << fix;
                }
            }
            EXPECT_LE(kept.points().size(), std::max(maxPoints, 2) + 1);
        }
    }
}

// The bottom axis's range, in the series' x values.
std::pair<double, double> bottomRange(const TrackChartView& view) {
    QAbstractAxis* axis = view.chart()->axes(Qt::Horizontal).first();
    if (auto* time = qobject_cast<QDateTimeAxis*>(axis)) {
        return {static_cast<double>(time->min().toMSecsSinceEpoch()), static_cast<double>(time->max().toMSecsSinceEpoch())};
    }
    auto* distance = qobject_cast<QValueAxis*>(axis);
    return {distance->min(), distance->max()};
}

// Every point drawn lies inside the ranges of its axes.
void expectEveryPointShown(const TrackChartView& view, const std::string& where) {
    const auto [xLow, xHigh] = bottomRange(view);
    for (const ChartQuantity quantity : {ChartQuantity::Speed, ChartQuantity::CorrectedFlow, ChartQuantity::Depth}) {
        QLineSeries* line = view.series(quantity);
        QValueAxis* vertical = nullptr;
        for (QAbstractAxis* axis : line->attachedAxes()) {
            if (axis->orientation() == Qt::Vertical) vertical = qobject_cast<QValueAxis*>(axis);
        }
        ASSERT_NE(vertical, nullptr);
        for (const QPointF& point : line->points()) {
            // The time axis holds whole milliseconds.
            ASSERT_GE(point.x(), xLow - 1) << where;
            ASSERT_LE(point.x(), xHigh + 1) << where;
            ASSERT_GE(point.y(), vertical->min()) << where;
            ASSERT_LE(point.y(), vertical->max()) << where;
        }
    }
}

// The view draws only what came since its last refresh; whatever the
// sequence of fixes, clears, replays and axes, it shows what working the
// series out whole gives.
TEST(TrackChartView, DrawnIncrementallyItShowsTheWholeRecomputation) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> action(0, 99);
    Track live;
    TrackChartView view(live, 0);
    view.resize(800, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    std::shared_ptr<Track> replay;
    for (int step = 0; step < 400; ++step) {
        const int what = action(random);
        if (what < 70) {
            const int fixes = action(random) < 90 ? 1 + action(random) % 5 : 500 + action(random) * 20;
            for (int i = 0; i < fixes; ++i) live.append(randomFix(live, random));
            view.dataChanged();
        } else if (what < 78) {
            live.start(randomFix(live, random));  // positioning started again
            view.dataChanged();
        } else if (what < 84) {
            live.clear();
            view.dataChanged();
        } else if (what < 90) {
            replay = std::make_shared<Track>();
            // Some longer than the view takes in one turn of the event loop.
            const int fixes = action(random) * action(random) * 3;
            for (int i = 0; i < fixes; ++i) replay->append(randomFix(*replay, random));
            view.setReplay(replay);
            view.setSource(TrackChartView::Source::Replay);
        } else if (what < 95) {
            view.setSource(action(random) < 50 ? TrackChartView::Source::Live : TrackChartView::Source::Replay);
        } else if (what < 98) {
            view.setAxis(action(random) < 50 ? ChartAxis::Time : ChartAxis::Distance);
        } else {
            view.resize(300 + action(random) * 15, 300);  // the lines keep another number of points
        }
        view.refresh();
        // Now and then the next step comes while the rest of a long track is still queued.
        if (action(random) < 20) continue;
        for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
        for (const ChartQuantity quantity : {ChartQuantity::Speed, ChartQuantity::CorrectedFlow, ChartQuantity::Depth}) {
            ASSERT_EQ(view.series(quantity)->points(), chartPoints(view.track().view(), quantity, view.axis(), view.pointsPerLine()))
                << "step " << step << ", quantity " << static_cast<int>(quantity) << ", " << view.track().size()
                << " fixes";
        }
        expectEveryPointShown(view, "step " + std::to_string(step));
    }
}

// A track that grows a fix at a time moves the end of its axis in steps, not
// at every refresh (each change of a range lays every line out again), and
// never leaves a point outside the plot or much of it empty.
TEST(TrackChartView, AGrowingTracksAxisMovesInSteps) {
    Track live;
    TrackChartView view(live, 0);
    view.resize(1366, 260);  // as wide as a laptop screen
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    for (const ChartAxis along : {ChartAxis::Time, ChartAxis::Distance}) {
        live.clear();
        view.setAxis(along);
        int changes = 0;
        for (int second = 0; second < 2000; ++second) {
            appendAt(live, second, second * 1.5, 1.0 + (second % 7) * 0.01);
            const auto before = bottomRange(view);
            view.refresh();
            const auto [low, high] = bottomRange(view);
            if (second >= 1000 && std::pair(low, high) != before) ++changes;
            const double last = view.series(ChartQuantity::Speed)->points().constLast().x();
            const double first = view.series(ChartQuantity::Speed)->points().constFirst().x();
            ASSERT_GE(high, last - 1) << second;
            if (second > 0) {
                ASSERT_LT(high - last, (last - first) / 16 + 1) << second;
            }
        }
        // From 1,000 to 2,000 fixes the span doubles: at most 32 steps.
        EXPECT_LE(changes, 33) << static_cast<int>(along);
        EXPECT_GE(changes, 8) << static_cast<int>(along);
        expectEveryPointShown(view, along == ChartAxis::Time ? "time" : "distance");
        // NORVIK_SCREENSHOT_DIR keeps the picture (chart-time.png, chart-distance.png).
        const QString folder = qEnvironmentVariable("NORVIK_SCREENSHOT_DIR");
        if (!folder.isEmpty()) {
            QDir().mkpath(folder);
            QTest::qWait(200);  // the chart lays its axes out in the event loop
            view.grab().save(folder + (along == ChartAxis::Time ? "/chart-time.png" : "/chart-distance.png"));
        }
    }
}

TEST(TrackChartView, PointsPerLineAreAboutTwoAPixelOfThePlot) {
    const struct {
        double width;
        int points;
    } cases[] = {{0, 256}, {90, 256}, {128, 256}, {129, 512}, {600, 1280}, {1800, 3840}, {5000, 4096}};
    for (const auto& c : cases) EXPECT_EQ(pointsPerLineFor(c.width), c.points) << c.width << " px";
}

// A long track on a narrow plot keeps fewer points a line (each costs the
// window its stroking); widened, the plot shows the finer series.
TEST(TrackChartView, ALinesPointsFollowThePlotsWidth) {
    std::mt19937 random(5);
    Track live;
    for (int i = 0; i < 20000; ++i) live.append(randomFix(live, random));
    TrackChartView view(live, 0);
    int narrowPoints = 0;
    for (const int width : {500, 1900}) {
        view.resize(width, 300);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        QTest::qWait(50);  // the chart lays out its new plot area, which asks for a redraw
        const double plotWidth = view.chart()->plotArea().width();
        EXPECT_EQ(view.pointsPerLine(), pointsPerLineFor(plotWidth)) << width << " px";
        const QList<QPointF> points = view.series(ChartQuantity::Speed)->points();
        EXPECT_EQ(points, chartPoints(live.view(), ChartQuantity::Speed, view.axis(), view.pointsPerLine())) << width;
        EXPECT_LE(points.size(), 2 * plotWidth + 256 + 1) << width << " px";
        if (width == 500) narrowPoints = static_cast<int>(points.size());
    }
    EXPECT_GT(view.series(ChartQuantity::Speed)->points().size(), 2 * narrowPoints);
}

// A replay opened whole is taken a stretch per turn of the event loop: the
// window answers between them, and the end shows the whole track.
TEST(TrackChartView, ALongReplayIsDrawnAStretchPerTurnAndThenWhole) {
    std::mt19937 random(11);
    Track live;
    TrackChartView view(live, 0);
    view.resize(800, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto replay = std::make_shared<Track>();
    for (int i = 0; i < 70000; ++i) replay->append(randomFix(*replay, random));
    view.setReplay(replay);
    view.setSource(TrackChartView::Source::Replay);
    view.refresh();
    const auto whole = [&] {
        return view.series(ChartQuantity::Depth)->points() ==
               chartPoints(replay->view(), ChartQuantity::Depth, view.axis(), view.pointsPerLine());
    };
    EXPECT_FALSE(whole()) << "the first turn took the whole track";
    int turns = 0;
    while (!whole() && turns < 100) {
        QCoreApplication::processEvents();
        ++turns;
    }
    EXPECT_TRUE(whole());
    for (const ChartQuantity quantity : {ChartQuantity::Speed, ChartQuantity::CorrectedFlow}) {
        EXPECT_EQ(view.series(quantity)->points(), chartPoints(replay->view(), quantity, view.axis(), view.pointsPerLine()));
    }
}

TEST(ChartPoints, NearestFixAlongEitherAxis) {
    Track data;
    EXPECT_FALSE(nearestFix(data.view(), ChartAxis::Distance, 3).has_value());
    for (const auto& [second, distance] : {std::pair{0, 0.0}, {10, 5.0}, {20, 30.0}, {30, 31.0}}) {
        appendAt(data, second, distance, 1.0);
    }
    // The chart time of a fix `second` seconds into the track.
    const auto timeAt = [&](int second) {
        Track one;
        appendAt(one, second, 0, 0);
        return *chartX(one.view(), 0, ChartAxis::Time);
    };
    const struct {
        ChartAxis axis;
        double x;
        size_t index;
    } cases[] = {
        {ChartAxis::Distance, -5, 0}, {ChartAxis::Distance, 2, 0},  {ChartAxis::Distance, 17.6, 2},
        {ChartAxis::Distance, 31, 3}, {ChartAxis::Distance, 99, 3},
        {ChartAxis::Time, timeAt(14), 1},
        {ChartAxis::Time, timeAt(16), 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nearestFix(data.view(), c.axis, c.x), c.index) << static_cast<int>(c.axis) << " " << c.x;
    }
}

TEST(TrackChartView, DrawsAtMostOncePerIntervalAndNothingWhileHidden) {
    Track live;
    TrackChartView view(live, 100);
    view.resize(800, 300);
    for (int second = 0; second < 5; ++second) {
        appendAt(live, second, second, 1.0);
        view.dataChanged();
    }
    EXPECT_EQ(view.refreshes(), 0);  // hidden
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const int shown = view.refreshes();
    EXPECT_EQ(view.series(ChartQuantity::Speed)->count(), 5);

    // Fifty fixes in a burst: one redraw when the interval ends.
    for (int second = 5; second < 55; ++second) {
        appendAt(live, second, second, 1.0);
        view.dataChanged();
    }
    EXPECT_EQ(view.refreshes(), shown);
    ASSERT_TRUE(waitUntil([&] { return view.refreshes() == shown + 1; }));
    QTest::qWait(150);
    EXPECT_EQ(view.refreshes(), shown + 1);
    EXPECT_EQ(view.series(ChartQuantity::Speed)->count(), 55);
    EXPECT_EQ(view.series(ChartQuantity::Depth)->count(), 55);
}

TEST(TrackChartView, PickingFindsTheFixOfTheShownTrackOnce) {
    Track live;
    auto replay = std::make_shared<Track>();
    for (int second = 0; second < 10; ++second) appendAt(live, second, second * 10.0, 1.0);
    for (int second = 0; second < 3; ++second) appendAt(*replay, second, second * 100.0, 2.0);
    TrackChartView view(live, 0);
    view.setReplay(replay);
    view.setAxis(ChartAxis::Distance);
    QSignalSpy picked(&view, &TrackChartView::fixPicked);

    view.pickAt(42);
    ASSERT_EQ(picked.size(), 1);
    EXPECT_EQ(live.distance(picked.at(0).at(0).toInt()), 40.0);
    view.pickAt(38);  // the same fix: nothing new for the map
    EXPECT_EQ(picked.size(), 1);
    EXPECT_TRUE(view.LabelChartCursor->text().contains(QStringLiteral("40.0 米"))) << view.LabelChartCursor->text().toStdString();

    view.setSource(TrackChartView::Source::Replay);
    view.pickAt(180);
    ASSERT_EQ(picked.size(), 2);
    EXPECT_EQ(replay->distance(picked.at(1).at(0).toInt()), 200.0);
}

}  // namespace
