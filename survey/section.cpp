#include "survey/section.h"

#include <cmath>

#include "survey/float_passage.h"
#include "survey/survey_error.h"

namespace norvik {

namespace {

// Below a centimetre the two points are one point measured twice.
constexpr double kShortestSection = 0.01;

double dot(PlanePoint a, PlanePoint b) { return a.east * b.east + a.north * b.north; }

}  // namespace

SectionGeometry::SectionGeometry(const SectionLines& lines, int downstreamSide)
    : lines_(lines), downstreamSide_(downstreamSide < 0 ? -1 : 1), plane_(lines.first) {
    const PlanePoint second = plane_.toPlane(lines.second);
    length_ = std::hypot(second.east, second.north);
    if (!(length_ >= kShortestSection)) throw SurveyError(QStringLiteral("中断面的两个端点重合，断面线长度为零"));
    if (!(lines.upperDistance >= 0) || !(lines.lowerDistance >= 0) || !std::isfinite(lines.upperDistance) ||
        !std::isfinite(lines.lowerDistance) || lines.upperDistance + lines.lowerDistance <= 0) {
        throw SurveyError(QStringLiteral("上下断面到中断面的距离不能为负，且不能都为零"));
    }
    along_ = {second.east / length_, second.north / length_};
    const PlanePoint left{-along_.north, along_.east};
    downstream_ = {left.east * downstreamSide_, left.north * downstreamSide_};
}

int SectionGeometry::downstreamSideOf(const SectionLines& lines, const std::vector<SurveyTrack>& runs) {
    int usable[2] = {0, 0};
    try {
        for (const int side : {1, -1}) {
            const SectionGeometry section(lines, side);
            for (const SurveyTrack& run : runs) {
                for (const FloatPassage& passage : passagesOf(run, section).passages) {
                    if (passage.problem.isEmpty()) ++usable[side > 0 ? 0 : 1];
                }
            }
        }
    } catch (const SurveyError&) {
        // A degenerate section has no sides; its construction reports why.
    }
    if (usable[0] != usable[1]) return usable[0] > usable[1] ? 1 : -1;
    const LocalPlane plane(lines.first);
    const PlanePoint second = plane.toPlane(lines.second);
    const PlanePoint left{-second.north, second.east};
    double drift = 0;
    for (const SurveyTrack& run : runs) {
        if (run.fixes.size() < 2) continue;
        const PlanePoint start = plane.toPlane({run.fixes.front().latitude, run.fixes.front().longitude});
        const PlanePoint end = plane.toPlane({run.fixes.back().latitude, run.fixes.back().longitude});
        drift += dot({end.east - start.east, end.north - start.north}, left);
    }
    return drift < 0 ? -1 : 1;
}

double SectionGeometry::startDistance(PlanePoint point) const { return dot(point, along_); }

double SectionGeometry::offset(PlanePoint point) const { return dot(point, downstream_); }

GeoPoint SectionGeometry::pointAt(double startDistance, double offset) const {
    return plane_.toGeo({along_.east * startDistance + downstream_.east * offset,
                         along_.north * startDistance + downstream_.north * offset});
}

std::array<GeoPoint, 2> SectionGeometry::lineEnds(double offset) const {
    return {pointAt(0, offset), pointAt(length_, offset)};
}

}  // namespace norvik
