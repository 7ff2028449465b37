#pragma once

#include <vector>

#include "survey/cross_section.h"

namespace norvik {

// A valid float's surface velocity at its 起点距.
struct FloatVelocity {
    double startDistance = 0;
    double velocity = 0;
};

struct DischargeOptions {
    double floatCoefficient = 0.85;
    // The surface velocity at a water edge as a share of the nearest float's:
    // 0 lets it fall to zero at the edge.
    double edgeCoefficient = 0;
};

struct VerticalResult {
    double startDistance = 0;
    double depth = 0;
    double velocity = 0;  // surface velocity, interpolated from the floats
};

// The part of the section between two neighbouring verticals.
struct PartialSection {
    double width = 0;
    double area = 0;
    double meanVelocity = 0;
    double discharge = 0;  // virtual: before the float coefficient
};

struct Discharge {
    double discharge = 0;
    double virtualDischarge = 0;
    double area = 0;
    double width = 0;
    double meanDepth = 0;
    double maxDepth = 0;
    double meanVelocity = 0;
    double maxSurfaceVelocity = 0;
    int validFloats = 0;
    std::vector<VerticalResult> verticals;
    std::vector<PartialSection> parts;  // parts[i] lies between verticals i and i + 1
};

// The surface velocity at a 起点距: linear between the floats (floats at the
// same 起点距 averaged), and from the outermost float linearly to the edge
// coefficient times its velocity at the water edge. `floats` sorted or not.
double surfaceVelocityAt(double startDistance, const std::vector<FloatVelocity>& floats, double firstEdge,
                         double secondEdge, double edgeCoefficient);

// The discharge by the mean-section method: between neighbouring verticals
// the partial area is the mean depth times the width, the partial velocity
// the mean of the two verticals' velocities; the virtual discharge is the sum
// of their products and the discharge the float coefficient times it. The
// profile's end verticals are the water edges. Throws SurveyError with fewer
// than two verticals, a width of zero or no float.
Discharge computeDischarge(const std::vector<Vertical>& profile, const std::vector<FloatVelocity>& floats,
                           const DischargeOptions& options);

}  // namespace norvik
