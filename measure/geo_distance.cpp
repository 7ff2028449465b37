#include "measure/geo_distance.h"

#include <cmath>
#include <numbers>

#include "measure/number_text.h"

namespace norvik {

double rad(double d) { return d * std::numbers::pi / 180.0; }

double greatCircleMetres(double lat1, double lon1, double lat2, double lon2) {
    const double phi1 = rad(lat1), phi2 = rad(lat2);
    const double deltaPhi = phi1 - phi2;
    const double deltaLambda = rad(lon1) - rad(lon2);
    const double h = std::pow(std::sin(deltaPhi / 2), 2) +
                     std::cos(phi1) * std::cos(phi2) * std::pow(std::sin(deltaLambda / 2), 2);
    double s = 2 * std::asin(std::sqrt(h));
    s = s * EARTH_RADIUS;
    return s * 10000 / 10;
}

double GetDistance(const QString& wd1, const QString& jd1, const QString& wd2, const QString& jd2) {
    const auto lat1 = decimalNumber(wd1), lon1 = decimalNumber(jd1);
    const auto lat2 = decimalNumber(wd2), lon2 = decimalNumber(jd2);
    if (!lat1 || !lon1 || !lat2 || !lon2) return 0.0;
    return greatCircleMetres(*lat1, *lon1, *lat2, *lon2);
}

}  // namespace norvik
