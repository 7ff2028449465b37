#include "charts/track_chart_data.h"

#include <algorithm>
#include <cmath>

namespace norvik {

void TrackChartData::clear() {
    samples_.clear();
    counts_ = {};
    ++revision_;
}

void TrackChartData::append(ChartSample sample) {
    for (const ChartQuantity quantity : {ChartQuantity::Speed, ChartQuantity::CorrectedFlow, ChartQuantity::Depth}) {
        if (value(sample, quantity)) ++counts_[static_cast<size_t>(quantity)];
    }
    samples_.push_back(std::move(sample));
    ++revision_;
}

std::optional<double> TrackChartData::value(const ChartSample& sample, ChartQuantity quantity) {
    switch (quantity) {
    case ChartQuantity::Speed:
        return sample.speed;
    case ChartQuantity::CorrectedFlow:
        return sample.correctedFlow;
    case ChartQuantity::Depth:
        return sample.depth;
    }
    return std::nullopt;
}

std::optional<double> TrackChartData::x(const ChartSample& sample, ChartAxis axis) {
    if (axis == ChartAxis::Distance) return sample.distance;
    if (!sample.utcTime.isValid()) return std::nullopt;
    const QDateTime shown = sample.utcTime.toUTC().addSecs(480 * 60);
    return static_cast<double>(QDateTime(shown.date(), shown.time(), Qt::LocalTime).toMSecsSinceEpoch());
}

QList<QPointF> TrackChartData::points(ChartQuantity quantity, ChartAxis axis, int maxPoints) const {
    const size_t available = counts_[static_cast<size_t>(quantity)];
    // Two points (low and high) a run.
    const size_t run = maxPoints > 1 && available > static_cast<size_t>(maxPoints)
                           ? (available * 2 + static_cast<size_t>(maxPoints) - 1) / static_cast<size_t>(maxPoints)
                           : 1;
    QList<QPointF> out;
    out.reserve(static_cast<qsizetype>(std::min(available, static_cast<size_t>(std::max(maxPoints, 2)) + 2)));
    std::optional<QPointF> low;
    std::optional<QPointF> high;
    size_t inRun = 0;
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
    for (const ChartSample& sample : samples_) {
        const std::optional<double> y = value(sample, quantity);
        const std::optional<double> position = x(sample, axis);
        if (!y || !position || !std::isfinite(*y)) continue;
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

std::optional<size_t> TrackChartData::nearest(ChartAxis axis, double target) const {
    std::optional<size_t> best;
    double bestGap = 0;
    // The fixes come in order of time and distance: search, then look at the neighbours.
    const auto first = std::partition_point(samples_.begin(), samples_.end(), [&](const ChartSample& sample) {
        const std::optional<double> position = x(sample, axis);
        return !position || *position < target;
    });
    const auto consider = [&](std::vector<ChartSample>::const_iterator at) {
        for (auto it = at; it != samples_.end(); ++it) {
            if (const std::optional<double> position = x(*it, axis)) {
                const double gap = std::abs(*position - target);
                if (!best || gap < bestGap) {
                    best = static_cast<size_t>(it - samples_.begin());
                    bestGap = gap;
                }
                return;
            }
        }
    };
    consider(first);
    for (auto it = first; it != samples_.begin();) {
        --it;
        if (const std::optional<double> position = x(*it, axis)) {
            const double gap = std::abs(*position - target);
            if (!best || gap <= bestGap) best = static_cast<size_t>(it - samples_.begin());
            break;
        }
    }
    return best;
}

}  // namespace norvik
