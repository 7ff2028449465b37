#pragma once

#include <initializer_list>

#include "survey/local_plane.h"
#include "survey/track.h"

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

inline RecordedTrack planeTrack(std::initializer_list<PlaneFix> fixes, QString source = QStringLiteral("track")) {
    RecordedTrack track{std::move(source), {}, {}};
    for (const PlaneFix& fix : fixes) {
        track.fixes.push_back(
            {fix.time, at(fix.east, fix.north), fix.depth < 0 ? std::nullopt : std::optional<double>(fix.depth)});
    }
    return track;
}

}  // namespace norvik::testing
