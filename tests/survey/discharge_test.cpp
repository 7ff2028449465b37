#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "survey/discharge.h"
#include "survey/survey_error.h"

namespace norvik {
namespace {

// Verticals every metre from 0 to width, depth by the given shape.
std::vector<Vertical> profileOf(double width, const std::function<double(double)>& depth) {
    std::vector<Vertical> profile;
    for (int s = 0; s <= static_cast<int>(width); ++s) profile.push_back({double(s), depth(s)});
    return profile;
}

TEST(DischargeTest, ClosedForms) {
    const auto rectangle = profileOf(20, [](double) { return 3.0; });
    const auto triangle = profileOf(20, [](double s) { return 4 * (1 - std::fabs(s - 10) / 10); });
    const std::vector<FloatVelocity> uniform{{2, 1.5}, {6, 1.5}, {10, 1.5}, {14, 1.5}, {18, 1.5}};
    struct Case {
        const char* name;
        std::vector<Vertical> profile;
        std::vector<FloatVelocity> floats;
        DischargeOptions options;
        double discharge;
        double area;
    };
    const Case cases[] = {
        // K·v·W·D when the velocity holds to the walls.
        {"rectangle, uniform, edge coefficient 1", rectangle, uniform, {0.85, 1}, 0.85 * 1.5 * 20 * 3, 60},
        // Falling to zero over the 2 m between each wall and its nearest float
        // takes a triangle of 1.5 m/s × 2 m / 2 off each side.
        {"rectangle, uniform, falling to zero", rectangle, uniform, {0.85, 0}, 0.85 * 3 * 1.5 * (20 - 2), 60},
        {"triangle, uniform, edge coefficient 1", triangle, {{10, 2}}, {0.85, 1}, 0.85 * 2 * 20 * 4 / 2, 40},
        // One float: a velocity triangle with its peak at the float.
        {"rectangle, single float", rectangle, {{5, 2}}, {0.85, 0}, 0.85 * 3 * 2 * 20 / 2, 60},
        {"rectangle, single float, coefficient 1", rectangle, {{5, 2}}, {1, 0}, 3 * 2 * 20 / 2, 60},
    };
    for (const Case& c : cases) {
        const Discharge result = computeDischarge(c.profile, c.floats, c.options);
        EXPECT_NEAR(result.discharge, c.discharge, 1e-9) << c.name;
        EXPECT_NEAR(result.virtualDischarge * c.options.floatCoefficient, result.discharge, 1e-9) << c.name;
        EXPECT_NEAR(result.area, c.area, 1e-9) << c.name;
        EXPECT_NEAR(result.width, 20, 1e-12) << c.name;
        EXPECT_NEAR(result.meanDepth, c.area / 20, 1e-9) << c.name;
        EXPECT_NEAR(result.meanVelocity, c.discharge / c.area, 1e-9) << c.name;
        EXPECT_EQ(result.validFloats, static_cast<int>(c.floats.size())) << c.name;
        EXPECT_EQ(result.verticals.size(), 21u) << c.name;
        EXPECT_EQ(result.parts.size(), 20u) << c.name;
    }
}

TEST(DischargeTest, FiguresOfTheSection) {
    const std::vector<Vertical> profile{{1, 0}, {3, 2}, {6, 5}, {9, 1}};
    const Discharge result = computeDischarge(profile, {{3, 1}, {6, 2.5}}, {});
    EXPECT_NEAR(result.width, 8, 1e-12);
    EXPECT_NEAR(result.maxDepth, 5, 1e-12);
    EXPECT_NEAR(result.area, 2 + 10.5 + 9, 1e-12);
    EXPECT_NEAR(result.maxSurfaceVelocity, 2.5, 1e-12);
    ASSERT_EQ(result.parts.size(), 3u);
    EXPECT_NEAR(result.parts[1].meanVelocity, 1.75, 1e-12);
    EXPECT_NEAR(result.parts[1].discharge, 10.5 * 1.75, 1e-12);
    EXPECT_NEAR(result.verticals.front().velocity, 0, 1e-12);
    EXPECT_NEAR(result.verticals.back().velocity, 0, 1e-12);
}

TEST(DischargeTest, SurfaceVelocityBetweenFloatsAndEdges) {
    // Two floats at one 起点距 count as their mean.
    const std::vector<FloatVelocity> floats{{8, 2}, {4, 1}, {8, 3}};
    struct Case {
        double startDistance;
        double edgeCoefficient;
        double velocity;
    };
    const Case cases[] = {{0, 0, 0},  {2, 0, 0.5},   {4, 0, 1},     {6, 0, 1.75},   {8, 0, 2.5}, {9, 0, 1.25},
                          {10, 0, 0}, {0, 0.6, 0.6}, {2, 0.6, 0.8}, {10, 0.6, 1.5}, {-3, 0, 0},  {12, 1, 2.5}};
    for (const Case& c : cases) {
        EXPECT_NEAR(surfaceVelocityAt(c.startDistance, floats, 0, 10, c.edgeCoefficient), c.velocity, 1e-12)
            << c.startDistance << " " << c.edgeCoefficient;
    }
}

TEST(DischargeTest, RefusesWhatHasNoDischarge) {
    EXPECT_THROW(computeDischarge({{1, 2}}, {{1, 1}}, {}), SurveyError);
    EXPECT_THROW(computeDischarge({{1, 2}, {1, 3}}, {{1, 1}}, {}), SurveyError);
    EXPECT_THROW(computeDischarge({{1, 2}, {4, 3}}, {}, {}), SurveyError);
}

}  // namespace
}  // namespace norvik
