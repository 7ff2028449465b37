#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include <iostream>
#include <random>

#include "sim/simulated_survey.h"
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

DischargeOptions standard(double coefficient, double firstBank, double secondBank,
                          Interpolation interpolation = Interpolation::Monotone) {
    DischargeOptions options;
    options.floatCoefficient = coefficient;
    options.bankCoefficients = {firstBank, secondBank};
    options.interpolation = interpolation;
    return options;
}

DischargeOptions legacy(double coefficient, double edgeCoefficient) {
    DischargeOptions options;
    options.floatCoefficient = coefficient;
    options.method = EdgeMethod::Legacy;
    options.edgeCoefficient = edgeCoefficient;
    return options;
}

// The edge strips against closed forms: each strip, from the water edge to the
// nearest vertical with a velocity, flows at its bank coefficient times that
// vertical's velocity.
TEST(DischargeTest, TheStandardEdgeTreatmentAgainstClosedForms) {
    const auto walls = profileOf(20, [](double) { return 3.0; });
    const auto triangle = profileOf(20, [](double s) { return 4 * (1 - std::fabs(s - 10) / 10); });
    const std::vector<FloatVelocity> uniform{{2, 1.5}, {6, 1.5}, {10, 1.5}, {14, 1.5}, {18, 1.5}};
    const std::vector<FloatVelocity> middle{{5, 2}, {10, 2}, {15, 2}};
    struct Case {
        const char* name;
        std::vector<Vertical> profile;
        std::vector<FloatVelocity> floats;
        DischargeOptions options;
        double discharge;
        double area;
    };
    const Case cases[] = {
        // Between the floats 16 m × 3 m at 1.5 m/s; each 2 m strip at the wall at 0.9 × 1.5 m/s.
        {"rectangle with vertical walls, α 0.9", walls, uniform, standard(0.85, 0.9, 0.9),
         0.85 * (16 * 3 * 1.5 + 2 * (2 * 3) * 0.9 * 1.5), 60},
        {"one bank a dead-water edge", walls, uniform, standard(0.85, 0.6, 0.9),
         0.85 * (16 * 3 * 1.5 + 6 * 0.6 * 1.5 + 6 * 0.9 * 1.5), 60},
        // Between 5 and 15 m the triangle holds 30 m²; each bank's strip 5 m².
        {"triangular channel, sloping banks", triangle, middle, standard(0.85, 0.7, 0.7),
         0.85 * (30 * 2 + 2 * 5 * 0.7 * 2), 40},
        {"triangular channel, linear", triangle, middle, standard(1, 0.7, 0.7, Interpolation::Linear),
         30 * 2 + 2 * 5 * 0.7 * 2, 40},
        // One float: its vertical carries the curve; both strips reach it.
        {"rectangle, a single float", walls, {{10, 2}}, standard(1, 0.7, 0.7), 60 * 0.7 * 2, 60},
        // No vertical between the floats' 起点距: one stands at each, the strips reach them.
        {"rectangle, floats between two verticals", walls, {{5.25, 2}, {5.75, 2}}, standard(1, 0.8, 0.8),
         3 * 0.5 * 2 + (60 - 1.5) * 0.8 * 2, 60},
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
    }
    // The verticals of the strips have no velocity; those between the floats have the curve's.
    const Discharge walled = computeDischarge(walls, uniform, standard(0.85, 0.9, 0.9));
    ASSERT_EQ(walled.verticals.size(), 21u);
    EXPECT_FALSE(walled.verticals[0].velocity);
    EXPECT_FALSE(walled.verticals[1].velocity);
    EXPECT_EQ(walled.verticals[2].velocity, 1.5);
    EXPECT_EQ(walled.verticals[18].velocity, 1.5);
    EXPECT_FALSE(walled.verticals[19].velocity);
    EXPECT_EQ(walled.parts[0].edge, 1);
    EXPECT_EQ(walled.parts[19].edge, 2);
    EXPECT_EQ(walled.parts[10].edge, 0);
    EXPECT_NEAR(walled.edges[0].to, 2, 1e-12);
    EXPECT_NEAR(walled.edges[1].velocity, 0.9 * 1.5, 1e-12);
    const Discharge added = computeDischarge(walls, {{5.25, 2}, {5.75, 2}}, standard(1, 0.8, 0.8));
    ASSERT_EQ(added.verticals.size(), 23u);
    EXPECT_TRUE(added.verticals[6].added);
    EXPECT_EQ(added.verticals[6].startDistance, 5.25);
    EXPECT_EQ(added.verticals[7].startDistance, 5.75);
    EXPECT_EQ(added.verticals[7].depth, 3);
    EXPECT_EQ(added.edges[0].to, 5.25);
    EXPECT_FALSE(added.verticals[5].velocity);
    // A float a hair from a sounded vertical moves the strip a hair, not a metre.
    const double before = computeDischarge(walls, {{2.999, 1.5}, {18, 1.5}}, standard(1, 0.7, 0.7)).discharge;
    const double after = computeDischarge(walls, {{3.001, 1.5}, {18, 1.5}}, standard(1, 0.7, 0.7)).discharge;
    EXPECT_NEAR(before, after, 0.01);
}

// Measurement files written before the bank coefficients compute as they did.
TEST(DischargeTest, TheLegacyEdgeRampAgainstClosedForms) {
    const auto rectangle = profileOf(20, [](double) { return 3.0; });
    const auto triangle = profileOf(20, [](double s) { return 4 * (1 - std::fabs(s - 10) / 10); });
    const std::vector<FloatVelocity> uniform{{2, 1.5}, {6, 1.5}, {10, 1.5}, {14, 1.5}, {18, 1.5}};
    struct Case {
        const char* name;
        std::vector<Vertical> profile;
        std::vector<FloatVelocity> floats;
        DischargeOptions options;
        double discharge;
    };
    const Case cases[] = {
        {"rectangle, uniform, edge coefficient 1", rectangle, uniform, legacy(0.85, 1), 0.85 * 1.5 * 20 * 3},
        // Falling to zero over the 2 m between each wall and its nearest float
        // takes a triangle of 1.5 m/s × 2 m / 2 off each side.
        {"rectangle, uniform, falling to zero", rectangle, uniform, legacy(0.85, 0), 0.85 * 3 * 1.5 * (20 - 2)},
        {"triangle, uniform, edge coefficient 1", triangle, {{10, 2}}, legacy(0.85, 1), 0.85 * 2 * 20 * 4 / 2},
        {"rectangle, single float", rectangle, {{5, 2}}, legacy(0.85, 0), 0.85 * 3 * 2 * 20 / 2},
    };
    for (const Case& c : cases) {
        const Discharge result = computeDischarge(c.profile, c.floats, c.options);
        EXPECT_NEAR(result.discharge, c.discharge, 1e-9) << c.name;
        EXPECT_EQ(result.verticals.front().velocity, c.options.edgeCoefficient * c.floats.front().velocity) << c.name;
    }
    // Two floats at one 起点距 count as their mean.
    const std::vector<FloatVelocity> floats{{8, 2}, {4, 1}, {8, 3}};
    struct Point {
        double startDistance;
        double edgeCoefficient;
        double velocity;
    };
    const Point points[] = {{0, 0, 0},  {2, 0, 0.5},   {4, 0, 1},     {6, 0, 1.75},   {8, 0, 2.5}, {9, 0, 1.25},
                            {10, 0, 0}, {0, 0.6, 0.6}, {2, 0.6, 0.8}, {10, 0.6, 1.5}, {-3, 0, 0},  {12, 1, 2.5}};
    for (const Point& p : points) {
        EXPECT_NEAR(legacySurfaceVelocityAt(p.startDistance, floats, 0, 10, p.edgeCoefficient), p.velocity, 1e-12)
            << p.startDistance << " " << p.edgeCoefficient;
    }
}

TEST(SurfaceVelocityTest, TheMonotoneCurveNeitherOvershootsNorTurnsBetweenPoints) {
    // Fritsch and Carlson's own test data (RPN 15A): nearly flat, then a step.
    const std::vector<FloatVelocity> steep{{7.99, 0},        {8.09, 2.76429e-5}, {8.19, 4.37498e-2},
                                           {8.7, 0.169183},  {9.2, 0.469428},    {10, 0.943740},
                                           {12, 0.998636},   {15, 0.999919},     {20, 0.999994}};
    const SurfaceVelocityCurve curve(steep, Interpolation::Monotone);
    for (const FloatVelocity& point : steep) EXPECT_NEAR(curve.at(point.startDistance), point.velocity, 1e-12);
    double previous = curve.at(7.99);
    for (double s = 7.99; s <= 20; s += 0.001) {
        const double v = curve.at(s);
        EXPECT_GE(v, previous - 1e-12) << s;
        EXPECT_LE(v, 0.999994 + 1e-12) << s;
        previous = v;
    }
    // A rise then a plateau: the rise is a cubic with slope 1 at its start and
    // 0 where the data turn, so 0.625 halfway; the plateau stays flat.
    const SurfaceVelocityCurve plateau({{0, 0}, {1, 1}, {2, 1}}, Interpolation::Monotone);
    EXPECT_NEAR(plateau.at(0.5), 0.625, 1e-12);
    EXPECT_NEAR(plateau.at(1.5), 1, 1e-12);
    // A peak in the middle of a section: flat at the peak, no overshoot either side.
    const SurfaceVelocityCurve peak({{0, 0.4}, {10, 1.2}, {20, 0.5}}, Interpolation::Monotone);
    for (double s = 0; s <= 20; s += 0.01) EXPECT_LE(peak.at(s), 1.2 + 1e-12) << s;
    EXPECT_LT(peak.at(9.5), 1.2);
    // Straight data give a straight line; linear is linear; points at one 起点距 are averaged.
    const SurfaceVelocityCurve straight({{0, 1}, {4, 2}, {6, 2.5}, {10, 3.5}}, Interpolation::Monotone);
    for (double s = 0; s <= 10; s += 0.25) EXPECT_NEAR(straight.at(s), 1 + s / 4, 1e-12) << s;
    const SurfaceVelocityCurve linear({{0, 0}, {1, 1}, {2, 1}}, Interpolation::Linear);
    EXPECT_NEAR(linear.at(0.5), 0.5, 1e-12);
    const SurfaceVelocityCurve averaged({{4, 1}, {8, 2}, {8, 3}}, Interpolation::Linear);
    EXPECT_EQ(averaged.points().size(), 2u);
    EXPECT_NEAR(averaged.at(8), 2.5, 1e-12);
    EXPECT_NEAR(averaged.at(12), 2.5, 1e-12) << "beyond the points, the outermost one's";
}

TEST(DischargeTest, FiguresOfTheSection) {
    const std::vector<Vertical> profile{{1, 0}, {3, 2}, {6, 5}, {9, 1}};
    const Discharge result = computeDischarge(profile, {{3, 1}, {6, 2.5}}, standard(0.85, 0.7, 0.7));
    EXPECT_NEAR(result.width, 8, 1e-12);
    EXPECT_NEAR(result.maxDepth, 5, 1e-12);
    EXPECT_NEAR(result.area, 2 + 10.5 + 9, 1e-12);
    EXPECT_NEAR(result.maxSurfaceVelocity, 2.5, 1e-12);
    ASSERT_EQ(result.parts.size(), 3u);
    EXPECT_NEAR(result.parts[1].meanVelocity, 1.75, 1e-12);
    EXPECT_NEAR(result.parts[1].discharge, 10.5 * 1.75, 1e-12);
    EXPECT_NEAR(result.parts[0].meanVelocity, 0.7 * 1, 1e-12);
    EXPECT_NEAR(result.parts[2].meanVelocity, 0.7 * 2.5, 1e-12);
    EXPECT_FALSE(result.verticals.front().velocity);
    EXPECT_FALSE(result.verticals.back().velocity);
}

// The uncertainty is honest: over simulated measurements of random rivers
// (shapes, widths, velocities, one to twenty floats well or badly spread,
// GNSS noise, drifting soundings, missed rows, a coefficient only near the
// river's own ratio), the truth lies within the stated ±% at 95 % in at least
// 90 % of them, and the intervals are not many times wider than the errors.
// bench/discharge_validation prints the same over more of them.
TEST(UncertaintyTest, CoversTheTruthOfSimulatedRiversAsOftenAsItSays) {
    std::mt19937 random(61216);
    int covered = 0, computed = 0;
    double standardised = 0;
    for (int i = 0; i < 200; ++i) {
        const SimulatedSurvey survey = simulateSurvey(random);
        const MeasurementResult result = computeMeasurement(survey.measurement);
        if (!result.discharge) continue;
        ASSERT_TRUE(result.uncertainty) << survey.description.toStdString();
        ++computed;
        const double error = (result.discharge->discharge / survey.trueDischarge - 1) * 100;
        if (std::abs(error) <= result.uncertainty->percent) ++covered;
        standardised += std::pow(error / (result.uncertainty->percent / 2), 2);
    }
    ASSERT_GT(computed, 190);
    const double coverage = double(covered) / computed;
    const double width = 1 / std::sqrt(standardised / computed);
    std::cout << "covered " << coverage * 100 << " % of " << computed << ", width " << width << std::endl;
    EXPECT_GE(coverage, 0.90);
    EXPECT_LT(width, 2.0) << "not many times wider than the errors";
    EXPECT_GT(width, 0.5);
}

TEST(DischargeTest, RefusesWhatHasNoDischarge) {
    EXPECT_THROW(computeDischarge({{1, 2}}, {{1, 1}}, {}), SurveyError);
    EXPECT_THROW(computeDischarge({{1, 2}, {1, 3}}, {{1, 1}}, {}), SurveyError);
    EXPECT_THROW(computeDischarge({{1, 2}, {4, 3}}, {}, {}), SurveyError);
    // A figure that would not be finite is an error, not a number.
    EXPECT_THROW(computeDischarge({{1, 2}, {4, 1e308}}, {{2, 1e308}}, {}), SurveyError);
}

}  // namespace
}  // namespace norvik
