#include "survey/float_run.h"

#include <cmath>

namespace norvik {

namespace {

double distanceBetween(PlanePoint a, PlanePoint b) { return std::hypot(a.east - b.east, a.north - b.north); }

struct MeanCrossing {
    double time = 0;
    double startDistance = 0;
};

MeanCrossing meanOf(const std::vector<LineCrossing>& crossings) {
    MeanCrossing mean;
    for (const LineCrossing& crossing : crossings) {
        mean.time += crossing.time;
        mean.startDistance += crossing.startDistance;
    }
    mean.time /= static_cast<double>(crossings.size());
    mean.startDistance /= static_cast<double>(crossings.size());
    return mean;
}

// Along the track from the first passage of the upper line to the last
// passage of the lower one.
double trackLengthBetween(const std::vector<PlanePoint>& points, const LineCrossing& from, const LineCrossing& to) {
    if (to.segment <= from.segment) return distanceBetween(from.point, to.point);
    double length = distanceBetween(from.point, points[from.segment + 1]);
    for (std::size_t i = from.segment + 1; i < to.segment; ++i) length += distanceBetween(points[i], points[i + 1]);
    return length + distanceBetween(points[to.segment], to.point);
}

}  // namespace

std::vector<LineCrossing> lineCrossings(const RecordedTrack& track, const SectionGeometry& section, double offset) {
    std::vector<LineCrossing> crossings;
    for (std::size_t i = 0; i + 1 < track.fixes.size(); ++i) {
        const TrackFix& from = track.fixes[i];
        const TrackFix& to = track.fixes[i + 1];
        const PlanePoint a = section.toPlane(from.position);
        const PlanePoint b = section.toPlane(to.position);
        const double before = section.offset(a) - offset;
        const double after = section.offset(b) - offset;
        if (!((before < 0 && after >= 0) || (before > 0 && after <= 0))) continue;
        const double fraction = before / (before - after);
        const PlanePoint point{a.east + fraction * (b.east - a.east), a.north + fraction * (b.north - a.north)};
        crossings.push_back({from.time + fraction * (to.time - from.time), section.startDistance(point), point, i});
    }
    return crossings;
}

FloatRun measureFloatRun(const RecordedTrack& track, const SectionGeometry& section, const FlowCorrection& correction) {
    FloatRun run;
    run.source = track.source;
    if (track.fixes.size() < 2) {
        run.reason = QStringLiteral("定位点少于两个");
        return run;
    }
    const auto upper = lineCrossings(track, section, section.upperOffset());
    const auto middle = lineCrossings(track, section, 0);
    const auto lower = lineCrossings(track, section, section.lowerOffset());
    if (!upper.empty()) run.upperTime = meanOf(upper).time;
    if (!lower.empty()) run.lowerTime = meanOf(lower).time;
    if (!middle.empty()) run.startDistance = meanOf(middle).startDistance;

    if (upper.empty() && lower.empty()) {
        run.reason = QStringLiteral("未穿过上断面和下断面");
        return run;
    }
    if (upper.empty()) {
        run.reason = QStringLiteral("未穿过上断面");
        return run;
    }
    if (lower.empty()) {
        run.reason = QStringLiteral("未穿过下断面");
        return run;
    }
    if (middle.empty()) {
        run.reason = QStringLiteral("未穿过中断面");
        return run;
    }
    run.travelTime = *run.lowerTime - *run.upperTime;
    std::vector<PlanePoint> points;
    points.reserve(track.fixes.size());
    for (const TrackFix& fix : track.fixes) points.push_back(section.toPlane(fix.position));
    run.trackLength = trackLengthBetween(points, upper.front(), lower.back());
    if (*run.travelTime < 0) {
        run.reason = QStringLiteral("先过下断面后过上断面，与其他浮标的漂向相反");
        return run;
    }
    if (*run.travelTime == 0) {
        run.reason = QStringLiteral("上下断面之间的历时为零");
        return run;
    }
    run.measuredVelocity = (section.lowerOffset() - section.upperOffset()) / *run.travelTime;
    run.velocity = correction.apply(*run.measuredVelocity);
    run.valid = true;
    return run;
}

}  // namespace norvik
