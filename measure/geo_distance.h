#pragma once

#include <QString>

namespace norvik {

inline constexpr double EARTH_RADIUS = 6378.137;  // kilometres

// Degrees to radians.
double rad(double d);

// Great-circle distance in metres between two points in decimal degrees
// (haversine on a sphere).
double greatCircleMetres(double lat1, double lon1, double lat2, double lon2);

// The same between two points given as decimal-degree texts. 0 when any text
// is not a number.
double GetDistance(const QString& wd1, const QString& jd1, const QString& wd2, const QString& jd2);

}  // namespace norvik
