#pragma once

#include <vector>

namespace norvik {

// A valid float's surface velocity at its 起点距.
struct FloatVelocity {
    double startDistance = 0;
    double velocity = 0;
};

enum class Interpolation {
    Monotone,  // a monotone piecewise cubic (Fritsch–Carlson), as an observer draws the curve
    Linear,
};

// The surface velocity across the section through the floats' points, floats
// at the same 起点距 taken at their mean. Between two points the monotone
// curve neither overshoots nor turns back: it rises, falls or stays level as
// the points do, and is flat at a point where the data turn. Outside the
// points it stays at the outermost point's velocity.
class SurfaceVelocityCurve {
public:
    SurfaceVelocityCurve() = default;
    SurfaceVelocityCurve(std::vector<FloatVelocity> floats, Interpolation interpolation);

    bool empty() const { return points_.empty(); }
    double first() const { return points_.front().startDistance; }  // requires !empty()
    double last() const { return points_.back().startDistance; }
    const std::vector<FloatVelocity>& points() const { return points_; }
    double at(double startDistance) const;

private:
    std::vector<FloatVelocity> points_;
    std::vector<double> slopes_;  // the curve's slope at each point (monotone only)
    Interpolation interpolation_ = Interpolation::Monotone;
};

}  // namespace norvik
