#pragma once

#include <QString>

#include <cstddef>
#include <vector>

#include "survey/position_track.h"
#include "survey/section.h"
#include "track/track.h"

namespace norvik {

// Where and when a track passes a line parallel to the middle one, the
// moment and 起点距 interpolated linearly between the two fixes around it.
struct LineCrossing {
    double time = 0;
    double startDistance = 0;
    PlanePoint point;
    std::size_t segment = 0;  // the crossing lies between fixes segment and segment + 1
};

// Every passage of the line at `offset`, in track order, either way. A fix
// exactly on the line counts once, with the segment that reaches it.
std::vector<LineCrossing> lineCrossings(TrackView track, const SectionGeometry& section, double offset);

// One passage of a float through the three lines in the drift direction: the
// upper line, then the middle, then the lower, each crossed downstream with
// no crossing back in between. GNSS noise that takes a track back and forth
// over one line within a few metres of it makes one crossing, at the mean of
// its passes; a walk back upstream across the lines ends a passage.
struct FloatPassage {
    // The part of the track the passage uses, as indices of its fixes: the fix
    // before the upper crossing to the fix after the lower one.
    std::size_t firstFix = 0;
    std::size_t lastFix = 0;
    LineCrossing upper;
    LineCrossing middle;
    LineCrossing lower;
    double trackLength = 0;            // metres along the fixes from the upper crossing to the lower
    std::vector<std::size_t> outliers;  // fixes inside the part left out: a step into them and out of
                                       // them at an impossible speed
    QString problem;  // why the passage cannot be used; empty when it can
};

struct TrackPassages {
    std::vector<FloatPassage> passages;  // in track order
    QString reason;                      // why there is none, when there is none
};

// The fastest a float (or a step of noise) can plausibly move, whatever the
// track's own pace: a fix reached faster is impossible.
inline constexpr double kImpossibleSpeed = 15;

// Finds every passage of a float's track. Fixes whose steps in and out
// imply an impossible speed (far above the median pace of the steps around
// them, or above kImpossibleSpeed) are left out first; a crossing that lies
// on a single such step (a jump) makes its passage unusable, and so does a
// middle crossing beyond the middle line's two points.
TrackPassages findPassages(TrackView track, const SectionGeometry& section);

// findPassages of a float's whole track, kept with the track for the last
// few sections it was asked for (typing a coefficient recomputes the
// measurement, not the passages).
TrackPassages passagesOf(const SurveyTrack& track, const SectionGeometry& section);
// Whether passagesOf(track, section) is kept, and so costs nothing.
bool passagesKept(const SurveyTrack& track, const SectionGeometry& section);

}  // namespace norvik
