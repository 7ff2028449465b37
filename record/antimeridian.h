#pragma once

#include <optional>

namespace norvik {

// Where the line from one position to the next crosses the antimeridian
// (±180° of longitude). The line goes the shorter way round, so it crosses
// when the two longitudes lie more than 180° apart; a position on ±180°
// itself touches the meridian without crossing it. The crossing latitude is
// interpolated linearly in degrees, as GeoJSON readers draw the line.
struct AntimeridianCrossing {
    double latitude = 0;
    double fraction = 0;           // how far from the first position to the second, 0 to 1
    double leavingLongitude = 0;   // 180 or -180: the meridian as seen from the first position's side
    double enteringLongitude = 0;  // the same meridian from the second position's side
};

std::optional<AntimeridianCrossing> antimeridianCrossing(double fromLatitude, double fromLongitude, double toLatitude,
                                                         double toLongitude);

}  // namespace norvik
