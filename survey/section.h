#pragma once

#include <array>
#include <vector>

#include "survey/local_plane.h"
#include "survey/position_track.h"

namespace norvik {

// The three section lines as typed: the middle line by two points, the first
// on the initial-point bank, and the distances of the upper and lower lines
// from it in metres.
struct SectionLines {
    GeoPoint first;
    GeoPoint second;
    double upperDistance = 0;
    double lowerDistance = 0;
    bool operator==(const SectionLines&) const = default;
};

// The section lines in a local plane at the middle line's first point.
// 起点距 is the distance along the middle line from its first point; the
// offset is the signed distance from the middle line, positive downstream.
class SectionGeometry {
public:
    // downstreamSide is +1 when downstream lies to the left of the direction
    // from the first point to the second, -1 when to the right. Throws
    // SurveyError when the two points coincide or a distance is negative or
    // both are zero.
    SectionGeometry(const SectionLines& lines, int downstreamSide);

    // The side the floats drift to: the one on which more of their passages
    // can be used. A float log also holds the walk to its release point and
    // back, which read as passages the other way; walked along a bank, beyond
    // the middle line's ends, those cannot be used. With as many either way,
    // the side of the tracks' summed displacement from first fix to last;
    // with no drift at all the left side.
    static int downstreamSideOf(const SectionLines& lines, const std::vector<SurveyTrack>& runs);

    const SectionLines& lines() const { return lines_; }
    int downstreamSide() const { return downstreamSide_; }
    double length() const { return length_; }
    double upperOffset() const { return -lines_.upperDistance; }
    double lowerOffset() const { return lines_.lowerDistance; }

    PlanePoint toPlane(GeoPoint point) const { return plane_.toPlane(point); }
    PlanePoint toPlane(const Fix& fix) const { return plane_.toPlane({fix.latitude, fix.longitude}); }
    double startDistance(PlanePoint point) const;
    double offset(PlanePoint point) const;

    // The point at a 起点距 and an offset, for drawing: a line parallel to the
    // middle one at an offset runs between lineEnds(offset)[0] and [1].
    GeoPoint pointAt(double startDistance, double offset) const;
    std::array<GeoPoint, 2> lineEnds(double offset) const;

private:
    SectionLines lines_;
    int downstreamSide_;
    LocalPlane plane_;
    double length_ = 0;
    PlanePoint along_;       // unit vector from the first point to the second
    PlanePoint downstream_;  // unit vector across it, downstream
};

}  // namespace norvik
