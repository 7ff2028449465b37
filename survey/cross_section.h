#pragma once

#include <optional>
#include <vector>

#include "survey/section.h"
#include "survey/track.h"

namespace norvik {

// One vertical of the cross-section: its 起点距 and the water depth there.
struct Vertical {
    double startDistance = 0;
    double depth = 0;
};

// The depth profile of the middle section from a sounding crossing: every
// fix with a depth that lies within `band` metres of the middle line is
// projected onto it, and the fixes are averaged in bins of `bin` metres of
// 起点距 (bins counted from the first point), each bin giving one vertical at
// the mean 起点距 and mean depth of its fixes. Sorted by 起点距. Throws
// SurveyError for a band or bin that is not positive.
std::vector<Vertical> soundingProfile(const RecordedTrack& sounding, const SectionGeometry& section, double band,
                                      double bin);

// A water edge typed by the operator; without a 起点距 the end vertical of the
// profile is the edge.
struct WaterEdge {
    std::optional<double> startDistance;
    double depth = 0;
};

// The profile between its water edges: a typed edge drops the verticals
// beyond it and becomes a vertical itself, with its typed depth. The first
// edge is the one towards the initial-point bank.
std::vector<Vertical> profileBetweenEdges(std::vector<Vertical> profile, const WaterEdge& firstEdge,
                                          const WaterEdge& secondEdge);

}  // namespace norvik
