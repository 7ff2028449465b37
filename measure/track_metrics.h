#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace norvik {

// Display texts of one measured segment, filled in the order the steps run.
// A text left unset was not reached and its control keeps what it shows; an
// empty correctedFlow is a reached step that empties EditJZLS.
struct SegmentTexts {
    std::optional<QString> elapsed;        // Edit2: yd_times, a decimal integer
    std::optional<QString> distance;       // Edit1: yd_distance, "%.3f"
    std::optional<QString> speed;          // Edit3: yd_fspeed, "%.3f"
    std::optional<QString> correctedFlow;  // EditJZLS: "%.3f", or empty
};

// Distance, elapsed time and speed of the current track, fed by decoded fixes.
//
// Per decoded fix at time T the main window calls, in this order:
//   first fix of a track (first_run): set old_jd/old_wd, queue the start
//     point, clear first_run, then startTrack(T); sec_interval is 0 and no
//     display changes.
//   any later fix: set new_jd/new_wd, then sec_interval = advance(T). When it
//     is 0 the handling of the message stops here. Otherwise queue the segment
//     for the map, then measureSegment(...). The queueing may come before
//     measureSegment because the segment length it computes first depends on
//     nothing the queueing changes; it must come before, since a failing speed
//     step leaves the segment queued.
// After measureSegment the log row takes temp_distance, sec_interval and the
// speed and correctedFlow texts.
class TrackMetrics {
public:
    // First fix of a track: both times become T, distance and time go to 0.
    // temp_distance and the speed keep their values.
    void startTrack(const QDateTime& T);

    // Whole seconds from the previous fix to T (absolute, truncated); T becomes
    // the previous fix time, also when the result is 0.
    int advance(const QDateTime& T);

    // Measures the segment from the new fix back to the last position drawn,
    // then updates elapsed time, distance, speed and corrected flow, writing
    // each display text into `texts` as its step completes. The flow is
    // a·v² + b·v + c from the coefficient texts when all three are numbers
    // ("." as separator), else empty. speed_mode 1 is the average since the
    // first fix, any other value the speed over this segment.
    //
    // Throws MeasureError in average mode when no whole second has passed
    // since the first fix: elapsed and distance are then already updated (and
    // their texts set), while the speed, its text and the flow text are not.
    // Instant mode cannot fail that way after a non-zero advance(); called
    // without one it throws the same way rather than show an infinite speed.
    void measureSegment(const QString& new_wd, const QString& new_jd, const QString& old_wd, const QString& old_jd,
                        const QDateTime& T, int speed_mode, const QString& aText, const QString& bText,
                        const QString& cText, SegmentTexts& texts);

    // The same with the four coordinates' values (what GetDistance reads from the texts).
    void measureSegment(double new_wd, double new_jd, double old_wd, double old_jd, const QDateTime& T,
                        int speed_mode, const QString& aText, const QString& bText, const QString& cText,
                        SegmentTexts& texts);

    const QDateTime& yd_srcDT() const { return srcDT_; }
    const QDateTime& yd_preDT() const { return preDT_; }
    double yd_distance() const { return distance_; }
    double temp_distance() const { return segment_; }
    qint32 yd_times() const { return times_; }
    double yd_fspeed() const { return speed_; }
    qint32 sec_interval() const { return interval_; }  // of the latest advance()

private:
    QDateTime srcDT_;
    QDateTime preDT_;
    double distance_ = 0;
    double segment_ = 0;
    qint32 times_ = 0;
    double speed_ = 0;
    qint32 interval_ = 0;
};

// Whole seconds between two date-times taken as calendar values (days and
// time of day, as the fix times are built), absolute, remainder dropped.
qint32 wholeSecondsBetween(const QDateTime& from, const QDateTime& to);

}  // namespace norvik
