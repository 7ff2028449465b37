#include "survey/discharge.h"

#include <algorithm>

#include "survey/survey_error.h"

namespace norvik {

namespace {

struct Anchor {
    double startDistance;
    double velocity;
};

std::vector<Anchor> floatAnchors(std::vector<FloatVelocity> floats) {
    std::stable_sort(floats.begin(), floats.end(),
                     [](const FloatVelocity& a, const FloatVelocity& b) { return a.startDistance < b.startDistance; });
    std::vector<Anchor> anchors;
    std::vector<int> counts;
    for (const FloatVelocity& run : floats) {
        if (!anchors.empty() && anchors.back().startDistance == run.startDistance) {
            anchors.back().velocity += run.velocity;
            ++counts.back();
        } else {
            anchors.push_back({run.startDistance, run.velocity});
            counts.push_back(1);
        }
    }
    for (std::size_t i = 0; i < anchors.size(); ++i) anchors[i].velocity /= counts[i];
    return anchors;
}

double between(const Anchor& a, const Anchor& b, double startDistance) {
    if (b.startDistance == a.startDistance) return b.velocity;
    const double fraction = (startDistance - a.startDistance) / (b.startDistance - a.startDistance);
    return a.velocity + fraction * (b.velocity - a.velocity);
}

}  // namespace

double surfaceVelocityAt(double startDistance, const std::vector<FloatVelocity>& floats, double firstEdge,
                         double secondEdge, double edgeCoefficient) {
    std::vector<Anchor> anchors = floatAnchors(floats);
    if (anchors.empty()) return 0;
    if (firstEdge < anchors.front().startDistance) {
        anchors.insert(anchors.begin(), {firstEdge, edgeCoefficient * anchors.front().velocity});
    }
    if (secondEdge > anchors.back().startDistance) {
        anchors.push_back({secondEdge, edgeCoefficient * anchors.back().velocity});
    }
    if (startDistance <= anchors.front().startDistance) return anchors.front().velocity;
    if (startDistance >= anchors.back().startDistance) return anchors.back().velocity;
    const auto after = std::upper_bound(anchors.begin(), anchors.end(), startDistance,
                                        [](double s, const Anchor& anchor) { return s < anchor.startDistance; });
    return between(*(after - 1), *after, startDistance);
}

Discharge computeDischarge(const std::vector<Vertical>& profile, const std::vector<FloatVelocity>& floats,
                           const DischargeOptions& options) {
    if (profile.size() < 2) throw SurveyError(QStringLiteral("断面上的垂线少于两条，无法计算面积"));
    if (floats.empty()) throw SurveyError(QStringLiteral("没有有效的浮标"));
    Discharge result;
    const double firstEdge = profile.front().startDistance;
    const double secondEdge = profile.back().startDistance;
    result.width = secondEdge - firstEdge;
    if (!(result.width > 0)) throw SurveyError(QStringLiteral("水面宽为零，无法计算流量"));

    for (const Vertical& vertical : profile) {
        result.verticals.push_back(
            {vertical.startDistance, vertical.depth,
             surfaceVelocityAt(vertical.startDistance, floats, firstEdge, secondEdge, options.edgeCoefficient)});
        result.maxDepth = std::max(result.maxDepth, vertical.depth);
    }
    for (std::size_t i = 0; i + 1 < result.verticals.size(); ++i) {
        const VerticalResult& a = result.verticals[i];
        const VerticalResult& b = result.verticals[i + 1];
        PartialSection part;
        part.width = b.startDistance - a.startDistance;
        part.area = (a.depth + b.depth) / 2 * part.width;
        part.meanVelocity = (a.velocity + b.velocity) / 2;
        part.discharge = part.area * part.meanVelocity;
        result.area += part.area;
        result.virtualDischarge += part.discharge;
        result.parts.push_back(part);
    }
    result.discharge = options.floatCoefficient * result.virtualDischarge;
    result.meanDepth = result.area / result.width;
    result.meanVelocity = result.area > 0 ? result.discharge / result.area : 0;
    result.validFloats = static_cast<int>(floats.size());
    result.maxSurfaceVelocity = floats.front().velocity;
    for (const FloatVelocity& run : floats)
        result.maxSurfaceVelocity = std::max(result.maxSurfaceVelocity, run.velocity);
    return result;
}

}  // namespace norvik
