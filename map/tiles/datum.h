#pragma once

#include <QString>

namespace norvik::tiles {

// A position in decimal degrees, signed: south and west are negative.
struct GeoPoint {
    double longitude = 0;
    double latitude = 0;
};

// The geodetic data the map providers draw in. Positions arrive in WGS-84;
// Gaode's tiles are drawn in GCJ-02, Baidu's in BD-09 (GCJ-02 turned a little
// further); 天地图 and OpenStreetMap use WGS-84 (CGCS2000 differs by
// centimetres).
enum class Datum { Wgs84, Gcj02, Bd09 };

// The rectangle in which the providers shift positions to GCJ-02. Outside it
// they draw WGS-84 as it is, and so do we.
bool insideShiftedArea(GeoPoint point);

GeoPoint wgs84ToGcj02(GeoPoint point);
// Inverse of wgs84ToGcj02, found by iteration to well under a millimetre.
GeoPoint gcj02ToWgs84(GeoPoint point);
GeoPoint gcj02ToBd09(GeoPoint point);
GeoPoint bd09ToGcj02(GeoPoint point);
GeoPoint wgs84ToBd09(GeoPoint point);
GeoPoint bd09ToWgs84(GeoPoint point);
GeoPoint convert(GeoPoint point, Datum from, Datum to);

// Baidu's own Mercator: BD-09 degrees to the plane its tiles are numbered in
// (units of about a metre, origin at 0°, 0°, y northwards).
struct PlanePoint {
    double x = 0;
    double y = 0;
};
PlanePoint bd09ToBaiduMercator(GeoPoint point);
GeoPoint baiduMercatorToBd09(PlanePoint point);

// Spherical Web Mercator in metres (EPSG:3857), clamped to its square.
PlanePoint webMercator(GeoPoint point);

// A decoded coordinate text ("117.410639") with its hemisphere letter: S and
// W make it negative. NaN when the text is not a number.
double signedDegrees(const QString& text, const QString& hemisphere);

}  // namespace norvik::tiles
