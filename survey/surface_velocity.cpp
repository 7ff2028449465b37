#include "survey/surface_velocity.h"

#include <algorithm>
#include <cmath>

namespace norvik {

SurfaceVelocityCurve::SurfaceVelocityCurve(std::vector<FloatVelocity> floats, Interpolation interpolation)
    : interpolation_(interpolation) {
    std::stable_sort(floats.begin(), floats.end(),
                     [](const FloatVelocity& a, const FloatVelocity& b) { return a.startDistance < b.startDistance; });
    std::vector<int> counts;
    for (const FloatVelocity& run : floats) {
        if (!points_.empty() && points_.back().startDistance == run.startDistance) {
            points_.back().velocity += run.velocity;
            ++counts.back();
        } else {
            points_.push_back(run);
            counts.push_back(1);
        }
    }
    for (std::size_t i = 0; i < points_.size(); ++i) points_[i].velocity /= counts[i];
    if (interpolation_ != Interpolation::Monotone || points_.size() < 2) return;

    // Fritsch and Carlson (1980): the secants, their means as first slopes,
    // zero where the data turn, then each interval's pair of slopes scaled
    // into the circle of radius 3 that keeps its cubic monotone.
    const std::size_t n = points_.size();
    std::vector<double> secants(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        secants[i] = (points_[i + 1].velocity - points_[i].velocity) /
                     (points_[i + 1].startDistance - points_[i].startDistance);
    }
    slopes_.assign(n, 0);
    slopes_.front() = secants.front();
    slopes_.back() = secants.back();
    for (std::size_t i = 1; i + 1 < n; ++i) {
        slopes_[i] = secants[i - 1] * secants[i] <= 0 ? 0 : (secants[i - 1] + secants[i]) / 2;
    }
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (secants[i] == 0) {
            slopes_[i] = slopes_[i + 1] = 0;
            continue;
        }
        const double alpha = slopes_[i] / secants[i];
        const double beta = slopes_[i + 1] / secants[i];
        const double radius = std::hypot(alpha, beta);
        if (radius > 3) {
            const double tau = 3 / radius;
            slopes_[i] = tau * alpha * secants[i];
            slopes_[i + 1] = tau * beta * secants[i];
        }
    }
}

double SurfaceVelocityCurve::at(double startDistance) const {
    if (points_.empty()) return 0;
    if (startDistance <= points_.front().startDistance) return points_.front().velocity;
    if (startDistance >= points_.back().startDistance) return points_.back().velocity;
    const auto after =
        std::upper_bound(points_.begin(), points_.end(), startDistance,
                         [](double s, const FloatVelocity& point) { return s < point.startDistance; });
    const auto i = static_cast<std::size_t>(after - points_.begin()) - 1;
    const FloatVelocity& a = points_[i];
    const FloatVelocity& b = points_[i + 1];
    const double width = b.startDistance - a.startDistance;
    const double t = (startDistance - a.startDistance) / width;
    if (interpolation_ == Interpolation::Linear) return a.velocity + t * (b.velocity - a.velocity);
    // The cubic Hermite form on the interval.
    const double t2 = t * t, t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * a.velocity + (t3 - 2 * t2 + t) * width * slopes_[i] +
           (-2 * t3 + 3 * t2) * b.velocity + (t3 - t2) * width * slopes_[i + 1];
}

}  // namespace norvik
