#include "map/tiles/datum.h"

#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace norvik::tiles {
namespace {

struct ReferencePair {
    QString from;
    QString to;
    double x = 0;
    double y = 0;
    double expectedX = 0;
    double expectedY = 0;
};

QList<ReferencePair> referencePairs() {
    QFile file(QStringLiteral(NORVIK_DATUM_REFERENCE));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << NORVIK_DATUM_REFERENCE;
    QList<ReferencePair> pairs;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(QStringLiteral("from,"))) continue;
        const QStringList fields = line.split(u',');
        if (fields.size() != 6) {
            ADD_FAILURE() << line.toStdString();
            continue;
        }
        pairs.append({fields[0], fields[1], fields[2].toDouble(), fields[3].toDouble(), fields[4].toDouble(),
                      fields[5].toDouble()});
    }
    return pairs;
}

Datum datumNamed(const QString& name) {
    if (name == QStringLiteral("GCJ02")) return Datum::Gcj02;
    if (name == QStringLiteral("BD09")) return Datum::Bd09;
    return Datum::Wgs84;
}

// Ground distance between two nearby positions, in metres.
double metresBetween(GeoPoint a, GeoPoint b) {
    constexpr double kRadius = 6371008.8;
    const double latitude = (a.latitude + b.latitude) / 2 * std::numbers::pi / 180;
    const double east = (a.longitude - b.longitude) * std::numbers::pi / 180 * std::cos(latitude) * kRadius;
    const double north = (a.latitude - b.latitude) * std::numbers::pi / 180 * kRadius;
    return std::hypot(east, north);
}

TEST(Datum, AgreesWithTheIndependentReferenceToWellUnderAMetre) {
    const QList<ReferencePair> pairs = referencePairs();
    ASSERT_GT(pairs.size(), 600);
    int compared = 0;
    for (const ReferencePair& pair : pairs) {
        const std::string what = (pair.from + u'>' + pair.to + u' ' + QString::number(pair.x, 'f', 7) + u',' +
                                  QString::number(pair.y, 'f', 7))
                                     .toStdString();
        if (pair.to == QStringLiteral("BD09MC")) {
            const PlanePoint plane = bd09ToBaiduMercator({pair.x, pair.y});
            // Plane units are about a metre.
            EXPECT_NEAR(plane.x, pair.expectedX, 0.01) << what;
            EXPECT_NEAR(plane.y, pair.expectedY, 0.01) << what;
        } else if (pair.from == QStringLiteral("BD09MC")) {
            // The reference inverts with a second polynomial that is off by
            // up to a few decimetres near the band edges; ours inverts the
            // forward one exactly (see the round trips).
            const GeoPoint point = baiduMercatorToBd09({pair.x, pair.y});
            EXPECT_LT(metresBetween(point, {pair.expectedX, pair.expectedY}), 0.3) << what;
        } else {
            const GeoPoint point = convert({pair.x, pair.y}, datumNamed(pair.from), datumNamed(pair.to));
            // The reference stops its inverse search at about 0.1 m; ours
            // goes on, so the inverse directions may differ by that much.
            EXPECT_LT(metresBetween(point, {pair.expectedX, pair.expectedY}), 0.15) << what;
        }
        ++compared;
    }
    EXPECT_EQ(compared, pairs.size());
}

TEST(Datum, ShiftIsHundredsOfMetresInsideChinaAndNoneOutside) {
    const struct {
        GeoPoint wgs84;
        bool shifted;
    } cases[] = {
        {{116.397428, 39.90923}, true},    // Beijing
        {{87.616848, 43.825592}, true},    // Urumqi
        {{72.005, 30}, true},              // just inside the western edge
        {{72.003, 30}, false},             // just outside it
        {{120, 55.827}, true},             // just inside the northern edge
        {{120, 55.828}, false},            // just outside it
        {{139.691706, 35.689487}, false},  // Tokyo
        {{-74.005973, 40.712775}, false},  // New York, west: negative longitude
        {{151.209296, -33.86882}, false},  // Sydney, south: negative latitude
    };
    for (const auto& item : cases) {
        const GeoPoint gcj = wgs84ToGcj02(item.wgs84);
        const double shift = metresBetween(gcj, item.wgs84);
        if (item.shifted) {
            EXPECT_GT(shift, 100) << item.wgs84.longitude << "," << item.wgs84.latitude;
            EXPECT_LT(shift, 1000) << item.wgs84.longitude << "," << item.wgs84.latitude;
        } else {
            EXPECT_EQ(shift, 0) << item.wgs84.longitude << "," << item.wgs84.latitude;
        }
    }
}

TEST(Datum, RoundTripsReturnToTheStartWithinAMillimetre) {
    for (double longitude = 74; longitude <= 135; longitude += 3.05) {
        for (double latitude = 4; latitude <= 54; latitude += 2.5) {
            const GeoPoint wgs84{longitude, latitude};
            EXPECT_LT(metresBetween(gcj02ToWgs84(wgs84ToGcj02(wgs84)), wgs84), 0.001);
            EXPECT_LT(metresBetween(bd09ToWgs84(wgs84ToBd09(wgs84)), wgs84), 0.001);
            const GeoPoint bd09 = wgs84ToBd09(wgs84);
            EXPECT_LT(metresBetween(baiduMercatorToBd09(bd09ToBaiduMercator(bd09)), bd09), 0.001);
        }
    }
}

TEST(Datum, HemisphereLettersGiveTheSign) {
    const struct {
        const char* text;
        const char* letter;
        double expected;
    } cases[] = {
        {"117.410639", "E", 117.410639}, {"117.410639", "W", -117.410639}, {"36.671211", "N", 36.671211},
        {"36.671211", "S", -36.671211},  {"36.671211", "s", -36.671211},   {" 36.5 ", "", 36.5},
    };
    for (const auto& item : cases) {
        EXPECT_DOUBLE_EQ(signedDegrees(QString::fromLatin1(item.text), QString::fromLatin1(item.letter)),
                         item.expected)
            << item.text << item.letter;
    }
    EXPECT_TRUE(std::isnan(signedDegrees(QStringLiteral("abc"), QStringLiteral("N"))));
}

}  // namespace
}  // namespace norvik::tiles
