#pragma once

namespace norvik {

// WGS-84 decimal degrees, signed: south and west negative.
struct GeoPoint {
    double latitude = 0;
    double longitude = 0;
};

// Metres east and north of a local origin.
struct PlanePoint {
    double east = 0;
    double north = 0;
};

// An equirectangular plane tangent at an origin, on the sphere the track
// metrics measure on, so a metre here is a metre in the distance display.
// A river section spans at most a few kilometres; across one kilometre the
// scale changes by about 1e-4 of the distance at mid latitudes (a few
// centimetres), far below the noise of a GNSS fix, so no ellipsoid or
// transverse Mercator is needed.
class LocalPlane {
public:
    explicit LocalPlane(GeoPoint origin);

    PlanePoint toPlane(GeoPoint point) const;
    GeoPoint toGeo(PlanePoint point) const;

private:
    GeoPoint origin_;
    double metresPerRadianEast_;
};

}  // namespace norvik
