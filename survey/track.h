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

// A row of the track's source that gave no fix, and why: every row of a log
// is either a fix or one of these.
struct UnreadRow {
    int line = 0;  // as an editor counts, the header being line 1
    QString reason;
};

// A recorded track in the order of its fixes, and where it came from.
struct RecordedTrack {
    QString source;
    std::vector<TrackFix> fixes;
    std::vector<UnreadRow> unread;
};

}  // namespace norvik
