#pragma once

#include <QDateTime>
#include <QString>

#include <vector>

namespace norvik {

// One accepted fix of a track: the texts as decoded (unsigned degrees with
// their hemisphere letters) and the fix time.
struct TrackPoint {
    QString jd;
    QString wd;
    QString jd_dir;
    QString wd_dir;
    QDateTime time;
};

// The fixes of the current track in the order they were accepted. It is the
// track's own record: the metrics measure from it and the map is redrawn from
// it, so neither depends on what a map page managed to draw.
class Track {
public:
    void start(TrackPoint point) {
        points_.clear();
        points_.push_back(std::move(point));
    }
    void append(TrackPoint point) { points_.push_back(std::move(point)); }
    void clear() { points_.clear(); }

    bool empty() const { return points_.empty(); }
    const TrackPoint& last() const { return points_.back(); }
    const std::vector<TrackPoint>& points() const { return points_; }

private:
    std::vector<TrackPoint> points_;
};

}  // namespace norvik
