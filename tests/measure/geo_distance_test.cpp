#include "measure/geo_distance.h"

#include <gtest/gtest.h>

#include <numbers>

namespace norvik {
namespace {

TEST(GeoDistance, RadTurnsDegreesIntoRadians) {
    EXPECT_DOUBLE_EQ(rad(180), std::numbers::pi);
    EXPECT_DOUBLE_EQ(rad(-90), -std::numbers::pi / 2);
    EXPECT_DOUBLE_EQ(rad(0), 0);
}

struct DistanceCase {
    const char* name;
    const char* wd1;
    const char* jd1;
    const char* wd2;
    const char* jd2;
    double metres;
    double tolerance;
};

void PrintTo(const DistanceCase& c, std::ostream* os) { *os << "\"" << c.name << "\""; }

class GetDistanceTest : public ::testing::TestWithParam<DistanceCase> {};

TEST_P(GetDistanceTest, MatchesTheHaversineOnTheSphere) {
    const auto& c = GetParam();
    EXPECT_NEAR(GetDistance(c.wd1, c.jd1, c.wd2, c.jd2), c.metres, c.tolerance);
    EXPECT_NEAR(GetDistance(c.wd2, c.jd2, c.wd1, c.jd1), c.metres, c.tolerance) << "the distance is symmetric";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GetDistanceTest,
    ::testing::Values(
        DistanceCase{"river_segment", "36.665327", "117.396230", "36.665308", "117.399433", 286.01494, 5e-6},
        DistanceCase{"one_degree_of_latitude", "36", "117", "37", "117", EARTH_RADIUS * std::numbers::pi / 180 * 1000,
                     1e-6},
        DistanceCase{"one_degree_is_111319_491_m", "0", "0", "1", "0", 111319.491, 5e-4},
        DistanceCase{"same_point", "36.665327", "117.396230", "36.665327", "117.396230", 0, 0},
        DistanceCase{"hemisphere_letters_take_no_part", "10", "20", "10", "20", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GeoDistance, RiverSegmentShowsAs286_015) {
    EXPECT_EQ(QString::number(GetDistance("36.665327", "117.396230", "36.665308", "117.399433"), 'f', 3), "286.015");
}

TEST(GeoDistance, AnyTextThatIsNotANumberGivesZero) {
    const QString valid[4] = {"36.665327", "117.396230", "36.665308", "117.399433"};
    for (const QString& bad : {QString(), QStringLiteral("abc"), QStringLiteral("36,665308"), QStringLiteral("inf")}) {
        for (int position = 0; position < 4; ++position) {
            QString texts[4] = {valid[0], valid[1], valid[2], valid[3]};
            texts[position] = bad;
            EXPECT_EQ(GetDistance(texts[0], texts[1], texts[2], texts[3]), 0.0)
                << "argument " << position << " = '" << bad.toStdString() << "'";
        }
    }
}

}  // namespace
}  // namespace norvik
