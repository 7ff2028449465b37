// The charts' data without a window, and the chart widget's throttling and
// picking against that data.
#include <QLabel>
#include <QLineSeries>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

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
    EXPECT_GE(thinned.size(), 250);  // a flat run keeps one point
    EXPECT_TRUE(thinned.contains(QPointF(4321, 9.0)));
    EXPECT_EQ(thinned.first().x(), 0);
    EXPECT_EQ(thinned.last().x(), 9999);
    EXPECT_TRUE(std::is_sorted(thinned.begin(), thinned.end(),
                               [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); }));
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
