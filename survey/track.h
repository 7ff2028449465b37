#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "survey/local_plane.h"

namespace norvik {

// One fix of a recorded track: its moment in seconds (from any fixed origin;
// only differences count), its position and, for a sounding, the water depth.
struct TrackFix {
    double time = 0;
    GeoPoint position;
    std::optional<double> depth;
};

// A recorded track in the order of its fixes, and where it came from.
struct RecordedTrack {
    QString source;
    std::vector<TrackFix> fixes;
};

}  // namespace norvik
