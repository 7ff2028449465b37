#include "survey/uncertainty.h"
#include "survey/median.h"

#include <algorithm>
#include <cmath>

#include "survey/measurement.h"

namespace norvik {

namespace {

// Standard uncertainties (one standard deviation, relative) the data cannot
// tell. A float coefficient typed from the usual 0.80–0.90 is known to about
// ±0.05, a spread of ±6 % read as uniform.
constexpr double kCoefficient = 0.035;
// An echo sounder's calibration and the speed of sound in the water.
constexpr double kSounder = 0.01;
// How far one float's velocity may stand from the mean surface velocity at
// its place (eddies, wind, the float's own draught), before the floats tell
// their own spread; the floats' spread counts as this many of them.
constexpr double kFloatVelocity = 0.04;
constexpr double kFloatVelocityWeight = 3;
constexpr std::size_t kLeastFloatsToTell = 3;
// How far the velocity of a stretch may be off what the curve or the bank
// coefficient gives it: in an edge strip at least kEdgeStrip, and for
// either, this much more for every width of the section the stretch spans.
constexpr double kEdgeStrip = 0.10;
constexpr double kEdgeStretch = 0.5;
constexpr double kFloatStretch = 0.3;
// A water edge measured by tape from a known point.
constexpr double kTypedEdge = 0.1;  // metres
// The bed between two depths may stand off their straight line by this share
// of the part's area for every width of the section the stretch spans.
constexpr double kDepthGap = 1.0;
// A fix's spread when the tracks cannot tell it, and the least they may.
constexpr double kDefaultPositionNoise = 1.0;  // metres
constexpr double kLeastPositionNoise = 0.05;
constexpr double kCoverage = 2;

double square(double value) { return value * value; }

// The spread of a fix, from how far each fix of the passages stands off the
// straight line between its neighbours (a float drifts steadily over a few
// seconds): with independent errors of spread σ per axis, that offset has
// the variance σ²(1 + a² + b²) for the neighbours' weights a and b.
double positionNoise(const Measurement& measurement, const MeasurementResult& result) {
    const SectionGeometry& section = *result.section;
    std::vector<double> scaled;
    for (const FloatRun& run : result.floats) {
        if (!run.valid || run.track < 0) continue;
        const SurveyTrack& track = measurement.floats[static_cast<std::size_t>(run.track)];
        std::vector<std::size_t> kept;
        for (std::size_t i = run.firstFix; i <= run.lastFix && i < track.fixes.size(); ++i) {
            if (std::find(run.outlierTimes.begin(), run.outlierTimes.end(), track.fixes[i].seconds()) ==
                run.outlierTimes.end()) {
                kept.push_back(i);
            }
        }
        // Each fix projected once, not once for each of its three neighbourhoods.
        std::vector<PlanePoint> points;
        points.reserve(kept.size());
        for (const std::size_t i : kept) points.push_back(section.toPlane(track.fixes[i]));
        for (std::size_t k = 1; k + 1 < kept.size(); ++k) {
            const Fix& before = track.fixes[kept[k - 1]];
            const Fix& here = track.fixes[kept[k]];
            const Fix& after = track.fixes[kept[k + 1]];
            const double span = after.seconds() - before.seconds();
            if (!(span > 0)) continue;
            const double b = (here.seconds() - before.seconds()) / span, a = 1 - b;
            const PlanePoint& p0 = points[k - 1];
            const PlanePoint& p1 = points[k];
            const PlanePoint& p2 = points[k + 1];
            const double factor = 1 + a * a + b * b;
            scaled.push_back(square(p1.east - (a * p0.east + b * p2.east)) / factor);
            scaled.push_back(square(p1.north - (a * p0.north + b * p2.north)) / factor);
        }
    }
    if (scaled.size() < 10) return kDefaultPositionNoise;
    // The median of a squared standard normal is 0.455.
    return std::max(kLeastPositionNoise, std::sqrt(median(std::move(scaled)) / 0.455));
}

}  // namespace

std::optional<Uncertainty> estimateUncertainty(const Measurement& measurement, const MeasurementResult& result) {
    if (!result.discharge || !result.section || !(result.discharge->discharge > 0)) return std::nullopt;
    const Discharge& discharge = *result.discharge;
    const double q = discharge.discharge;
    const DischargeOptions& options = measurement.options;
    const std::vector<Vertical>& profile = result.profile;

    std::vector<FloatVelocity> floats;
    for (const FloatRun& run : result.floats) {
        if (run.valid) floats.push_back({*run.startDistance, *run.velocity});
    }
    const std::size_t count = floats.size();
    Uncertainty u;
    u.positionNoise = positionNoise(measurement, result);

    auto dischargeWith = [&](const std::vector<FloatVelocity>& changed) {
        return computeDischarge(profile, changed, options).discharge;
    };
    // How the discharge follows each float's velocity: its share, relative.
    std::vector<double> weights(count, 0);
    for (std::size_t j = 0; j < count; ++j) {
        std::vector<FloatVelocity> changed = floats;
        changed[j].velocity *= 1.01;
        weights[j] = (dischargeWith(changed) - q) / q / 0.01;
    }

    // Timing: each crossing moment off by the fix spread over the speed
    // across the line, so the velocity by √2·σ over the line distance.
    const double lineDistance = measurement.section.upperDistance + measurement.section.lowerDistance;
    const double perFloatTiming = std::sqrt(2.0) * u.positionNoise / lineDistance;
    double timing = 0;
    for (const double weight : weights) timing += square(weight * perFloatTiming);

    // Velocity: each float against the curve through the others, where it
    // has neighbours both sides; the neighbours' own spread and the curve's
    // error take about half as much again.
    std::vector<double> offCurve;
    for (std::size_t j = 0; j < count; ++j) {
        std::vector<FloatVelocity> others;
        bool before = false, after = false;
        for (std::size_t k = 0; k < count; ++k) {
            if (floats[k].startDistance == floats[j].startDistance) continue;
            others.push_back(floats[k]);
            before = before || floats[k].startDistance < floats[j].startDistance;
            after = after || floats[k].startDistance > floats[j].startDistance;
        }
        if (!before || !after) continue;
        const double expected = SurfaceVelocityCurve(others, options.method == EdgeMethod::Legacy
                                                                 ? Interpolation::Linear
                                                                 : options.interpolation)
                                    .at(floats[j].startDistance);
        // A float near a bank against a curve near zero says little: at most 100 %.
        if (expected > 0) offCurve.push_back(square(std::min(1.0, (floats[j].velocity - expected) / expected)) / 1.5);
    }
    double floatSpread = kFloatVelocity;
    if (offCurve.size() >= kLeastFloatsToTell) {
        const double seen = median(offCurve) / 0.455;
        floatSpread = std::sqrt((kFloatVelocityWeight * square(kFloatVelocity) + offCurve.size() * seen) /
                                (kFloatVelocityWeight + offCurve.size()));
    }
    double velocity = 0;
    for (const double weight : weights) velocity += square(weight * floatSpread);

    // Verticals: between two floats the velocity is drawn, not measured, and
    // in an edge strip it is a bank coefficient's guess; either may be off
    // by a share that grows with the stretch's part of the width.
    const double firstEdge = profile.front().startDistance, secondEdge = profile.back().startDistance;
    std::vector<double> stops{firstEdge};
    for (const FloatVelocity& run : floats) stops.push_back(std::clamp(run.startDistance, firstEdge, secondEdge));
    stops.push_back(secondEdge);
    std::sort(stops.begin(), stops.end());
    auto shareBetween = [&](double from, double to) {
        double share = 0;
        for (std::size_t k = 0; k < discharge.parts.size(); ++k) {
            const double a = discharge.verticals[k].startDistance, b = discharge.verticals[k + 1].startDistance;
            const double overlap = std::min(b, to) - std::max(a, from);
            if (overlap > 0 && b > a) share += discharge.parts[k].discharge * overlap / (b - a);
        }
        return share / discharge.virtualDischarge;
    };
    double verticals = 0;
    for (std::size_t k = 0; k + 1 < stops.size(); ++k) {
        const double stretch = (stops[k + 1] - stops[k]) / discharge.width;
        if (!(stretch > 0)) continue;
        const bool edge = k == 0 || k + 2 == stops.size();
        const double off = edge ? kEdgeStrip + kEdgeStretch * stretch : kFloatStretch * stretch;
        verticals += square(shareBetween(stops[k], stops[k + 1]) * off);
    }

    // Width: where each water edge lies, and the strip beyond an edge not reached.
    double width = 0;
    const WaterEdge* edges[] = {&measurement.firstEdge, &measurement.secondEdge};
    for (int side = 0; side < 2; ++side) {
        const PartialSection& part = side == 0 ? discharge.parts.front() : discharge.parts.back();
        const double perMetre = part.width > 0 ? options.floatCoefficient * part.discharge / part.width : 0;
        const double place = edges[side]->startDistance ? kTypedEdge : u.positionNoise;
        width += square(place * perMetre / q);
        const Vertical& end = side == 0 ? profile.front() : profile.back();
        const Vertical& next = side == 0 ? profile[1] : profile[profile.size() - 2];
        if (edges[side]->startDistance || !(std::round(end.depth * 100) / 100 > kShallowEdge)) continue;
        // The bank goes on at the slope of the profile's end, within a tenth of the width.
        const double slope = std::fabs(end.depth - next.depth) / std::fabs(end.startDistance - next.startDistance);
        const double beyond = std::min(discharge.width / 10, slope > 0 ? end.depth / slope : discharge.width / 10);
        const double edgeVelocity = options.method == EdgeMethod::Legacy
                                        ? part.meanVelocity
                                        : discharge.edges[side].velocity;
        const double missing = options.floatCoefficient * edgeVelocity * end.depth * beyond / 2;
        // Anywhere from nothing to all of it: uniform, and centred on the figure's side.
        width += square(missing / q) / 3;
    }

    // Depth: the sounder, each vertical's own spread, and the stretches the
    // profile bridges by a straight line.
    double depth = square(kSounder);
    const double bin = measurement.useTable ? 0 : measurement.bin;
    for (std::size_t k = 0; k < discharge.parts.size(); ++k) {
        const PartialSection& part = discharge.parts[k];
        if (!(part.area > 0)) continue;
        const double share = options.floatCoefficient * part.discharge / q;
        const auto error = [&](const VerticalResult& v) {
            const auto found = std::find_if(profile.begin(), profile.end(), [&](const Vertical& p) {
                return p.startDistance == v.startDistance;
            });
            if (found == profile.end() || found->soundings < 2) return 0.0;
            return found->depthSpread / std::sqrt(double(found->soundings));
        };
        const double spread = part.width / 2 *
                              std::hypot(error(discharge.verticals[k]), error(discharge.verticals[k + 1]));
        const double unsounded = std::max(0.0, part.width - bin);
        const double bridged = kDepthGap * unsounded / discharge.width;
        depth += square(share) * (square(spread / part.area) + square(bridged));
    }

    u.timing = kCoverage * std::sqrt(timing) * 100;
    u.velocity = kCoverage * std::sqrt(velocity) * 100;
    u.verticals = kCoverage * std::sqrt(verticals) * 100;
    u.width = kCoverage * std::sqrt(width) * 100;
    u.depth = kCoverage * std::sqrt(depth) * 100;
    u.coefficient = kCoverage * kCoefficient * 100;
    u.percent = std::sqrt(square(u.timing) + square(u.velocity) + square(u.verticals) + square(u.width) +
                          square(u.depth) + square(u.coefficient));
    return u;
}

}  // namespace norvik
