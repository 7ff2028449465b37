#include "map/tiles/datum.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace norvik::tiles {

namespace {

constexpr double kPi = std::numbers::pi;
// GCJ-02 is defined on the Krasovsky 1940 ellipsoid.
constexpr double kKrasovskyMajorAxis = 6378245.0;
constexpr double kKrasovskyEccentricitySquared = 0.00669342162296594323;
constexpr double kBaiduTurn = kPi * 3000.0 / 180.0;
constexpr double kEarthRadius = 6378137.0;

double latitudeOffset(double x, double y) {
    double offset = -100.0 + 2.0 * x + 3.0 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * std::sqrt(std::abs(x));
    offset += (20.0 * std::sin(6.0 * x * kPi) + 20.0 * std::sin(2.0 * x * kPi)) * 2.0 / 3.0;
    offset += (20.0 * std::sin(y * kPi) + 40.0 * std::sin(y / 3.0 * kPi)) * 2.0 / 3.0;
    offset += (160.0 * std::sin(y / 12.0 * kPi) + 320.0 * std::sin(y * kPi / 30.0)) * 2.0 / 3.0;
    return offset;
}

double longitudeOffset(double x, double y) {
    double offset = 300.0 + x + 2.0 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * std::sqrt(std::abs(x));
    offset += (20.0 * std::sin(6.0 * x * kPi) + 20.0 * std::sin(2.0 * x * kPi)) * 2.0 / 3.0;
    offset += (20.0 * std::sin(x * kPi) + 40.0 * std::sin(x / 3.0 * kPi)) * 2.0 / 3.0;
    offset += (150.0 * std::sin(x / 12.0 * kPi) + 300.0 * std::sin(x / 30.0 * kPi)) * 2.0 / 3.0;
    return offset;
}

// The GCJ-02 shift at a WGS-84 position, in degrees.
GeoPoint gcjShift(GeoPoint point) {
    const double x = point.longitude - 105.0;
    const double y = point.latitude - 35.0;
    const double latitude = point.latitude * kPi / 180.0;
    const double sine = std::sin(latitude);
    const double magic = 1.0 - kKrasovskyEccentricitySquared * sine * sine;
    const double root = std::sqrt(magic);
    const double meridianRadius = kKrasovskyMajorAxis * (1.0 - kKrasovskyEccentricitySquared) / (magic * root);
    const double parallelRadius = kKrasovskyMajorAxis / root * std::cos(latitude);
    return {longitudeOffset(x, y) * 180.0 / (parallelRadius * kPi),
            latitudeOffset(x, y) * 180.0 / (meridianRadius * kPi)};
}

// Baidu's Mercator is a polynomial per band of latitude; each row holds the
// coefficients of one band, widest latitudes first, the last number being the
// band's divisor of |y|.
using Band = std::array<double, 10>;

constexpr std::array<double, 6> kLatitudeBands = {75, 60, 45, 30, 15, 0};
constexpr std::array<double, 6> kPlaneBands = {12890594.86, 8362377.87, 5591021, 3481989.83, 1678043.12, 0};

constexpr std::array<Band, 6> kDegreesToPlane = {{
    {-0.0015702102444, 111320.7020616939, 1704480524535203, -10338987376042340, 26112667856603880,
     -35149669176653700, 26595700718403920, -10725012454188240, 1800819912950474, 82.5},
    {0.0008277824516172526, 111320.7020463578, 647795574.6671607, -4082003173.641316, 10774905663.51142,
     -15171875531.51559, 12053065338.62167, -5124939663.577472, 913311935.9512032, 67.5},
    {0.00337398766765, 111320.7020202162, 4481351.045890365, -23393751.19931662, 79682215.47186455,
     -115964993.2797253, 97236711.15602145, -43661946.33752821, 8477230.501135234, 52.5},
    {0.00220636496208, 111320.7020209128, 51751.86112841131, 3796837.749470245, 992013.7397791013,
     -1221952.21711287, 1340652.697009075, -620943.6990984312, 144416.9293806241, 37.5},
    {-0.0003441963504368392, 111320.7020576856, 278.2353980772752, 2485758.690035394, 6070.750963243378,
     54821.18345352118, 9540.606633304236, -2710.55326746645, 1405.483844121726, 22.5},
    {-0.0003218135878613132, 111320.7020701615, 0.00369383431289, 823725.6402795718, 0.46104986909093,
     2351.343141331292, 1.58060784298199, 8.77738589078284, 0.37238884252424, 7.45},
}};

constexpr std::array<Band, 6> kPlaneToDegrees = {{
    {1.410526172116255e-8, 0.00000898305509648872, -1.9939833816331, 200.9824383106796, -187.2403703815547,
     91.6087516669843, -23.38765649603339, 2.57121317296198, -0.03801003308653, 17337981.2},
    {-7.435856389565537e-9, 0.000008983055097726239, -0.78625201886289, 96.32687599759846, -1.85204757529826,
     -59.36935905485877, 47.40033549296737, -16.50741931063887, 2.28786674699375, 10260144.86},
    {-3.030883460898826e-8, 0.00000898305509983578, 0.30071316287616, 59.74293618442277, 7.357984074871,
     -25.38371002664745, 13.45380521110908, -3.29883767235584, 0.32710905363475, 6856817.37},
    {-1.981981304930552e-8, 0.000008983055099779535, 0.03278182852591, 40.31678527705744, 0.65659298677277,
     -4.44255534477492, 0.85341911805263, 0.12923347998204, -0.04625736007561, 4482777.06},
    {3.09191371068437e-9, 0.000008983055096812155, 0.00006995724062, 23.10934304144901, -0.00023663490511,
     -0.6321817810242, -0.00663494467273, 0.03430082397953, -0.00466043876332, 2555164.4},
    {2.890871144776878e-9, 0.000008983055095805407, -3.068298e-8, 7.47137025468032, -0.00000353937994,
     -0.02145144861037, -0.00001234426596, 0.00010322952773, -0.00000323890364, 826088.5},
}};

std::pair<double, double> applyBand(double x, double y, const Band& band) {
    const double t = std::abs(y) / band[9];
    double along = band[0] + band[1] * std::abs(x);
    double across = band[2];
    for (int i = 3; i <= 8; ++i) across += band[i] * std::pow(t, i - 2);
    return {x < 0 ? -along : along, y < 0 ? -across : across};
}

}  // namespace

bool insideShiftedArea(GeoPoint point) {
    return point.longitude >= 72.004 && point.longitude <= 137.8347 && point.latitude >= 0.8293 &&
           point.latitude <= 55.8271;
}

GeoPoint wgs84ToGcj02(GeoPoint point) {
    if (!insideShiftedArea(point)) return point;
    const GeoPoint shift = gcjShift(point);
    return {point.longitude + shift.longitude, point.latitude + shift.latitude};
}

GeoPoint gcj02ToWgs84(GeoPoint point) {
    if (!insideShiftedArea(point)) return point;
    // The shift changes by millimetres over its own size, so stepping back by
    // the shift at the current guess converges in a few rounds.
    GeoPoint guess = point;
    for (int round = 0; round < 30; ++round) {
        const GeoPoint shift = gcjShift(guess);
        const double errorLongitude = guess.longitude + shift.longitude - point.longitude;
        const double errorLatitude = guess.latitude + shift.latitude - point.latitude;
        guess.longitude -= errorLongitude;
        guess.latitude -= errorLatitude;
        if (std::abs(errorLongitude) < 1e-11 && std::abs(errorLatitude) < 1e-11) break;
    }
    return guess;
}

GeoPoint gcj02ToBd09(GeoPoint point) {
    const double x = point.longitude;
    const double y = point.latitude;
    const double radius = std::sqrt(x * x + y * y) + 0.00002 * std::sin(y * kBaiduTurn);
    const double angle = std::atan2(y, x) + 0.000003 * std::cos(x * kBaiduTurn);
    return {radius * std::cos(angle) + 0.0065, radius * std::sin(angle) + 0.006};
}

GeoPoint bd09ToGcj02(GeoPoint point) {
    // The usual closed form is off by up to a decimetre; a few rounds of
    // stepping back by the forward error make it the exact inverse, so that a
    // position drawn and read back off the map stays put.
    const double x = point.longitude - 0.0065;
    const double y = point.latitude - 0.006;
    const double radius = std::sqrt(x * x + y * y) - 0.00002 * std::sin(y * kBaiduTurn);
    const double angle = std::atan2(y, x) - 0.000003 * std::cos(x * kBaiduTurn);
    GeoPoint guess{radius * std::cos(angle), radius * std::sin(angle)};
    for (int round = 0; round < 10; ++round) {
        const GeoPoint there = gcj02ToBd09(guess);
        const double errorLongitude = there.longitude - point.longitude;
        const double errorLatitude = there.latitude - point.latitude;
        guess.longitude -= errorLongitude;
        guess.latitude -= errorLatitude;
        if (std::abs(errorLongitude) < 1e-11 && std::abs(errorLatitude) < 1e-11) break;
    }
    return guess;
}

GeoPoint wgs84ToBd09(GeoPoint point) { return gcj02ToBd09(wgs84ToGcj02(point)); }

GeoPoint bd09ToWgs84(GeoPoint point) { return gcj02ToWgs84(bd09ToGcj02(point)); }

GeoPoint convert(GeoPoint point, Datum from, Datum to) {
    if (from == to) return point;
    GeoPoint wgs84 = point;
    if (from == Datum::Gcj02) wgs84 = gcj02ToWgs84(point);
    if (from == Datum::Bd09) {
        if (to == Datum::Gcj02) return bd09ToGcj02(point);
        wgs84 = bd09ToWgs84(point);
    }
    if (to == Datum::Gcj02) return wgs84ToGcj02(wgs84);
    if (to == Datum::Bd09) return from == Datum::Gcj02 ? gcj02ToBd09(point) : wgs84ToBd09(wgs84);
    return wgs84;
}

PlanePoint bd09ToBaiduMercator(GeoPoint point) {
    const Band* band = &kDegreesToPlane.back();
    for (size_t i = 0; i < kLatitudeBands.size(); ++i) {
        if (std::abs(point.latitude) > kLatitudeBands[i]) {
            band = &kDegreesToPlane[i];
            break;
        }
    }
    const auto [x, y] = applyBand(point.longitude, point.latitude, *band);
    return {x, y};
}

GeoPoint baiduMercatorToBd09(PlanePoint point) {
    const Band* band = &kPlaneToDegrees.back();
    for (size_t i = 0; i < kPlaneBands.size(); ++i) {
        if (std::abs(point.y) >= kPlaneBands[i]) {
            band = &kPlaneToDegrees[i];
            break;
        }
    }
    const auto [longitude, latitude] = applyBand(point.x, point.y, *band);
    // Baidu's two polynomials are not exact inverses of each other; Newton
    // steps on the forward one make them so.
    GeoPoint guess{longitude, latitude};
    for (int round = 0; round < 8; ++round) {
        const PlanePoint there = bd09ToBaiduMercator(guess);
        const double errorX = there.x - point.x;
        const double errorY = there.y - point.y;
        if (std::abs(errorX) < 1e-6 && std::abs(errorY) < 1e-6) break;
        constexpr double kStep = 1e-6;
        const PlanePoint east = bd09ToBaiduMercator({guess.longitude + kStep, guess.latitude});
        const PlanePoint north = bd09ToBaiduMercator({guess.longitude, guess.latitude + kStep});
        const double perLongitude = (east.x - there.x) / kStep;
        const double perLatitude = (north.y - there.y) / kStep;
        if (perLongitude == 0 || perLatitude == 0) break;
        guess.longitude -= errorX / perLongitude;
        guess.latitude -= errorY / perLatitude;
    }
    return guess;
}

PlanePoint webMercator(GeoPoint point) {
    constexpr double kLimit = kEarthRadius * kPi;
    const double latitude = std::clamp(point.latitude, -89.999999, 89.999999) * kPi / 180.0;
    const double x = kEarthRadius * point.longitude * kPi / 180.0;
    const double y = kEarthRadius * std::log(std::tan(kPi / 4.0 + latitude / 2.0));
    return {std::clamp(x, -kLimit, kLimit), std::clamp(y, -kLimit, kLimit)};
}

double signedDegrees(const QString& text, const QString& hemisphere) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::numeric_limits<double>::quiet_NaN();
    const QString letter = hemisphere.trimmed().toUpper();
    return letter == QStringLiteral("S") || letter == QStringLiteral("W") ? -std::abs(value) : value;
}

}  // namespace norvik::tiles
