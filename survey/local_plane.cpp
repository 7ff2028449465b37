#include "survey/local_plane.h"

#include <GeographicLib/Constants.hpp>
#include <GeographicLib/TransverseMercator.hpp>

namespace norvik {

namespace {

// Scale 1 on the central meridian: the plane's metres are the ground's there.
const GeographicLib::TransverseMercator& projection() {
    static const GeographicLib::TransverseMercator instance(GeographicLib::Constants::WGS84_a(),
                                                            GeographicLib::Constants::WGS84_f(), 1.0);
    return instance;
}

}  // namespace

LocalPlane::LocalPlane(GeoPoint origin) : origin_(origin) {
    double east = 0;
    projection().Forward(origin.longitude, origin.latitude, origin.longitude, east, originNorthing_);
}

PlanePoint LocalPlane::toPlane(GeoPoint point) const {
    double east = 0, north = 0;
    // The projection takes the longitude difference across the antimeridian itself.
    projection().Forward(origin_.longitude, point.latitude, point.longitude, east, north);
    return {east, north - originNorthing_};
}

GeoPoint LocalPlane::toGeo(PlanePoint point) const {
    double latitude = 0, longitude = 0;
    projection().Reverse(origin_.longitude, point.east, point.north + originNorthing_, latitude, longitude);
    return {latitude, longitude};
}

}  // namespace norvik
