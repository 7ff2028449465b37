#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <GeographicLib/Geodesic.hpp>

#include "survey/cross_section.h"
#include "survey/float_run.h"
#include "survey/local_plane.h"
#include "survey/position_track.h"
#include "survey/section_map.h"
#include "survey/survey_error.h"
#include "survey_fixtures.h"

namespace norvik {
namespace {

using testing::at;
using testing::planeTrack;

// The middle line runs 100 m east from the origin; the upper line lies 10 m
// north of it and the lower 20 m south, the river flowing south.
SectionLines eastLines(double upper = 10, double lower = 20) { return {at(0, 0), at(100, 0), upper, lower}; }

// The one run of a track that has one.
FloatRun measureFloatRun(const SurveyTrack& track, const SectionGeometry& section, const FlowCorrection& correction) {
    const std::vector<FloatRun> runs = measureFloatRuns(track, 0, section, correction);
    EXPECT_EQ(runs.size(), 1u);
    return runs.front();
}

// The plane against GeographicLib's own geodesic on the WGS-84 ellipsoid: a
// metre in the plane is a metre on the ground, at any latitude, in either
// hemisphere, on the equator and across the antimeridian.
TEST(LocalPlaneTest, DistancesAreTheEllipsoidsGeodesicOnes) {
    const GeographicLib::Geodesic& geodesic = GeographicLib::Geodesic::WGS84();
    const GeoPoint origins[] = {
        testing::kOrigin,     {-33.8688, 151.2093}, {0, 0},         {0.00001, -78.5},    {64.1466, -21.9426},
        {-54.8, -68.3},       {0.5, 179.9999},      {-16.5, -179.9995}, {78.22, 15.65},     {-77.85, 166.67},
    };
    const PlanePoint points[] = {{20, 0}, {0, 20}, {300, 400}, {-800, 150}, {0, -1000}, {1500, -1500}, {-2000, 3}};
    for (const GeoPoint& origin : origins) {
        const LocalPlane plane(origin);
        for (const PlanePoint& point : points) {
            const GeoPoint geo = plane.toGeo(point);
            EXPECT_LE(std::abs(geo.longitude), 180) << origin.latitude << " " << origin.longitude;
            const PlanePoint back = plane.toPlane(geo);
            EXPECT_NEAR(back.east, point.east, 1e-6);
            EXPECT_NEAR(back.north, point.north, 1e-6);
            double metres = 0;
            geodesic.Inverse(origin.latitude, origin.longitude, geo.latitude, geo.longitude, metres);
            EXPECT_NEAR(metres, std::hypot(point.east, point.north), 1e-3)
                << "from " << origin.latitude << "," << origin.longitude << " to " << point.east << "," << point.north;
            // Between two points away from the origin, too.
            const PlanePoint other{point.east + 37, point.north - 52};
            const GeoPoint otherGeo = plane.toGeo(other);
            geodesic.Inverse(geo.latitude, geo.longitude, otherGeo.latitude, otherGeo.longitude, metres);
            EXPECT_NEAR(metres, std::hypot(37.0, 52.0), 1e-3);
        }
    }
}

TEST(LocalPlaneTest, ATyped20MetresIs20MetresOnTheGroundAtAnyLatitude) {
    const GeographicLib::Geodesic& geodesic = GeographicLib::Geodesic::WGS84();
    for (const double latitude : {-70.0, -36.6, 0.0, 36.6653, 60.0}) {
        // A section 40 m across, running at 70° from north.
        const GeoPoint first{latitude, 117.3962};
        double latitude2 = 0, longitude2 = 0;
        geodesic.Direct(first.latitude, first.longitude, 70, 40, latitude2, longitude2);
        const SectionGeometry section({first, {latitude2, longitude2}, 20, 20}, 1);
        EXPECT_NEAR(section.length(), 40, 1e-3) << latitude;
        for (const double offset : {section.upperOffset(), section.lowerOffset()}) {
            const auto ends = section.lineEnds(offset);
            double metres = 0;
            geodesic.Inverse(first.latitude, first.longitude, ends[0].latitude, ends[0].longitude, metres);
            EXPECT_NEAR(metres, 20, 1e-3) << latitude;
        }
    }
}

TEST(SectionGeometryTest, DownstreamFollowsTheDriftWhicheverWayTheBankPointsAreGiven) {
    const std::vector<SurveyTrack> southward{planeTrack({{0, 50, 30}, {60, 52, -40}})};
    EXPECT_EQ(SectionGeometry::downstreamSideOf(eastLines(), southward), -1);
    const SectionLines reversed{at(100, 0), at(0, 0), 10, 20};
    EXPECT_EQ(SectionGeometry::downstreamSideOf(reversed, southward), 1);

    const SectionGeometry section(eastLines(), -1);
    EXPECT_NEAR(section.offset(section.toPlane(at(40, -7))), 7, 1e-6);
    EXPECT_NEAR(section.startDistance(section.toPlane(at(40, -7))), 40, 1e-6);
    const auto upper = section.lineEnds(section.upperOffset());
    const PlanePoint upperStart = section.toPlane(upper[0]);
    const PlanePoint upperEnd = section.toPlane(upper[1]);
    EXPECT_NEAR(upperStart.north, 10, 1e-6);
    EXPECT_NEAR(upperEnd.east, 100, 1e-6);
    EXPECT_NEAR(section.toPlane(section.lineEnds(section.lowerOffset())[1]).north, -20, 1e-6);
}

TEST(SectionGeometryTest, RefusesADegenerateSection) {
    EXPECT_THROW(SectionGeometry({at(5, 5), at(5, 5), 10, 10}, 1), SurveyError);
    EXPECT_THROW(SectionGeometry({at(0, 0), at(100, 0), 0, 0}, 1), SurveyError);
    EXPECT_THROW(SectionGeometry({at(0, 0), at(100, 0), -5, 10}, 1), SurveyError);
}

TEST(FloatRunTest, CrossingMomentsAndStartDistanceAreInterpolatedBetweenFixes) {
    const SectionGeometry section(eastLines(), -1);
    // Drifting 4 m every 2 s south and 1 m east: the upper line (north 10) is
    // passed halfway between t=100 and 102, the middle at t=106, the lower
    // (north -20) a quarter of the way from 114 to 116.
    const SurveyTrack run = planeTrack({{100, 30, 12},
                                          {102, 31, 8},
                                          {104, 32, 4},
                                          {106, 33, 0},
                                          {108, 34, -4},
                                          {110, 35, -8},
                                          {112, 36, -12},
                                          {114, 37, -19},
                                          {116, 38, -23}});
    const FloatRun result = measureFloatRun(run, section, {});
    ASSERT_TRUE(result.valid) << result.reason.toStdString();
    EXPECT_NEAR(*result.upperTime, 101, 1e-6);
    EXPECT_NEAR(*result.lowerTime, 114 + 2.0 / 4 * 1, 1e-6);
    EXPECT_NEAR(*result.travelTime, 13.5, 1e-6);
    EXPECT_NEAR(*result.startDistance, 33, 1e-6);
    EXPECT_NEAR(*result.velocity, 30 / 13.5, 1e-6);
    // Along the fixes from (30.5, 10) on the upper line to (37.25, -20) on the lower.
    EXPECT_NEAR(*result.trackLength, std::hypot(0.5, 2) + 5 * std::hypot(1, 4) + std::hypot(1, 7) + std::hypot(0.25, 1),
                1e-6);

    // Bank points the other way round: 起点距 from the other bank, same speed.
    const SectionLines reversedLines{at(100, 0), at(0, 0), 10, 20};
    const SectionGeometry reversed(reversedLines, SectionGeometry::downstreamSideOf(reversedLines, {run}));
    const FloatRun again = measureFloatRun(run, reversed, {});
    ASSERT_TRUE(again.valid);
    EXPECT_NEAR(*again.startDistance, 67, 1e-6);
    EXPECT_NEAR(*again.travelTime, 13.5, 1e-6);
}

TEST(FloatRunTest, ANoisyPassageCountsAtTheMeanOfItsCrossings) {
    const SectionGeometry section(eastLines(), -1);
    // Down across the upper line at t=1, back up at t=3, down again at t=5.
    const SurveyTrack run = planeTrack({{0, 50, 11}, {2, 50, 9}, {4, 50, 11}, {6, 50, 9}, {20, 50, -30}});
    const FloatRun result = measureFloatRun(run, section, {});
    ASSERT_TRUE(result.valid);
    EXPECT_NEAR(*result.upperTime, 3, 1e-6);
}

TEST(FloatRunTest, InvalidRunsSayWhy) {
    const SectionGeometry section(eastLines(), -1);
    struct Case {
        const char* name;
        SurveyTrack run;
        QString reason;
    };
    const Case cases[] = {
        {"stops before the lower line", planeTrack({{0, 50, 20}, {10, 50, 0}, {20, 50, -15}}),
         QStringLiteral("未穿过下断面")},
        {"released below the upper line", planeTrack({{0, 50, 5}, {10, 50, -25}}), QStringLiteral("未穿过上断面")},
        {"never reaches the section", planeTrack({{0, 50, 40}, {10, 50, 30}}), QStringLiteral("未穿过上断面和下断面")},
        {"one fix", planeTrack({{0, 50, 40}}), QStringLiteral("定位点少于两个")},
        {"drifts upstream", planeTrack({{0, 50, -30}, {30, 50, 30}}),
         QStringLiteral("先过下断面后过上断面，与其他浮标的漂向相反")},
    };
    for (const Case& c : cases) {
        const FloatRun result = measureFloatRun(c.run, section, {});
        EXPECT_FALSE(result.valid) << c.name;
        EXPECT_EQ(result.reason, c.reason) << c.name;
        EXPECT_FALSE(result.velocity) << c.name;
    }
}

TEST(FloatRunTest, TheCorrectedFlowIsAppliedWhenChosen) {
    const SectionGeometry section(eastLines(10, 10), -1);
    const SurveyTrack run = planeTrack({{0, 50, 12}, {12, 50, -12}});
    EXPECT_NEAR(*measureFloatRun(run, section, {true, 0.5, 1, 0.25}).velocity, 4.25, 1e-9);
    EXPECT_NEAR(*measureFloatRun(run, section, {false, 0.5, 1, 0.25}).velocity, 2, 1e-9);
    EXPECT_NEAR(*measureFloatRun(run, section, {true, 0.5, 1, 0.25}).measuredVelocity, 2, 1e-9);
}

// A track along straight legs at given speeds, about a fix a second, in
// metres east and north of the origin, the moments counted from 0.
class Legs {
public:
    Legs(double east, double north) { add(east, north); }
    Legs& to(double east, double north, double speed) {
        const double length = std::hypot(east - east_, north - north_);
        const int steps = std::max(1, static_cast<int>(std::lround(length / speed)));
        const double fromEast = east_, fromNorth = north_;
        for (int i = 1; i <= steps; ++i) {
            time_ += length / speed / steps;
            add(fromEast + (east - fromEast) * i / steps, fromNorth + (north - fromNorth) * i / steps);
        }
        return *this;
    }
    // The next fix a second later, however far away.
    Legs& jump(double east, double north) {
        time_ += 1;
        add(east, north);
        return *this;
    }
    // The fix at `time` seen `metres` south of where it was.
    Legs& spike(double time, double metres) {
        track_.fixes = testing::changed(track_.fixes, [&](std::size_t, Fix& fix) {
            if (std::abs(fix.seconds() - time) < 1e-9) {
                const PlanePoint at = LocalPlane(testing::kOrigin).toPlane({fix.latitude, fix.longitude});
                testing::moveTo(fix, testing::at(at.east, at.north - metres));
            }
        });
        return *this;
    }
    double time() const { return time_; }
    SurveyTrack track() const { return track_; }

private:
    void add(double east, double north) {
        east_ = east;
        north_ = north;
        track_.fixes.append(testing::fixAt(time_, testing::at(east, north)));
    }
    SurveyTrack track_{QStringLiteral("浮标.csv"), {}, {}};
    double east_ = 0, north_ = 0, time_ = 0;
};

// Drifting south at 1 m/s from 25.5 m above the middle line, the float
// passes the upper line (10 m north) 15.5 s later, the middle at 25.5 s, the
// lower (20 m south) at 45.5 s; no fix lies on a line.
TEST(FloatPassageTest, OnlyTheDriftThroughTheLinesIsTheRun) {
    const SectionGeometry section(eastLines(), -1);
    const double walk = 55 / 1.4;  // from 29.5 m below the middle line up to the release point
    struct Case {
        const char* name;
        SurveyTrack track;
        std::vector<double> upperTimes;  // of each passage
        std::vector<double> startDistances;
    };
    const Case cases[] = {
        {"drift alone", Legs(50, 25.5).to(50, -29.5, 1).track(), {15.5}, {50}},
        {"walk to the release point first", Legs(30, -30).to(50, 25.5, 1.4).to(50, -29.5, 1).track(),
         {std::hypot(20.0, 55.5) / 1.4 + 15.5}, {50}},
        {"return trip after it", Legs(50, 25.5).to(50, -29.5, 1).to(50, 25.5, 1.4).track(), {15.5}, {50}},
        {"walk, drift and return", Legs(50, -29.5).to(50, 25.5, 1.4).to(50, -29.5, 1).to(50, 25.5, 1.4).track(),
         {walk + 15.5}, {50}},
        {"two releases in one log", Legs(50, 25.5).to(50, -29.5, 1).to(70, 25.5, 1.4).to(70, -29.5, 1).track(),
         {15.5, 55 + std::hypot(20.0, 55.0) / 1.4 + 15.5}, {50, 70}},
    };
    for (const Case& c : cases) {
        const std::vector<FloatRun> runs = measureFloatRuns(c.track, 3, section, {});
        ASSERT_EQ(runs.size(), c.upperTimes.size()) << c.name;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const FloatRun& run = runs[i];
            EXPECT_TRUE(run.valid) << c.name << ": " << run.reason.toStdString();
            EXPECT_EQ(run.track, 3);
            EXPECT_EQ(run.passage, static_cast<int>(i + 1)) << c.name;
            EXPECT_EQ(run.passages, static_cast<int>(runs.size())) << c.name;
            // Fixes are timed to the millisecond; a walk of 55 m at 1.4 m/s is not.
            constexpr double kTimed = 0.5e-3 + 1e-6;
            EXPECT_NEAR(*run.upperTime, c.upperTimes[i], kTimed) << c.name;
            EXPECT_NEAR(*run.travelTime, 30, 1e-6) << c.name;
            EXPECT_NEAR(*run.measuredVelocity, 1, 1e-6) << c.name;
            EXPECT_NEAR(*run.startDistance, c.startDistances[i], 1e-6) << c.name;
            EXPECT_NEAR(*run.trackLength, 30, 1e-6) << c.name;
            // The part used: from the fix before the upper line to the fix after the lower.
            EXPECT_NEAR(*run.firstFixTime, c.upperTimes[i] - 0.5, kTimed) << c.name;
            EXPECT_NEAR(*run.lastFixTime, c.upperTimes[i] + 30.5, kTimed) << c.name;
            EXPECT_TRUE(run.outlierTimes.empty()) << c.name;
        }
    }
}

TEST(FloatPassageTest, ASpikeNearALineIsLeftOutAndNamed) {
    const SectionGeometry section(eastLines(), -1);
    // The fix just past the upper line seen 30 m south, across the middle line.
    const FloatRun clean = measureFloatRuns(Legs(50, 25.5).to(50, -29.5, 1).track(), 0, section, {}).front();
    const std::vector<FloatRun> runs =
        measureFloatRuns(Legs(50, 25.5).to(50, -29.5, 1).spike(16, 30).track(), 0, section, {});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].valid) << runs[0].reason.toStdString();
    EXPECT_EQ(runs[0].outlierTimes, std::vector<double>{16});
    EXPECT_NEAR(*runs[0].upperTime, *clean.upperTime, 1e-9);
    EXPECT_NEAR(*runs[0].travelTime, 30, 1e-9);
    // Two bad fixes in a row near the lower line, 25 m upstream.
    const std::vector<FloatRun> twice =
        measureFloatRuns(Legs(50, 25.5).to(50, -29.5, 1).spike(44, -25).spike(45, -25).track(), 0, section, {});
    ASSERT_EQ(twice.size(), 1u);
    EXPECT_TRUE(twice[0].valid) << twice[0].reason.toStdString();
    EXPECT_EQ(twice[0].outlierTimes, (std::vector<double>{44, 45}));
    EXPECT_NEAR(*twice[0].lowerTime, 45.5, 1e-9);
}

TEST(FloatPassageTest, UnusablePassagesSayWhy) {
    const SectionGeometry section(eastLines(), -1);
    struct Case {
        const char* name;
        SurveyTrack track;
        QString reason;
    };
    const Case cases[] = {
        // 5 m above the middle line, the next fix 25 m below it a second later.
        {"crossing on a jump", Legs(50, 25).to(50, 5, 1).jump(50, -25).to(50, -30, 1).track(),
         QStringLiteral("过中断面处是一次跳变（30.0 米/秒），过断面的时刻无法确定")},
        {"crossing beyond the line's ends", Legs(-5, 25).to(-5, -30, 1).track(),
         QStringLiteral("过中断面处（起点距 -5.00 米）在中断面两端点以外")},
        {"crossing beyond the far end", Legs(100.5, 25).to(100.5, -30, 1).track(),
         QStringLiteral("过中断面处（起点距 100.50 米）在中断面两端点以外")},
        {"turning back between the lines", Legs(50, 25).to(50, -5, 1).to(50, 25, 1.4).track(),
         QStringLiteral("过上断面后向上游折返，未穿过下断面")},
    };
    for (const Case& c : cases) {
        const std::vector<FloatRun> runs = measureFloatRuns(c.track, 0, section, {});
        ASSERT_EQ(runs.size(), 1u) << c.name;
        EXPECT_FALSE(runs[0].valid) << c.name;
        EXPECT_EQ(runs[0].reason, c.reason) << c.name;
        EXPECT_FALSE(runs[0].velocity) << c.name;
    }
}

TEST(FloatPassageTest, TheDriftDecidesDownstreamNotTheWalksAlongTheBank) {
    // The log of one GPS float: from where the last one was picked up, along
    // the bank beyond the middle line's first point (起点距 -3) to above the
    // upper line, out to the release point, the drift south, and back the
    // same way. From its first fix to its last it went north.
    const SurveyTrack log = Legs(50, -30)
                                  .to(-3, -30, 1.4)
                                  .to(-3, 25, 1.4)
                                  .to(50, 25, 1.4)
                                  .to(50, -30, 1)
                                  .to(-3, -30, 1.4)
                                  .to(-3, 25, 1.4)
                                  .track();
    EXPECT_EQ(SectionGeometry::downstreamSideOf(eastLines(), {log}), -1);
    const SectionGeometry section(eastLines(), -1);
    const std::vector<FloatRun> runs = measureFloatRuns(log, 0, section, {});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].valid) << runs[0].reason.toStdString();
    EXPECT_NEAR(*runs[0].startDistance, 50, 1e-6);
}

TEST(SoundingProfileTest, EveryRowIsUsedOrCountedWithWhy) {
    const SectionGeometry section(eastLines(), -1);
    SurveyTrack sounding = planeTrack({
        {0, 0.2, 1, 0.5},
        {1, 0.8, -2, 0.7},  // same bin as the row before
        {2, 1.5, 4, 1.2},
        {3, 1.7, 6, 9.9},  // beyond a band of 5 m
        {4, 2.5, 0},       // no depth yet
        {5, 3.4, -0.5, 2.0},
        {6, 3.6, 0.5, 1.0},
    });
    sounding.fixes = testing::changed(sounding.fixes, [](std::size_t i, Fix& fix) {
        if (i == 6) fix.depth = -1.0;  // no depth can be negative
    });
    sounding.unread = {{3, QStringLiteral("纬度“x”不是数")}, {9, QStringLiteral("空行")}};
    const CrossSection cross = soundingCrossSection(sounding, section, 5.0, 1);
    const std::vector<Vertical>& profile = cross.verticals;
    ASSERT_EQ(profile.size(), 3u);
    EXPECT_NEAR(profile[0].startDistance, 0.5, 1e-6);
    EXPECT_NEAR(profile[0].depth, 0.6, 1e-9);
    EXPECT_EQ(profile[0].soundings, 2);
    EXPECT_NEAR(profile[0].depthSpread, std::sqrt(0.02), 1e-9);
    EXPECT_NEAR(profile[1].startDistance, 1.5, 1e-6);
    EXPECT_NEAR(profile[1].depth, 1.2, 1e-9);
    EXPECT_NEAR(profile[2].startDistance, 3.4, 1e-6);
    const SoundingRows& rows = cross.rows;
    EXPECT_EQ(rows.total, 9);
    EXPECT_EQ(rows.used, 4);
    EXPECT_EQ(rows.unread, 2);
    EXPECT_EQ(rows.withoutDepth, 1);
    EXPECT_EQ(rows.refusedDepth, 1);
    EXPECT_EQ(rows.outsideBand, 1);
    EXPECT_EQ(rows.used + rows.unread + rows.withoutDepth + rows.refusedDepth + rows.outsideBand, rows.total);
    ASSERT_EQ(rows.firstProblems.size(), 3u);
    EXPECT_EQ(rows.firstProblems[0].line, 3);
    EXPECT_EQ(rows.firstProblems[1].reason, QStringLiteral("空行"));
    EXPECT_TRUE(rows.firstProblems[2].reason.contains(QStringLiteral("-1")));

    EXPECT_EQ(soundingCrossSection(sounding, section, 5.0, 10).verticals.size(), 1u);
    // Without a band: half the nearer line's distance (10 m here), at least 5 m.
    EXPECT_EQ(soundingCrossSection(sounding, section, std::nullopt, 1).band, 5);
    EXPECT_EQ(soundingCrossSection(sounding, section, std::nullopt, 1).rows.outsideBand, 1);
    const SectionGeometry far({at(0, 0), at(100, 0), 30, 40}, -1);
    EXPECT_EQ(soundingCrossSection(sounding, far, std::nullopt, 1).band, 15);
    EXPECT_EQ(soundingCrossSection(sounding, far, std::nullopt, 1).rows.outsideBand, 0);
    for (const double bin : {0.0, -1.0, 1e-320, std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(soundingCrossSection(sounding, section, 5.0, bin), SurveyError) << bin;
    }
    EXPECT_THROW(soundingCrossSection(sounding, section, 0.0, 1), SurveyError);
}

TEST(SoundingProfileTest, ATableRefusesNegativeAndNonFiniteDepthsAndCountsThem) {
    const CrossSection cross = tableCrossSection(
        {{5, 1}, {0, 0}, {10, -2}, {15, std::numeric_limits<double>::quiet_NaN()}, {20, 0}});
    EXPECT_EQ(cross.rows.total, 5);
    EXPECT_EQ(cross.rows.used, 3);
    EXPECT_EQ(cross.rows.refusedDepth, 2);
    ASSERT_EQ(cross.rows.firstProblems.size(), 2u);
    EXPECT_EQ(cross.rows.firstProblems[0].line, 3);
    ASSERT_EQ(cross.verticals.size(), 3u);
    EXPECT_EQ(cross.verticals[0].startDistance, 0);
    EXPECT_EQ(cross.verticals[2].startDistance, 20);
}

TEST(SoundingProfileTest, TypedWaterEdgesCutTheProfileAndBecomeVerticals) {
    const std::vector<Vertical> profile{{3, 1}, {1, 0.5}, {5, 2}, {7, 1}};
    const auto between = profileBetweenEdges(profile, {2.0, 0.0}, {6.0, 0.3});
    ASSERT_EQ(between.size(), 4u);
    EXPECT_EQ(between[0].startDistance, 2);
    EXPECT_EQ(between[0].depth, 0);
    EXPECT_EQ(between[1].startDistance, 3);
    EXPECT_EQ(between[3].startDistance, 6);
    EXPECT_EQ(between[3].depth, 0.3);
    const auto untouched = profileBetweenEdges(profile, {}, {});
    ASSERT_EQ(untouched.size(), 4u);
    EXPECT_EQ(untouched.front().startDistance, 1);
}

TEST(TrackBetweenTest, TakesTheFixesFromOneMomentToTheOtherInEitherOrder) {
    Track live;
    const QDateTime start(QDate(2024, 5, 1), QTime(4, 0, 0), Qt::UTC);
    for (int second = 0; second < 10; ++second) {
        live.append(testing::fixAt(start.addSecs(second).toMSecsSinceEpoch() / 1000.0, at(second, 0)));
    }
    struct Case {
        int from, to;
        std::size_t fixes;  // 0: refused
    };
    for (const Case& c : {Case{2, 5, 4}, Case{5, 2, 4}, Case{0, 9, 10}, Case{-5, 20, 10}, Case{3, 3, 0}, Case{12, 15, 0}}) {
        if (c.fixes == 0) {
            EXPECT_THROW(trackBetween(live, start.addSecs(c.from), start.addSecs(c.to), "run"), SurveyError)
                << c.from << "–" << c.to;
            continue;
        }
        const SurveyTrack run = trackBetween(live, start.addSecs(c.from), start.addSecs(c.to), "run");
        EXPECT_EQ(run.source, "run");
        ASSERT_EQ(run.fixes.size(), c.fixes) << c.from << "–" << c.to;
        EXPECT_EQ(run.fixes.front().seconds(), live[std::max(0, std::min(c.from, c.to))].seconds());
    }
}

TEST(SectionDrawingsTest, TheUpperAndLowerLinesLieTheirDistancesUpAndDownstream) {
    // Floats drifting south make south downstream.
    const SectionGeometry section(eastLines(10, 20), SectionGeometry::downstreamSideOf(eastLines(10, 20), {planeTrack({{0, 50, 30}, {60, 50, -40}})}));
    const auto lines = sectionDrawings(section);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].name, QStringLiteral("上断面"));
    EXPECT_TRUE(lines[1].main);
    EXPECT_EQ(lines[1].startLabel, QStringLiteral("起点"));
    const LocalPlane plane(testing::kOrigin);
    const double expectedNorth[] = {10, 0, -20};
    for (int i = 0; i < 3; ++i) {
        for (const GeoPoint& end : lines[i].ends) EXPECT_NEAR(plane.toPlane(end).north, expectedNorth[i], 1e-6) << i;
        EXPECT_NEAR(plane.toPlane(lines[i].ends[1]).east - plane.toPlane(lines[i].ends[0]).east, 100, 1e-6) << i;
    }
}

}  // namespace
}  // namespace norvik
