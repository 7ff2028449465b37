// The rating curve's fit against a curve of known parameters and against a
// published worked example, each check on the smallest points that pass and
// fail it, and the refusal of inputs no curve can be fitted to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "station/rating_curve.h"
#include "station/rating_points.h"
#include "station/station_error.h"

using namespace norvik;

namespace {

constexpr double kTrueC = 12.5;
constexpr double kTrueH0 = 100.20;
constexpr double kTrueN = 1.8;

double trueDischarge(double stage) { return kTrueC * std::pow(stage - kTrueH0, kTrueN); }

// A station's gaugings over the years: stages from low water to a flood,
// each discharge off the true curve by a lognormal error of `noise`.
std::vector<RatingPoint> gaugings(int count, double noise, unsigned seed = 20240501) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> stage(100.45, 104.0);
    std::normal_distribution<double> error(0.0, noise);
    std::vector<RatingPoint> points;
    for (int i = 0; i < count; ++i) {
        const double h = stage(random);
        points.push_back({h, trueDischarge(h) * std::exp(error(random)), false, {}});
    }
    return points;
}

QString fittingError(const std::vector<RatingPoint>& points, const RatingFitOptions& options = {}) {
    try {
        fitRatingCurve(points, options);
    } catch (const StationError& error) {
        return error.text();
    }
    return {};
}

TEST(RatingFitTest, ExactPointsGiveTheCurveBackAndABandOfNoWidth) {
    const RatingFit fit = fitRatingCurve(gaugings(12, 0.0));
    EXPECT_NEAR(fit.curve.coefficient, kTrueC, kTrueC * 1e-6);
    EXPECT_NEAR(fit.curve.zeroFlowStage, kTrueH0, 1e-6);
    EXPECT_NEAR(fit.curve.exponent, kTrueN, 1e-6);
    EXPECT_EQ(fit.parameters, 3);
    EXPECT_EQ(fit.fittedPoints, 12);
    for (const FittedRatingPoint& point : fit.points) {
        ASSERT_TRUE(point.deviationPercent);
        EXPECT_NEAR(*point.deviationPercent, 0, 1e-6);
    }
    const auto band = fit.band(102.0);
    ASSERT_TRUE(band);
    EXPECT_NEAR(band->upper / band->lower, 1.0, 1e-6);
}

TEST(RatingFitTest, NoisyGaugingsFindTheKnownCurveWithinItsBand) {
    const RatingFit fit = fitRatingCurve(gaugings(40, 0.03));
    EXPECT_NEAR(fit.curve.exponent, kTrueN, 0.1);
    EXPECT_NEAR(fit.curve.zeroFlowStage, kTrueH0, 0.08);
    EXPECT_NEAR(fit.curve.coefficient, kTrueC, kTrueC * 0.15);
    // The standard error of 3 % lognormal deviations is about 3 %.
    EXPECT_NEAR(fit.standardErrorPercent, 3.0, 1.0);
    EXPECT_TRUE(fit.signTest.passes);
    EXPECT_TRUE(fit.runTest.passes);
    EXPECT_TRUE(fit.meanDeviationTest.passes);
    EXPECT_NEAR(fit.bandT, 2.026, 0.001);  // Student's t₀.₉₇₅ with 37 degrees of freedom

    for (double stage : {100.6, 101.5, 102.5, 103.5}) {
        const auto band = fit.band(stage);
        ASSERT_TRUE(band) << stage;
        EXPECT_LT(band->upper / band->lower, 1.10) << stage;
    }
    // The band widens beyond the measured stages.
    const auto inside = fit.band(102.0);
    const auto beyond = fit.band(107.0);
    ASSERT_TRUE(inside && beyond);
    EXPECT_GT(beyond->upper / beyond->lower, inside->upper / inside->lower);
    EXPECT_FALSE(fit.band(kTrueH0 - 0.1));
}

// The gaugings of the Sainte-Anne river, station 050408 (Québec), 194 rows
// as shipped with RatingCurves.jl (JuliaExtremes, MIT licence,
// data/50408.csv; its header renamed to date,H,Q). The package's tutorial
// "Rating curve fitting" minimises the same sum of squares of ln Q and
// publishes a = 76.38924950581774, b = 26.54581500260024 and
// c = 1.653076883262162 for Q = a·(h − b)^c.
// The band is a 95 % band: over many stations' worth of gaugings it holds
// the true curve about 95 times in 100.
TEST(RatingFitTest, TheBandHoldsTheTrueCurveNineteenTimesInTwenty) {
    constexpr int kRuns = 300;
    const double stages[] = {100.6, 101.5, 103.5};
    int held[3] = {};
    for (int run = 0; run < kRuns; ++run) {
        const RatingFit fit = fitRatingCurve(gaugings(30, 0.04, 1000 + unsigned(run)));
        for (int i = 0; i < 3; ++i) {
            const auto band = fit.band(stages[i]);
            ASSERT_TRUE(band);
            if (band->lower < trueDischarge(stages[i]) && trueDischarge(stages[i]) < band->upper) ++held[i];
        }
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(held[i], kRuns * 0.90) << stages[i] << ": " << held[i];
        EXPECT_LE(held[i], kRuns * 0.99) << stages[i] << ": " << held[i];
    }
}

TEST(RatingFitTest, PublishedExampleOfTheSainteAnneRiver) {
    const std::vector<RatingPoint> points =
        readRatingPoints(QStringLiteral(NORVIK_STATION_FIXTURES "/sainte_anne_050408.csv"));
    ASSERT_EQ(points.size(), 194u);
    const RatingFit fit = fitRatingCurve(points);
    EXPECT_NEAR(fit.curve.coefficient, 76.38924950581774, 76.389 * 1e-4);
    EXPECT_NEAR(fit.curve.zeroFlowStage, 26.54581500260024, 1e-4);
    EXPECT_NEAR(fit.curve.exponent, 1.653076883262162, 1e-4);
}

TEST(RatingFitTest, GivenZeroFlowStageFitsCoefficientAndExponentOnly) {
    std::vector<RatingPoint> points = gaugings(8, 0.0);
    RatingFitOptions options;
    options.zeroFlowStage = kTrueH0;
    const RatingFit fit = fitRatingCurve(points, options);
    EXPECT_EQ(fit.parameters, 2);
    EXPECT_DOUBLE_EQ(fit.curve.zeroFlowStage, kTrueH0);
    EXPECT_NEAR(fit.curve.coefficient, kTrueC, kTrueC * 1e-9);
    EXPECT_NEAR(fit.curve.exponent, kTrueN, 1e-9);
}

TEST(RatingFitTest, ExcludedPointsStayInTheRecordButOutOfTheFit) {
    std::vector<RatingPoint> points = gaugings(10, 0.0);
    points[3].discharge *= 1.6;  // a float measurement gone wrong
    points.push_back({101.0, 0.0, false, {}});
    points.back().excluded = true;  // a dry-bed reading: no discharge, not refused once excluded
    points.back().exclusionReason = QStringLiteral("断流");

    const RatingFit spoiled = [&] {
        std::vector<RatingPoint> kept = points;
        kept.pop_back();
        return fitRatingCurve(kept);
    }();
    EXPECT_GT(std::abs(spoiled.curve.exponent - kTrueN), 0.01);

    points[3].excluded = true;
    points[3].exclusionReason = QStringLiteral("浮标受风");
    const RatingFit fit = fitRatingCurve(points);
    EXPECT_EQ(fit.fittedPoints, 9);
    EXPECT_NEAR(fit.curve.exponent, kTrueN, 1e-6);
    ASSERT_EQ(fit.points.size(), 11u);
    EXPECT_TRUE(fit.points[3].point.excluded);
    EXPECT_EQ(fit.points[3].point.exclusionReason, QStringLiteral("浮标受风"));
    ASSERT_TRUE(fit.points[3].deviationPercent);
    EXPECT_NEAR(*fit.points[3].deviationPercent, 60.0, 1e-4);
    ASSERT_TRUE(fit.points[10].deviationPercent);
    EXPECT_NEAR(*fit.points[10].deviationPercent, -100.0, 1e-9);
    EXPECT_EQ(fit.signTest.points, 9);
}

TEST(RatingFitTest, RefusesPointsNoCurveCanBeFittedTo) {
    const std::vector<RatingPoint> good = gaugings(5, 0.0);
    const auto with = [&](size_t index, double stage, double discharge) {
        std::vector<RatingPoint> points = good;
        points[index].stage = stage;
        points[index].discharge = discharge;
        return points;
    };
    RatingFitOptions knownZero;
    knownZero.zeroFlowStage = 101.0;
    const struct {
        const char* name;
        std::vector<RatingPoint> points;
        RatingFitOptions options;
        QString expected;
    } cases[] = {
        {"two points", {good[0], good[1]}, {}, QStringLiteral("参与定线的测点只有 2 个，至少要 3 个")},
        {"nothing", {}, {}, QStringLiteral("参与定线的测点只有 0 个，至少要 3 个")},
        {"zero discharge", with(2, 102.0, 0.0), {}, QStringLiteral("第 3 个测点的流量 0 m³/s 不是正数")},
        {"negative discharge", with(0, 102.0, -4.0), {}, QStringLiteral("第 1 个测点的流量 -4 m³/s 不是正数")},
        {"not a number", with(1, std::nan(""), 10.0), {}, QStringLiteral("第 2 个测点的水位或流量不是有限数")},
        {"stage at the given zero", with(4, 101.0, 10.0), knownZero,
         QStringLiteral("第 5 个测点的水位 101 m 不高于零流量水位 H₀ = 101 m")},
        {"two stages", {{102, 50, false, {}}, {102, 52, false, {}}, {103, 90, false, {}}}, {},
         QStringLiteral("参与定线的测点只有 2 个不同的水位，至少要 3 个")},
        {"falling with the stage",
         {{101, 90, false, {}}, {102, 60, false, {}}, {103, 40, false, {}}, {104, 30, false, {}}}, {},
         QStringLiteral("测点的流量不随水位增大")},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(fittingError(c.points, c.options).startsWith(c.expected))
            << c.name << ": " << fittingError(c.points, c.options).toStdString();
    }
    // Excluding points can leave too few.
    std::vector<RatingPoint> points = good;
    points[0].excluded = points[1].excluded = points[2].excluded = true;
    EXPECT_EQ(fittingError(points), QStringLiteral("参与定线的测点只有 2 个，至少要 3 个"));
}

TEST(RatingCheckTest, PointsAllOnTheCurvePassEveryCheck) {
    const std::vector<double> onTheCurve(12, 0.0);
    EXPECT_TRUE(signTest(onTheCurve).passes);
    EXPECT_TRUE(runTest(onTheCurve).passes);
    EXPECT_TRUE(meanDeviationTest(onTheCurve).passes);
    EXPECT_EQ(standardErrorPercent(onTheCurve), 0.0);
}

TEST(RatingFitTest, ThreePointsFitExactlyWithoutABand) {
    const RatingFit fit = fitRatingCurve(gaugings(3, 0.0));
    EXPECT_NEAR(fit.curve.exponent, kTrueN, 1e-5);
    EXPECT_FALSE(fit.band(102.0));
    for (const FittedRatingPoint& point : fit.points) EXPECT_FALSE(point.band);
}

TEST(RatingCheckTest, SignTestOnTheSmallestFixtures) {
    const struct {
        std::vector<double> deviations;
        int positive;
        double statistic;
        bool passes;
    } cases[] = {
        // u = (|k − n/2| − 0.5) / (0.5·√n)
        {{1, 2, 3, 4, 5}, 5, 2.0 / (0.5 * std::sqrt(5.0)), true},
        {{1, 2, 3, 4, 5, 6}, 6, 2.5 / (0.5 * std::sqrt(6.0)), false},
        {{1, -2, 3, -4, 5, -6}, 3, -0.5 / (0.5 * std::sqrt(6.0)), true},
        {{1, 2, 3, 4, 5, 6, 0}, 6, 2.5 / (0.5 * std::sqrt(7.0)), true},  // the zero counts half
        {{1, 2, 3, 4, 5, 6, 7}, 7, 3.0 / (0.5 * std::sqrt(7.0)), false},
    };
    for (const auto& c : cases) {
        const SignTest test = signTest(c.deviations);
        EXPECT_EQ(test.positive, c.positive);
        EXPECT_NEAR(test.statistic, c.statistic, 1e-12);
        EXPECT_NEAR(test.critical, 1.959964, 1e-6);
        EXPECT_EQ(test.passes, c.passes) << test.statistic;
    }
}

TEST(RatingCheckTest, RunTestOnTheSmallestFixtures) {
    const struct {
        std::vector<double> deviations;
        int changes;
        bool passes;
    } cases[] = {
        // n = 9: one change of sign is too few, u = 2.5 / (0.5·√8) = 1.77 > 1.645
        {{1, 1, 1, 1, -1, -1, -1, -1, -1}, 1, false},
        {{1, 1, 1, 1, -1, -1, -1, -1, 1}, 2, true},
        // n = 8: one change is not yet evidence, u = 2 / (0.5·√7) = 1.51
        {{1, 1, 1, 1, -1, -1, -1, -1}, 1, true},
        {{1, -1, 1, -1, 1, -1, 1, -1, 1}, 8, true},
        // a point on the curve has no side: it neither keeps nor breaks a run, nor counts
        {{1, 1, 0, 1, 1, -1, -1, -1, -1, -1}, 1, false},
        {{1, 1, 1, 1, 0, -1, -1, -1, -1}, 1, true},
    };
    for (const auto& c : cases) {
        const RunTest test = runTest(c.deviations);
        EXPECT_EQ(test.signChanges, c.changes);
        const double n = double(std::count_if(c.deviations.begin(), c.deviations.end(), [](double d) { return d != 0; }));
        EXPECT_EQ(test.points, int(n));
        EXPECT_NEAR(test.statistic, (0.5 * (n - 1) - c.changes - 0.5) / (0.5 * std::sqrt(n - 1)), 1e-12);
        EXPECT_EQ(test.passes, c.passes) << test.statistic;
    }
}

TEST(RatingCheckTest, RunTestOfAFitOrdersThePointsByStage) {
    // Exact points of the true curve fitted with a zero-flow stage 1.2 m too
    // low: the curve bends the wrong way, below the points in the middle
    // stages and above them at both ends, two changes of sign in twelve.
    // Given in an order that alternates low and high, only the order by
    // stage shows it.
    const double stages[] = {100.5, 103.8, 100.8, 103.5, 101.1, 103.2, 101.4, 102.9, 101.7, 102.6, 102.0, 102.3};
    std::vector<RatingPoint> points;
    for (double stage : stages) points.push_back({stage, trueDischarge(stage), false, {}});
    RatingFitOptions options;
    options.zeroFlowStage = kTrueH0 - 1.2;
    const RatingFit fit = fitRatingCurve(points, options);
    EXPECT_EQ(fit.runTest.points, 12);
    EXPECT_EQ(fit.runTest.signChanges, 2);
    EXPECT_FALSE(fit.runTest.passes);

    std::vector<double> inGivenOrder;
    for (const FittedRatingPoint& point : fit.points) inGivenOrder.push_back(*point.deviationPercent);
    EXPECT_GT(runTest(inGivenOrder).signChanges, 2);
}

TEST(RatingCheckTest, MeanDeviationTestOnTheSmallestFixtures) {
    // t = P̄ / (S/√n) against t₀.₉₇₅ with n − 1 = 2 degrees of freedom, 4.303
    const MeanDeviationTest biased = meanDeviationTest({1.0, 1.1, 0.9});
    EXPECT_NEAR(biased.meanPercent, 1.0, 1e-12);
    EXPECT_NEAR(biased.standardErrorPercent, 0.1 / std::sqrt(3.0), 1e-12);
    EXPECT_NEAR(biased.statistic, std::sqrt(3.0) * 10, 1e-9);
    EXPECT_NEAR(biased.critical, 4.302653, 1e-6);
    EXPECT_EQ(biased.degreesOfFreedom, 2);
    EXPECT_FALSE(biased.passes);

    const MeanDeviationTest balanced = meanDeviationTest({1.0, -1.0, 0.5});
    EXPECT_TRUE(balanced.passes);
    EXPECT_LT(std::abs(balanced.statistic), 1.0);
}

TEST(RatingCheckTest, StandardErrorOverNMinusTwo) {
    EXPECT_DOUBLE_EQ(standardErrorPercent({3.0, -4.0, 0.0}), 5.0);
    EXPECT_DOUBLE_EQ(standardErrorPercent({3.0, -4.0, 0.0, 0.0}), std::sqrt(25.0 / 2));
}

TEST(RatingCurveTest, DischargeDeviationAndPeriodOfValidity) {
    RatingCurve curve{kTrueC, kTrueH0, kTrueN, QDate(2024, 1, 1), QDate(2024, 12, 31)};
    EXPECT_FALSE(curve.discharge(kTrueH0));
    EXPECT_FALSE(curve.discharge(kTrueH0 - 1));
    ASSERT_TRUE(curve.discharge(101.2));
    EXPECT_DOUBLE_EQ(*curve.discharge(101.2), kTrueC);
    EXPECT_NEAR(*curve.deviationPercent(101.2, kTrueC * 1.05), 5.0, 1e-9);
    EXPECT_FALSE(curve.deviationPercent(kTrueH0, 1.0));

    EXPECT_FALSE(curve.validOn(QDate(2023, 12, 31)));
    EXPECT_TRUE(curve.validOn(QDate(2024, 1, 1)));
    EXPECT_TRUE(curve.validOn(QDate(2024, 12, 31)));
    EXPECT_FALSE(curve.validOn(QDate(2025, 1, 1)));
    curve.validTo = QDate();
    EXPECT_TRUE(curve.validOn(QDate(2031, 6, 1)));
}

}  // namespace
