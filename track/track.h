#pragma once

#include <QDateTime>

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "track/fix.h"

namespace norvik {

class TrackView;

// The fixes of one track in the order they came: the live track as fixes are
// accepted, a recorded log as its rows are read. What its readers need of
// each fix is worked out once, when the fix is appended:
// - its distance: metres along the track from its first fix, the sum of the
//   segments the later fixes end (a fix whose interval is 0 ends none);
// - its chart time: the fix time as the logs show it (480 minutes ahead of
//   UTC) read as the computer's local time, in milliseconds since the epoch,
//   which is where a date-time axis shows the logs' clock.
// A track hands out views over stretches of itself without copying.
class Track {
public:
    void clear();
    // Clears the track and makes `fix` its first fix.
    void start(Fix fix);
    void append(Fix fix);
    void reserve(std::size_t fixes);

    bool empty() const { return fixes_.empty(); }
    std::size_t size() const { return fixes_.size(); }
    const Fix& operator[](std::size_t index) const { return fixes_[index]; }
    const Fix& at(std::size_t index) const { return fixes_.at(index); }
    const Fix& front() const { return fixes_.front(); }
    const Fix& back() const { return fixes_.back(); }
    std::span<const Fix> fixes() const { return fixes_; }
    std::vector<Fix>::const_iterator begin() const { return fixes_.begin(); }
    std::vector<Fix>::const_iterator end() const { return fixes_.end(); }

    double distance(std::size_t index) const { return along_[index].distance; }
    // None for a fix without a time.
    std::optional<double> chartTime(std::size_t index) const;

    // Grows with every change, so a view of it can tell when to draw again.
    quint64 revision() const { return revision_; }

    TrackView view() const;
    // `count` fixes from `first` on, cut to the track's end.
    TrackView stretch(std::size_t first, std::size_t count) const;
    // From the first fix timed within the two moments (either order, both
    // included) to the last one: a float's run between two marks. Empty when
    // no fix lies between them.
    TrackView between(const QDateTime& from, const QDateTime& to) const;

private:
    struct Along {
        double distance = 0;
        qint64 chartTime = 0;
        bool timed = false;
    };

    // The local-time offset of each hour of the logs' clock, looked up once:
    // the conversion asks the C library for the time zone, which a long log
    // would otherwise pay for every fix.
    struct HourOffset {
        qint64 hour = -1;
        qint64 offsetMs = 0;
        bool uniform = false;  // no change of offset within the hour
    };
    qint64 chartTimeOf(const QDateTime& utcTime);

    std::vector<Fix> fixes_;
    std::vector<Along> along_;
    quint64 revision_ = 0;
    HourOffset hourOffset_;
};

// Consecutive fixes of a track, read in place: a replay's range, a float's
// passage. A view stays valid while its track grows; clearing the track ends it.
class TrackView {
public:
    TrackView() = default;
    TrackView(const Track& track, std::size_t first, std::size_t count);

    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    const Fix& operator[](std::size_t index) const { return (*track_)[first_ + index]; }
    const Fix& front() const { return (*this)[0]; }
    const Fix& back() const { return (*this)[count_ - 1]; }
    std::span<const Fix> fixes() const { return track_ ? track_->fixes().subspan(first_, count_) : std::span<const Fix>(); }
    auto begin() const { return fixes().begin(); }
    auto end() const { return fixes().end(); }

    // Along the whole track, as the track has them.
    double distance(std::size_t index) const { return track_->distance(first_ + index); }
    std::optional<double> chartTime(std::size_t index) const { return track_->chartTime(first_ + index); }
    // Metres along the track from the view's first fix to its last.
    double length() const { return empty() ? 0 : distance(count_ - 1) - distance(0); }

    const Track* track() const { return track_; }
    std::size_t first() const { return first_; }  // where it begins in its track

private:
    const Track* track_ = nullptr;
    std::size_t first_ = 0;
    std::size_t count_ = 0;
};

}  // namespace norvik
