#include "survey/local_plane.h"

#include <cmath>
#include <numbers>

#include "measure/geo_distance.h"

namespace norvik {

namespace {

constexpr double kMetresPerRadian = EARTH_RADIUS * 1000;

double degrees(double radians) { return radians * 180 / std::numbers::pi; }

}  // namespace

LocalPlane::LocalPlane(GeoPoint origin)
    : origin_(origin), metresPerRadianEast_(kMetresPerRadian * std::cos(rad(origin.latitude))) {}

PlanePoint LocalPlane::toPlane(GeoPoint point) const {
    double longitudeDifference = point.longitude - origin_.longitude;
    // A section across the antimeridian still has its points a few metres apart.
    if (longitudeDifference > 180) longitudeDifference -= 360;
    if (longitudeDifference < -180) longitudeDifference += 360;
    return {rad(longitudeDifference) * metresPerRadianEast_, rad(point.latitude - origin_.latitude) * kMetresPerRadian};
}

GeoPoint LocalPlane::toGeo(PlanePoint point) const {
    return {origin_.latitude + degrees(point.north / kMetresPerRadian),
            origin_.longitude + degrees(point.east / metresPerRadianEast_)};
}

}  // namespace norvik
