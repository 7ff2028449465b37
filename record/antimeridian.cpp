#include "record/antimeridian.h"

#include <cmath>

namespace norvik {

std::optional<AntimeridianCrossing> antimeridianCrossing(double fromLatitude, double fromLongitude, double toLatitude,
                                                         double toLongitude) {
    if (!std::isfinite(fromLongitude) || !std::isfinite(toLongitude) || std::abs(fromLongitude) >= 180 ||
        std::abs(toLongitude) >= 180 || std::abs(toLongitude - fromLongitude) <= 180) {
        return std::nullopt;
    }
    AntimeridianCrossing crossing;
    // Eastwards over +180 from the eastern side, westwards over -180 from the western one.
    const bool eastwards = fromLongitude > 0;
    crossing.leavingLongitude = eastwards ? 180 : -180;
    crossing.enteringLongitude = -crossing.leavingLongitude;
    const double unwrappedTo = eastwards ? toLongitude + 360 : toLongitude - 360;
    crossing.fraction = (crossing.leavingLongitude - fromLongitude) / (unwrappedTo - fromLongitude);
    crossing.latitude = fromLatitude + crossing.fraction * (toLatitude - fromLatitude);
    return crossing;
}

}  // namespace norvik
