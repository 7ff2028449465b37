#pragma once

namespace norvik {

// WGS-84 decimal degrees, signed: south and west negative.
struct GeoPoint {
    double latitude = 0;
    double longitude = 0;
    bool operator==(const GeoPoint&) const = default;
};

// Metres east and north of a local origin.
struct PlanePoint {
    double east = 0;
    double north = 0;
};

// A transverse Mercator plane on the WGS-84 ellipsoid, its central meridian
// through the origin and its scale exact there, so a metre typed for the
// section lines is a metre on the ground at any latitude and on either side
// of the antimeridian. Over a river section (a few kilometres at most) the
// scale differs from 1 by less than 1e-7; north of the plane is true north at
// the origin.
class LocalPlane {
public:
    explicit LocalPlane(GeoPoint origin);

    PlanePoint toPlane(GeoPoint point) const;
    GeoPoint toGeo(PlanePoint point) const;

private:
    GeoPoint origin_;
    double originNorthing_ = 0;
};

}  // namespace norvik
