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

namespace {

// A point of the series for the fix, when it has one.
std::optional<QPointF> seriesPoint(const TrackView& track, std::size_t index, ChartQuantity quantity, ChartAxis axis) {
    const std::optional<double> y = chartValue(track[index], quantity);
    if (!y || !std::isfinite(*y)) return std::nullopt;
    const std::optional<double> x = chartX(track, index, axis);
    if (!x) return std::nullopt;
    return QPointF(*x, *y);
}

std::size_t maxRunsOf(int maxPoints) { return static_cast<std::size_t>(std::max(1, maxPoints / 2)); }

// The run, in the order its two points came.
void emitRun(QList<QPointF>& out, const QPointF& low, const QPointF& high) {
    if (low.x() <= high.x()) {
        out << low;
        if (high != low) out << high;
    } else {
        out << high << low;
    }
}

}  // namespace

QList<QPointF> chartPoints(const TrackView& track, ChartQuantity quantity, ChartAxis axis, int maxPoints) {
    std::vector<QPointF> available;
    for (std::size_t index = 0; index < track.size(); ++index) {
        if (const auto point = seriesPoint(track, index, quantity, axis)) available.push_back(*point);
    }
    const std::size_t maxRuns = maxRunsOf(maxPoints);
    std::size_t run = 1;
    while ((available.size() + run - 1) / run > maxRuns) run *= 2;
    QList<QPointF> out;
    for (std::size_t start = 0; start < available.size(); start += run) {
        const std::size_t end = std::min(available.size(), start + run);
        QPointF low = available[start], high = available[start];
        for (std::size_t i = start + 1; i < end; ++i) {
            if (available[i].y() < low.y()) low = available[i];
            if (available[i].y() > high.y()) high = available[i];
        }
        emitRun(out, low, high);
    }
    // The track's end stays where it is, whatever its run kept.
    if (!available.empty() && out.last() != available.back()) out << available.back();
    return out;
}

ChartSeries::ChartSeries(ChartQuantity quantity, ChartAxis axis, int maxPoints)
    : quantity_(quantity), axis_(axis), maxRuns_(maxRunsOf(maxPoints)) {
    closed_.reserve(maxRuns_ + 1);
}

void ChartSeries::clear() {
    runLength_ = 1;
    count_ = 0;
    closed_.clear();
    open_ = Run();
    ++revision_;
}

void ChartSeries::addTo(Run& run, const QPointF& point) {
    if (run.count == 0 || point.y() < run.low.y()) run.low = point;
    if (run.count == 0 || point.y() > run.high.y()) run.high = point;
    ++run.count;
}

ChartSeries::Run ChartSeries::merged(const Run& left, const Run& right) {
    if (right.count == 0) return left;
    Run run = left;
    if (right.low.y() < run.low.y()) run.low = right.low;
    if (right.high.y() > run.high.y()) run.high = right.high;
    run.count += right.count;
    return run;
}

void ChartSeries::add(const TrackView& track, std::size_t index) {
    const auto point = seriesPoint(track, index, quantity_, axis_);
    if (!point) return;
    if (count_ == 0) {
        xLow_ = xHigh_ = point->x();
        yLow_ = yHigh_ = point->y();
    } else {
        xLow_ = std::min(xLow_, point->x());
        xHigh_ = std::max(xHigh_, point->x());
        yLow_ = std::min(yLow_, point->y());
        yHigh_ = std::max(yHigh_, point->y());
    }
    ++count_;
    ++revision_;
    last_ = *point;
    addTo(open_, *point);
    if (open_.count == runLength_) {
        closed_.push_back(open_);
        open_ = Run();
    }
    if ((count_ + runLength_ - 1) / runLength_ <= maxRuns_) return;
    // Too many runs: pairs become one run of twice the length; an odd one
    // out, the last closed run, becomes the start of the open one.
    std::size_t kept = 0;
    for (std::size_t i = 0; i + 1 < closed_.size(); i += 2) closed_[kept++] = merged(closed_[i], closed_[i + 1]);
    if (closed_.size() % 2 == 1) open_ = merged(closed_.back(), open_);
    closed_.resize(kept);
    runLength_ *= 2;
}

QList<QPointF> ChartSeries::points() const {
    QList<QPointF> out;
    out.reserve(static_cast<qsizetype>(2 * closed_.size() + 3));
    for (const Run& run : closed_) emitRun(out, run.low, run.high);
    if (open_.count > 0) emitRun(out, open_.low, open_.high);
    if (count_ > 0 && out.last() != last_) out << last_;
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
