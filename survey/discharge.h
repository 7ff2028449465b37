#pragma once

#include <array>
#include <optional>
#include <vector>

#include "survey/cross_section.h"
#include "survey/surface_velocity.h"

namespace norvik {

// How the strips at the water edges are computed.
enum class EdgeMethod {
    // The mean-section method of the standards: each edge strip, from the
    // water edge to the nearest vertical with a velocity, at that vertical's
    // velocity times its bank's coefficient.
    Standard,
    // Measurement files written before the bank coefficients: the surface
    // velocity falls linearly from the outermost float to edgeCoefficient
    // times its velocity at the water edge, with linear interpolation.
    Legacy,
};

// The bank coefficient's usual values, for the choices of the window.
inline constexpr double kSlopingBank = 0.70;  // 0.67–0.75 for a sloping bank
inline constexpr double kSteepBank = 0.80;
inline constexpr double kSmoothWall = 0.90;
inline constexpr double kDeadWaterEdge = 0.60;

struct DischargeOptions {
    double floatCoefficient = 0.85;
    std::array<double, 2> bankCoefficients{kSlopingBank, kSlopingBank};  // initial-point bank, then the other
    Interpolation interpolation = Interpolation::Monotone;
    EdgeMethod method = EdgeMethod::Standard;
    double edgeCoefficient = 0;  // Legacy only
};

struct VerticalResult {
    double startDistance = 0;
    double depth = 0;
    // The surface velocity read from the curve, for the verticals between
    // the outermost floats; the verticals of the edge strips have none.
    std::optional<double> velocity;
    bool added = false;  // not sounded: put where an outermost float crossed
};

// The part of the section between two neighbouring verticals.
struct PartialSection {
    double width = 0;
    double area = 0;
    double meanVelocity = 0;
    double discharge = 0;  // virtual: before the float coefficient
    int edge = 0;          // 1 or 2 when it belongs to that bank's edge strip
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
    SurfaceVelocityCurve curve;
    // The edge strips (Standard): from the water edge to the nearest vertical
    // with a velocity, and the velocity taken there (coefficient × its velocity).
    struct EdgeStrip {
        double from = 0;
        double to = 0;
        double velocity = 0;
    };
    std::array<EdgeStrip, 2> edges;
};

// The surface velocity of the Legacy method at a 起点距: linear between the
// floats (floats at the same 起点距 averaged), and from the outermost float
// linearly to the edge coefficient times its velocity at the water edge.
double legacySurfaceVelocityAt(double startDistance, const std::vector<FloatVelocity>& floats, double firstEdge,
                               double secondEdge, double edgeCoefficient);

// The discharge by the mean-section method. Between neighbouring verticals
// the partial area is the mean depth times the width; the profile's end
// verticals are the water edges. Standard: the curve through the floats is
// read at the verticals between the outermost floats, a vertical standing at
// each outermost float (added where none was sounded, its depth from the
// profile); between two of them the partial velocity is the mean of theirs;
// each edge strip takes its bank coefficient times the velocity of the
// vertical that bounds it, the outermost float's. The virtual
// discharge is the sum of the partial products and the discharge the float
// coefficient times it. Throws SurveyError with fewer than two verticals, a
// width of zero, no float, or figures that are not finite.
Discharge computeDischarge(const std::vector<Vertical>& profile, const std::vector<FloatVelocity>& floats,
                           const DischargeOptions& options);

}  // namespace norvik
