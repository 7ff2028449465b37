#pragma once

#include <cstddef>
#include <initializer_list>

#include "survey/local_plane.h"
#include "survey/position_track.h"

namespace norvik::testing {

// Tracks drawn in metres east and north of a point on the Yellow River.
inline const GeoPoint kOrigin{36.6653, 117.3962};

inline GeoPoint at(double east, double north) { return LocalPlane(kOrigin).toGeo({east, north}); }

struct PlaneFix {
    double time;
    double east;
    double north;
    double depth = -1;  // none when negative
};

inline Fix fixAt(double time, GeoPoint position, std::optional<double> depth = std::nullopt) {
    return measurementFix(time, position.latitude, position.longitude, depth);
}

inline SurveyTrack planeTrack(std::initializer_list<PlaneFix> fixes, QString source = QStringLiteral("track")) {
    SurveyTrack track{std::move(source), {}, {}};
    for (const PlaneFix& fix : fixes) {
        track.fixes.append(
            fixAt(fix.time, at(fix.east, fix.north), fix.depth < 0 ? std::nullopt : std::optional<double>(fix.depth)));
    }
    return track;
}

// The track with `change(index, fix)` made to its fixes: a track only grows,
// so the changed one is built anew.
template <typename Change>
Track changed(const Track& track, Change change) {
    Track result;
    for (std::size_t i = 0; i < track.size(); ++i) {
        Fix fix = track[i];
        change(i, fix);
        result.append(std::move(fix));
    }
    return result;
}

inline void moveTo(Fix& fix, GeoPoint position) {
    fix.latitude = position.latitude;
    fix.longitude = position.longitude;
}

}  // namespace norvik::testing
