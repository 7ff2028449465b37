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

ChartSample sampleAt(int second, double distance, std::optional<double> speed, std::optional<double> depth = 2.0) {
    return {kStart.addSecs(second), distance, speed, std::nullopt, depth,
            QString::number(117 + second * 1e-5, 'f', 6), QStringLiteral("36.1"), std::nullopt};
}

TEST(TrackChartData, PositionsAlongTimeShowTheLogsClockAndAlongDistanceMetres) {
    const ChartSample sample = sampleAt(10, 25.5, 1.0);
    const QDateTime shown = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(*TrackChartData::x(sample, ChartAxis::Time)));
    EXPECT_EQ(shown.time(), QTime(18, 0, 10));  // as the logs write it, 480 minutes ahead of UTC
    EXPECT_EQ(TrackChartData::x(sample, ChartAxis::Distance), 25.5);
    ChartSample untimed = sample;
    untimed.utcTime = QDateTime();
    EXPECT_FALSE(TrackChartData::x(untimed, ChartAxis::Time).has_value());
}

TEST(TrackChartData, MissingValuesLeaveGapsAndLongTracksAreThinnedKeepingSpikes) {
    TrackChartData data;
    data.append(sampleAt(0, 0, std::nullopt, std::nullopt));  // a track's first fix has no speed yet
    data.append(sampleAt(1, 1, 0.5));
    EXPECT_EQ(data.points(ChartQuantity::Speed, ChartAxis::Distance, 100), QList<QPointF>({{1, 0.5}}));
    EXPECT_EQ(data.points(ChartQuantity::CorrectedFlow, ChartAxis::Distance, 100), QList<QPointF>());

    data.clear();
    for (int second = 0; second < 10000; ++second) data.append(sampleAt(second, second, second == 4321 ? 9.0 : 1.0));
    const QList<QPointF> thinned = data.points(ChartQuantity::Speed, ChartAxis::Distance, 500);
    EXPECT_LE(thinned.size(), 520);
    EXPECT_GE(thinned.size(), 250);  // a flat run keeps one point
    EXPECT_TRUE(thinned.contains(QPointF(4321, 9.0)));
    EXPECT_EQ(thinned.first().x(), 0);
    EXPECT_EQ(thinned.last().x(), 9999);
    EXPECT_TRUE(std::is_sorted(thinned.begin(), thinned.end(),
                               [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); }));
}

TEST(TrackChartData, NearestFixAlongEitherAxis) {
    TrackChartData data;
    EXPECT_FALSE(data.nearest(ChartAxis::Distance, 3).has_value());
    for (const auto& [second, distance] : {std::pair{0, 0.0}, {10, 5.0}, {20, 30.0}, {30, 31.0}}) {
        data.append(sampleAt(second, distance, 1.0));
    }
    const struct {
        ChartAxis axis;
        double x;
        size_t index;
    } cases[] = {
        {ChartAxis::Distance, -5, 0}, {ChartAxis::Distance, 2, 0},  {ChartAxis::Distance, 17.6, 2},
        {ChartAxis::Distance, 31, 3}, {ChartAxis::Distance, 99, 3},
        {ChartAxis::Time, *TrackChartData::x(sampleAt(14, 0, 0), ChartAxis::Time), 1},
        {ChartAxis::Time, *TrackChartData::x(sampleAt(16, 0, 0), ChartAxis::Time), 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(data.nearest(c.axis, c.x), c.index) << static_cast<int>(c.axis) << " " << c.x;
    }
}

TEST(TrackChartView, DrawsAtMostOncePerIntervalAndNothingWhileHidden) {
    TrackChartData live;
    TrackChartData replay;
    TrackChartView view(live, replay, 100);
    view.resize(800, 300);
    for (int second = 0; second < 5; ++second) {
        live.append(sampleAt(second, second, 1.0));
        view.dataChanged();
    }
    EXPECT_EQ(view.refreshes(), 0);  // hidden
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const int shown = view.refreshes();
    EXPECT_EQ(view.series(ChartQuantity::Speed)->count(), 5);

    // Fifty fixes in a burst: one redraw when the interval ends.
    for (int second = 5; second < 55; ++second) {
        live.append(sampleAt(second, second, 1.0));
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
    TrackChartData live;
    TrackChartData replay;
    for (int second = 0; second < 10; ++second) live.append(sampleAt(second, second * 10.0, 1.0));
    for (int second = 0; second < 3; ++second) replay.append(sampleAt(second, second * 100.0, 2.0));
    TrackChartView view(live, replay, 0);
    view.setAxis(ChartAxis::Distance);
    QSignalSpy picked(&view, &TrackChartView::samplePicked);

    view.pickAt(42);
    ASSERT_EQ(picked.size(), 1);
    EXPECT_EQ(picked.at(0).at(0).value<ChartSample>().distance, 40.0);
    view.pickAt(38);  // the same fix: nothing new for the map
    EXPECT_EQ(picked.size(), 1);
    EXPECT_TRUE(view.LabelChartCursor->text().contains(QStringLiteral("40.0 米"))) << view.LabelChartCursor->text().toStdString();

    view.setSource(TrackChartView::Source::Replay);
    view.pickAt(180);
    ASSERT_EQ(picked.size(), 2);
    EXPECT_EQ(picked.at(1).at(0).value<ChartSample>().distance, 200.0);
}

}  // namespace
