#include "track/track.h"

#include <algorithm>

namespace norvik {

namespace {

constexpr qint64 kLoggedClockAheadMs = 480 * 60 * 1000;
constexpr qint64 kHourMs = 3'600'000;

qint64 floorDivide(qint64 value, qint64 divisor) {
    const qint64 quotient = value / divisor;
    return quotient * divisor > value ? quotient - 1 : quotient;
}

// Milliseconds since the epoch of a reading of the logs' clock (given as if it
// were UTC) taken as the computer's local time.
qint64 asLocalTime(qint64 shownMs) {
    const QDateTime shown = QDateTime::fromMSecsSinceEpoch(shownMs, Qt::UTC);
    return QDateTime(shown.date(), shown.time(), Qt::LocalTime).toMSecsSinceEpoch();
}

}  // namespace

void Track::clear() {
    fixes_.clear();
    along_.clear();
    ++revision_;
}

void Track::start(Fix fix) {
    clear();
    append(std::move(fix));
}

void Track::reserve(std::size_t fixes) {
    fixes_.reserve(fixes);
    along_.reserve(fixes);
}

void Track::append(Fix fix) {
    Along along;
    if (!fixes_.empty()) {
        along.distance = along_.back().distance + (fix.interval == 0 ? 0 : fix.distance);
    }
    if (fix.utcTime.isValid()) {
        along.chartTime = chartTimeOf(fix.utcTime);
        along.timed = true;
    }
    fixes_.push_back(std::move(fix));
    along_.push_back(along);
    ++revision_;
}

std::optional<double> Track::chartTime(std::size_t index) const {
    const Along& along = along_[index];
    if (!along.timed) return std::nullopt;
    return static_cast<double>(along.chartTime);
}

qint64 Track::chartTimeOf(const QDateTime& utcTime) {
    const qint64 shown = utcTime.toMSecsSinceEpoch() + kLoggedClockAheadMs;
    const qint64 hour = floorDivide(shown, kHourMs);
    if (hour != hourOffset_.hour) {
        // Offsets change on the hour or the half hour, and never twice in one
        // hour: an hour that starts and ends on one offset has it throughout.
        const qint64 start = hour * kHourMs;
        const qint64 last = start + kHourMs - 1;
        const qint64 offset = start - asLocalTime(start);
        hourOffset_ = {hour, offset, last - asLocalTime(last) == offset};
    }
    return hourOffset_.uniform ? shown - hourOffset_.offsetMs : asLocalTime(shown);
}

TrackView Track::view() const { return TrackView(*this, 0, fixes_.size()); }

TrackView Track::stretch(std::size_t first, std::size_t count) const {
    first = std::min(first, fixes_.size());
    return TrackView(*this, first, std::min(count, fixes_.size() - first));
}

TrackView Track::between(const QDateTime& from, const QDateTime& to) const {
    const QDateTime earliest = std::min(from, to);
    const QDateTime latest = std::max(from, to);
    const auto within = [&](const Fix& fix) {
        return fix.utcTime.isValid() && fix.utcTime >= earliest && fix.utcTime <= latest;
    };
    const auto first = std::find_if(fixes_.begin(), fixes_.end(), within);
    if (first == fixes_.end()) return TrackView(*this, 0, 0);
    const auto last = std::find_if(fixes_.rbegin(), fixes_.rend(), within);
    const auto begin = static_cast<std::size_t>(first - fixes_.begin());
    const auto end = static_cast<std::size_t>(fixes_.rend() - last);
    return TrackView(*this, begin, end - begin);
}

TrackView::TrackView(const Track& track, std::size_t first, std::size_t count)
    : track_(&track), first_(first), count_(count) {}

}  // namespace norvik
