#include <gtest/gtest.h>

#include <cmath>

#include "measure/geo_distance.h"
#include "survey/cross_section.h"
#include "survey/float_run.h"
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

double distanceBetween(GeoPoint a, GeoPoint b) {
    return GetDistance(QString::number(a.latitude, 'f', 12), QString::number(a.longitude, 'f', 12),
                       QString::number(b.latitude, 'f', 12), QString::number(b.longitude, 'f', 12));
}

TEST(LocalPlaneTest, AgreesWithTheGreatCircleAcrossARiver) {
    const LocalPlane plane(testing::kOrigin);
    for (const PlanePoint point : {PlanePoint{300, 400}, PlanePoint{-800, 150}, PlanePoint{0, -1000}}) {
        const GeoPoint geo = plane.toGeo(point);
        const PlanePoint back = plane.toPlane(geo);
        EXPECT_NEAR(back.east, point.east, 1e-6);
        EXPECT_NEAR(back.north, point.north, 1e-6);
        const double planar = std::hypot(point.east, point.north);
        EXPECT_NEAR(distanceBetween(testing::kOrigin, geo), planar, planar * 2e-4);
    }
}

TEST(SectionGeometryTest, DownstreamFollowsTheDriftWhicheverWayTheBankPointsAreGiven) {
    const std::vector<RecordedTrack> southward{planeTrack({{0, 50, 30}, {60, 52, -40}})};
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
    const RecordedTrack run = planeTrack({{100, 30, 12},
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
    const RecordedTrack run = planeTrack({{0, 50, 11}, {2, 50, 9}, {4, 50, 11}, {6, 50, 9}, {20, 50, -30}});
    const FloatRun result = measureFloatRun(run, section, {});
    ASSERT_TRUE(result.valid);
    EXPECT_NEAR(*result.upperTime, 3, 1e-6);
}

TEST(FloatRunTest, InvalidRunsSayWhy) {
    const SectionGeometry section(eastLines(), -1);
    struct Case {
        const char* name;
        RecordedTrack run;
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
    const RecordedTrack run = planeTrack({{0, 50, 12}, {12, 50, -12}});
    EXPECT_NEAR(*measureFloatRun(run, section, {true, 0.5, 1, 0.25}).velocity, 4.25, 1e-9);
    EXPECT_NEAR(*measureFloatRun(run, section, {false, 0.5, 1, 0.25}).velocity, 2, 1e-9);
    EXPECT_NEAR(*measureFloatRun(run, section, {true, 0.5, 1, 0.25}).measuredVelocity, 2, 1e-9);
}

TEST(SoundingProfileTest, RowsNearTheLineAreProjectedAndAveragedInBins) {
    const SectionGeometry section(eastLines(), -1);
    const RecordedTrack sounding = planeTrack({
        {0, 0.2, 1, 0.5},
        {1, 0.8, -2, 0.7},  // same bin as the row before
        {2, 1.5, 4, 1.2},
        {3, 1.7, 6, 9.9},  // beyond the band
        {4, 2.5, 0},       // no depth yet
        {5, 3.4, -0.5, 2.0},
    });
    const std::vector<Vertical> profile = soundingProfile(sounding, section, 5, 1);
    ASSERT_EQ(profile.size(), 3u);
    EXPECT_NEAR(profile[0].startDistance, 0.5, 1e-6);
    EXPECT_NEAR(profile[0].depth, 0.6, 1e-9);
    EXPECT_NEAR(profile[1].startDistance, 1.5, 1e-6);
    EXPECT_NEAR(profile[1].depth, 1.2, 1e-9);
    EXPECT_NEAR(profile[2].startDistance, 3.4, 1e-6);
    EXPECT_EQ(soundingProfile(sounding, section, 5, 10).size(), 1u);
    EXPECT_THROW(soundingProfile(sounding, section, 0, 1), SurveyError);
    EXPECT_THROW(soundingProfile(sounding, section, 5, -1), SurveyError);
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
    RecordedTrack live{QStringLiteral("实时轨迹"), {}};
    const QDateTime start(QDate(2024, 5, 1), QTime(4, 0, 0), Qt::UTC);
    for (int second = 0; second < 10; ++second) {
        live.fixes.push_back({start.addSecs(second).toMSecsSinceEpoch() / 1000.0, at(second, 0), std::nullopt});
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
        const RecordedTrack run = trackBetween(live, start.addSecs(c.from), start.addSecs(c.to), "run");
        EXPECT_EQ(run.source, "run");
        ASSERT_EQ(run.fixes.size(), c.fixes) << c.from << "–" << c.to;
        EXPECT_EQ(run.fixes.front().time, live.fixes[std::max(0, std::min(c.from, c.to))].time);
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
