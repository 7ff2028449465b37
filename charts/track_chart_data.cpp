#include "charts/track_chart_data.h"

#include <algorithm>
#include <cmath>

namespace norvik {

std::optional<double> chartValue(const Fix& fix, ChartQuantity quantity) {
    switch (quantity) {
    case ChartQuantity::Speed:
        return fix.speed;
    case ChartQuantity::CorrectedFlow:
        return fix.correctedFlow;
    case ChartQuantity::Depth:
        return fix.depth;
    }
    return std::nullopt;
}

std::optional<double> chartX(const TrackView& track, std::size_t index, ChartAxis axis) {
    if (!track[index].utcTime.isValid()) return std::nullopt;
    if (axis == ChartAxis::Distance) return track.distance(index);
    return track.chartTime(index);
}

QList<QPointF> chartPoints(const TrackView& track, ChartQuantity quantity, ChartAxis axis, int maxPoints) {
    std::size_t available = 0;
    for (const Fix& fix : track) {
        if (fix.utcTime.isValid() && chartValue(fix, quantity)) ++available;
    }
    // Two points (low and high) a run.
    const std::size_t run = maxPoints > 1 && available > static_cast<std::size_t>(maxPoints)
                                ? (available * 2 + static_cast<std::size_t>(maxPoints) - 1) /
                                      static_cast<std::size_t>(maxPoints)
                                : 1;
    QList<QPointF> out;
    out.reserve(static_cast<qsizetype>(std::min(available, static_cast<std::size_t>(std::max(maxPoints, 2)) + 2)));
    std::optional<QPointF> low;
    std::optional<QPointF> high;
    std::size_t inRun = 0;
    auto closeRun = [&] {
        if (!low) return;
        if (low->x() <= high->x()) {
            out << *low;
            if (*high != *low) out << *high;
        } else {
            out << *high << *low;
        }
        low.reset();
        high.reset();
        inRun = 0;
    };
    std::optional<QPointF> last;
    for (std::size_t index = 0; index < track.size(); ++index) {
        const std::optional<double> y = chartValue(track[index], quantity);
        if (!y) continue;
        const std::optional<double> position = chartX(track, index, axis);
        if (!position || !std::isfinite(*y)) continue;
        const QPointF point(*position, *y);
        last = point;
        if (run == 1) {
            out << point;
            continue;
        }
        if (!low || point.y() < low->y()) low = point;
        if (!high || point.y() > high->y()) high = point;
        if (++inRun == run) closeRun();
    }
    closeRun();
    // The track's end stays where it is, whatever its run kept.
    if (last && out.last() != *last) out << *last;
    return out;
}

std::optional<std::size_t> nearestFix(const TrackView& track, ChartAxis axis, double target) {
    std::optional<std::size_t> best;
    double bestGap = 0;
    // The fixes come in order of time and distance: search, then look at the
    // neighbours. A fix without a time stands where the next one with a time does.
    const auto positionFrom = [&](std::size_t index) -> std::optional<double> {
        for (; index < track.size(); ++index) {
            if (const std::optional<double> position = chartX(track, index, axis)) return position;
        }
        return std::nullopt;
    };
    std::size_t low = 0;
    std::size_t high = track.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        const std::optional<double> position = positionFrom(middle);
        if (position && *position < target) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    for (std::size_t index = low; index < track.size(); ++index) {
        if (const std::optional<double> position = chartX(track, index, axis)) {
            best = index;
            bestGap = std::abs(*position - target);
            break;
        }
    }
    for (std::size_t index = low; index > 0;) {
        --index;
        if (const std::optional<double> position = chartX(track, index, axis)) {
            const double gap = std::abs(*position - target);
            if (!best || gap <= bestGap) best = index;
            break;
        }
    }
    return best;
}

}  // namespace norvik
