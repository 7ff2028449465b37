#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "survey/section.h"
#include "survey/position_track.h"

namespace norvik {

// One vertical of the cross-section: its 起点距 and the water depth there,
// with how many soundings gave it and their spread (standard deviation; 0
// for one sounding or a typed depth).
struct Vertical {
    double startDistance = 0;
    double depth = 0;
    int soundings = 1;
    double depthSpread = 0;
};

// What became of every row of the sounding log (or of the typed table):
// used, or why not. unread + withoutDepth + refusedDepth + outsideBand + used
// is every row.
struct SoundingRows {
    int total = 0;
    int used = 0;
    int unread = 0;        // rows the log reader could not read
    int withoutDepth = 0;  // fixes before the first echo reading
    int refusedDepth = 0;  // a negative or non-finite depth
    int outsideBand = 0;   // farther from the middle line than the band
    std::vector<SkippedRow> firstProblems;  // the first rows not read or refused, with why

    int dropped() const { return total - used; }
};

struct CrossSection {
    std::vector<Vertical> verticals;  // by 起点距
    SoundingRows rows;
    double band = 0;  // the band used, in metres (0 for a table)
};

// How many not-read rows a cross-section names by line.
inline constexpr int kNamedRowProblems = 5;

// The band a sounding is taken within when none is given: half the distance
// to the nearer of the upper and lower lines, so a boat's ordinary drift
// stays in, and at least 5 m.
double defaultBand(const SectionGeometry& section);

// The depth profile of the middle section from a sounding crossing: every
// fix with a depth that lies within `band` metres of the middle line (the
// default band when none) is projected onto it, and the fixes are averaged in
// bins of `bin` metres of 起点距 (bins counted from the first point), each bin
// giving one vertical at the mean 起点距 and mean depth of its fixes. Throws
// SurveyError for a band or bin that is not a positive, finite width that
// divides the section into a countable number of bins.
CrossSection soundingCrossSection(const SurveyTrack& sounding, const SectionGeometry& section,
                                  std::optional<double> band, double bin);

// A typed table (起点距, depth) as a cross-section; rows with a negative or
// non-finite depth are refused and counted, named by their row number.
CrossSection tableCrossSection(const std::vector<Vertical>& table);

// A water edge as measured: its 起点距 and the depth there. Without a 起点距
// the end vertical of the profile is the edge.
struct WaterEdge {
    std::optional<double> startDistance;
    double depth = 0;
};

// The profile between its water edges: a given edge drops the verticals
// beyond it and becomes a vertical itself with its depth, so the profile runs
// linearly from the nearest measured vertical to it. The first edge is the
// one towards the initial-point bank.
std::vector<Vertical> profileBetweenEdges(std::vector<Vertical> profile, const WaterEdge& firstEdge,
                                          const WaterEdge& secondEdge);

}  // namespace norvik
