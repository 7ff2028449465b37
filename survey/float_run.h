#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "survey/section.h"
#include "survey/track.h"

namespace norvik {

// Where and when a track passes a line parallel to the middle one, the
// moment and 起点距 interpolated linearly between the two fixes around it.
struct LineCrossing {
    double time = 0;
    double startDistance = 0;
    PlanePoint point;
    std::size_t segment = 0;  // the crossing lies between fixes segment and segment + 1
};

// Every passage of the line at `offset`, in track order. A fix exactly on the
// line counts once, with the segment that reaches it.
std::vector<LineCrossing> lineCrossings(const RecordedTrack& track, const SectionGeometry& section, double offset);

// The corrected flow a·v² + b·v + c, applied to each float's velocity when
// the operator chooses it.
struct FlowCorrection {
    bool enabled = false;
    double a = 0;
    double b = 1;
    double c = 0;

    double apply(double velocity) const { return enabled ? a * velocity * velocity + b * velocity + c : velocity; }
};

// One float run measured against the section lines. When GNSS noise makes a
// track pass a line more than once, the line's moment and 起点距 are the means
// over its passages, which stay centred on the true passage.
struct FloatRun {
    QString source;
    bool valid = false;
    QString reason;  // why not valid, for the operator; empty when valid
    std::optional<double> upperTime;
    std::optional<double> lowerTime;
    std::optional<double> startDistance;     // 起点距 where it passes the middle line
    std::optional<double> travelTime;        // seconds from the upper line to the lower
    std::optional<double> trackLength;       // metres along its own track between them
    std::optional<double> measuredVelocity;  // line distance / travel time
    std::optional<double> velocity;          // after the correction, when chosen
};

FloatRun measureFloatRun(const RecordedTrack& track, const SectionGeometry& section, const FlowCorrection& correction);

}  // namespace norvik
