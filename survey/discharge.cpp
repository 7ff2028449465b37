#include "survey/discharge.h"

#include <algorithm>
#include <cmath>

#include "survey/survey_error.h"

namespace norvik {

namespace {

// Verticals closer than this stand at one place.
constexpr double kSameVertical = 0.001;

struct Anchor {
    double startDistance;
    double velocity;
};

double between(const Anchor& a, const Anchor& b, double startDistance) {
    if (b.startDistance == a.startDistance) return b.velocity;
    const double fraction = (startDistance - a.startDistance) / (b.startDistance - a.startDistance);
    return a.velocity + fraction * (b.velocity - a.velocity);
}

double depthAt(const std::vector<Vertical>& profile, double startDistance) {
    if (startDistance <= profile.front().startDistance) return profile.front().depth;
    if (startDistance >= profile.back().startDistance) return profile.back().depth;
    const auto after = std::upper_bound(profile.begin(), profile.end(), startDistance,
                                        [](double s, const Vertical& v) { return s < v.startDistance; });
    const Vertical& a = *(after - 1);
    const Vertical& b = *after;
    if (b.startDistance == a.startDistance) return b.depth;
    return a.depth + (startDistance - a.startDistance) / (b.startDistance - a.startDistance) * (b.depth - a.depth);
}

}  // namespace

double legacySurfaceVelocityAt(double startDistance, const std::vector<FloatVelocity>& floats, double firstEdge,
                               double secondEdge, double edgeCoefficient) {
    const SurfaceVelocityCurve curve(floats, Interpolation::Linear);
    if (curve.empty()) return 0;
    std::vector<Anchor> anchors;
    for (const FloatVelocity& point : curve.points()) anchors.push_back({point.startDistance, point.velocity});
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

Discharge computeDischarge(const std::vector<Vertical>& profileIn, const std::vector<FloatVelocity>& floats,
                           const DischargeOptions& options) {
    if (profileIn.size() < 2) throw SurveyError(QStringLiteral("断面上的垂线少于两条，无法计算面积"));
    if (floats.empty()) throw SurveyError(QStringLiteral("没有有效的浮标"));
    std::vector<Vertical> profile = profileIn;
    std::stable_sort(profile.begin(), profile.end(),
                     [](const Vertical& a, const Vertical& b) { return a.startDistance < b.startDistance; });
    Discharge result;
    const double firstEdge = profile.front().startDistance;
    const double secondEdge = profile.back().startDistance;
    result.width = secondEdge - firstEdge;
    if (!(result.width > 0)) throw SurveyError(QStringLiteral("水面宽为零，无法计算流量"));

    const bool legacy = options.method == EdgeMethod::Legacy;
    result.curve = SurfaceVelocityCurve(floats, legacy ? Interpolation::Linear : options.interpolation);
    const double lowest = result.curve.first(), highest = result.curve.last();
    for (const Vertical& vertical : profile) {
        VerticalResult row{vertical.startDistance, vertical.depth, std::nullopt, false};
        if (legacy) {
            row.velocity = legacySurfaceVelocityAt(vertical.startDistance, floats, firstEdge, secondEdge,
                                                   options.edgeCoefficient);
        } else if (vertical.startDistance >= lowest && vertical.startDistance <= highest) {
            row.velocity = result.curve.at(vertical.startDistance);
        }
        result.verticals.push_back(row);
        result.maxDepth = std::max(result.maxDepth, vertical.depth);
    }
    if (!legacy) {
        // The outermost floats bound the edge strips where they crossed, so
        // the strips do not jump with whether a float passed a little before
        // or after a sounded vertical: where no vertical stands there, one
        // is added, its depth from the profile.
        for (const double at : {lowest, highest}) {
            const double place = std::clamp(at, firstEdge, secondEdge);
            const auto after = std::lower_bound(result.verticals.begin(), result.verticals.end(), place,
                                                [](const VerticalResult& v, double s) { return v.startDistance < s; });
            if (after != result.verticals.end() && std::fabs(after->startDistance - place) < kSameVertical) {
                after->velocity = result.curve.at(place);
            } else if (after != result.verticals.begin() && std::fabs((after - 1)->startDistance - place) < kSameVertical) {
                (after - 1)->velocity = result.curve.at(place);
            } else {
                result.verticals.insert(after, {place, depthAt(profile, place), result.curve.at(place), true});
            }
        }
    }

    std::size_t first = 0, last = result.verticals.size() - 1;
    if (!legacy) {
        while (!result.verticals[first].velocity) ++first;
        while (!result.verticals[last].velocity) --last;
        const double firstVelocity = options.bankCoefficients[0] * *result.verticals[first].velocity;
        const double lastVelocity = options.bankCoefficients[1] * *result.verticals[last].velocity;
        result.edges[0] = {firstEdge, result.verticals[first].startDistance, firstVelocity};
        result.edges[1] = {result.verticals[last].startDistance, secondEdge, lastVelocity};
    }
    for (std::size_t i = 0; i + 1 < result.verticals.size(); ++i) {
        const VerticalResult& a = result.verticals[i];
        const VerticalResult& b = result.verticals[i + 1];
        PartialSection part;
        part.width = b.startDistance - a.startDistance;
        part.area = (a.depth + b.depth) / 2 * part.width;
        if (!legacy && i < first) {
            part.meanVelocity = result.edges[0].velocity;
            part.edge = 1;
        } else if (!legacy && i >= last) {
            part.meanVelocity = result.edges[1].velocity;
            part.edge = 2;
        } else {
            part.meanVelocity = (*a.velocity + *b.velocity) / 2;
        }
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
    for (const FloatVelocity& run : floats) result.maxSurfaceVelocity = std::max(result.maxSurfaceVelocity, run.velocity);
    for (const double figure : {result.discharge, result.virtualDischarge, result.area, result.width, result.meanDepth,
                                result.maxDepth, result.meanVelocity, result.maxSurfaceVelocity}) {
        if (!std::isfinite(figure)) throw SurveyError(QStringLiteral("计算结果不是有限的数，请检查输入的数值"));
    }
    return result;
}

}  // namespace norvik
