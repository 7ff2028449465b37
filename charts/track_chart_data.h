#pragma once

#include <QList>
#include <QPointF>

#include <cstddef>
#include <optional>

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

// A quantity against the axis, thinned to about `maxPoints` by keeping the
// lowest and highest value of each run of fixes, so a spike survives.
QList<QPointF> chartPoints(const TrackView& track, ChartQuantity quantity, ChartAxis axis, int maxPoints);

// The fix whose position along the axis is nearest to `x`.
std::optional<std::size_t> nearestFix(const TrackView& track, ChartAxis axis, double x);

}  // namespace norvik
