#pragma once

#include <QList>
#include <QPointF>

#include <cstddef>
#include <optional>
#include <vector>

#include "track/track.h"

namespace norvik {

// What the charts draw of a track, kept apart from the chart widget so that
// what is drawn, and which fix the cursor stands on, can be checked without a
// window. The charts show the fixes that have a time (a replayed line of
// another layout has none), at the positions the track worked out for them.

enum class ChartQuantity { Speed, CorrectedFlow, Depth };
enum class ChartAxis { Time, Distance };

std::optional<double> chartValue(const Fix& fix, ChartQuantity quantity);

// The position of a fix along the axis: the track's chart time (the fix time
// as the logs show it, 480 minutes ahead of UTC, read as local time, so a
// date-time axis shows the logs' clock) or its distance in metres. None for
// a fix without a time.
std::optional<double> chartX(const TrackView& track, std::size_t index, ChartAxis axis);

// A quantity against the axis, thinned to at most about `maxPoints`: the
// points are cut into runs of the smallest power of two that makes at most
// maxPoints / 2 runs, and each run keeps its lowest and highest value, so a
// spike survives; the track's last point is always kept.
QList<QPointF> chartPoints(const TrackView& track, ChartQuantity quantity, ChartAxis axis, int maxPoints);

// The same series as chartPoints kept as a track grows: a fix costs O(1)
// amortised (the runs double in length, merging pairs, when there are too
// many), whatever the track's length.
class ChartSeries {
public:
    ChartSeries(ChartQuantity quantity, ChartAxis axis, int maxPoints);

    ChartQuantity quantity() const { return quantity_; }
    ChartAxis axis() const { return axis_; }
    void clear();
    // Adds the fix at `index` of the track, which comes after those added before.
    void add(const TrackView& track, std::size_t index);

    // Grows with every point added; tells a view whether to draw again.
    quint64 revision() const { return revision_; }
    bool empty() const { return count_ == 0; }
    QList<QPointF> points() const;
    // The range of every point added, thinned away or not.
    double xLow() const { return xLow_; }
    double xHigh() const { return xHigh_; }
    double yLow() const { return yLow_; }
    double yHigh() const { return yHigh_; }

private:
    struct Run {
        std::size_t count = 0;
        QPointF low;
        QPointF high;
    };
    static void addTo(Run& run, const QPointF& point);
    static Run merged(const Run& left, const Run& right);

    ChartQuantity quantity_;
    ChartAxis axis_;
    std::size_t maxRuns_;
    std::size_t runLength_ = 1;
    std::size_t count_ = 0;
    std::vector<Run> closed_;
    Run open_;
    QPointF last_;
    quint64 revision_ = 0;
    double xLow_ = 0, xHigh_ = 0, yLow_ = 0, yHigh_ = 0;
};

// The fix whose position along the axis is nearest to `x`.
std::optional<std::size_t> nearestFix(const TrackView& track, ChartAxis axis, double x);

}  // namespace norvik
