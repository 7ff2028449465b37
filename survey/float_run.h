#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "survey/float_passage.h"
#include "survey/position_track.h"
#include "survey/section.h"

namespace norvik {

// The corrected flow a·v² + b·v + c, applied to each float's velocity when
// the operator chooses it.
struct FlowCorrection {
    bool enabled = false;
    double a = 0;
    double b = 1;
    double c = 0;

    double apply(double velocity) const { return enabled ? a * velocity * velocity + b * velocity + c : velocity; }
};

// One float run measured against the section lines: one passage of a float's
// track, or the track itself when it has none (then with the reason).
struct FloatRun {
    QString source;
    int track = -1;     // its track among the measurement's floats
    int passage = 0;    // 1 for the track's first passage, 2 for the next; 0 when it has none
    int passages = 0;   // how many passages its track has
    bool valid = false;
    QString reason;  // why not valid, for the operator; empty when valid
    std::optional<double> upperTime;
    std::optional<double> lowerTime;
    std::optional<double> startDistance;     // 起点距 where it passes the middle line
    std::optional<double> travelTime;        // seconds from the upper line to the lower
    std::optional<double> trackLength;       // metres along its own track between them
    std::optional<double> measuredVelocity;  // line distance / travel time
    std::optional<double> velocity;          // after the correction, when chosen
    // The part of the track the run used: its fix indices and moments. The
    // whole track when it has no passage.
    std::size_t firstFix = 0;
    std::size_t lastFix = 0;
    std::optional<double> firstFixTime;
    std::optional<double> lastFixTime;
    std::vector<double> outlierTimes;  // fixes left out of the passage
    bool beyondProfile = false;        // crossed the middle line where no depth was sounded
};

// Every passage of a track as a run, or one invalid run saying why there is none.
std::vector<FloatRun> measureFloatRuns(const SurveyTrack& track, int trackIndex, const SectionGeometry& section,
                                       const FlowCorrection& correction);

}  // namespace norvik
