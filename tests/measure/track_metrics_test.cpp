#include "measure/track_metrics.h"

#include <gtest/gtest.h>

#include "measure/geo_distance.h"
#include "measure/measure_error.h"

namespace norvik {
namespace {

const QDate kDay(2024, 5, 1);

QDateTime at(int hour, int minute, int second, int msec = 0, QDate day = kDay) {
    return QDateTime(day, QTime(hour, minute, second, msec));
}

struct IntervalCase {
    const char* name;
    QDateTime previous;
    QDateTime next;
    int seconds;
};

void PrintTo(const IntervalCase& c, std::ostream* os) { *os << "\"" << c.name << "\""; }

class AdvanceTest : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(AdvanceTest, GivesWholeSecondsAndMakesTheFixThePreviousOne) {
    const auto& c = GetParam();
    TrackMetrics metrics;
    metrics.startTrack(c.previous);
    EXPECT_EQ(metrics.advance(c.next), c.seconds);
    EXPECT_EQ(metrics.sec_interval(), c.seconds);
    EXPECT_EQ(metrics.yd_preDT(), c.next);
    EXPECT_EQ(metrics.yd_srcDT(), c.previous);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdvanceTest,
    ::testing::Values(IntervalCase{"same_second", at(12, 0, 0), at(12, 0, 0), 0},
                      IntervalCase{"ten_seconds", at(12, 0, 0), at(12, 0, 10), 10},
                      IntervalCase{"remainder_dropped", at(12, 0, 0, 0), at(12, 0, 10, 999), 10},
                      IntervalCase{"under_a_second", at(12, 0, 0, 1), at(12, 0, 0, 999), 0},
                      IntervalCase{"backwards_is_absolute", at(12, 0, 10), at(12, 0, 0), 10},
                      IntervalCase{"across_midnight", at(23, 59, 59), at(0, 0, 1, 0, kDay.addDays(1)), 2},
                      IntervalCase{"device_time_behind_the_date", at(0, 0, 1), at(23, 59, 59), 86398}),
    [](const auto& info) { return std::string(info.param.name); });

// Two points 286.01494 m apart.
const QString kOldWd = QStringLiteral("36.665327"), kOldJd = QStringLiteral("117.396230");
const QString kNewWd = QStringLiteral("36.665308"), kNewJd = QStringLiteral("117.399433");

TEST(TrackMetrics, FirstSegmentInInstantMode) {
    TrackMetrics metrics;
    metrics.startTrack(at(12, 0, 0));
    ASSERT_EQ(metrics.advance(at(12, 0, 10)), 10);
    SegmentTexts texts;
    metrics.measureSegment(kNewWd, kNewJd, kOldWd, kOldJd, at(12, 0, 10), 0, "", "", "", texts);

    EXPECT_NEAR(metrics.temp_distance(), 286.01494, 5e-6);
    EXPECT_EQ(metrics.yd_distance(), metrics.temp_distance());
    EXPECT_EQ(metrics.yd_times(), 10);
    EXPECT_EQ(texts.distance, "286.015");
    EXPECT_EQ(texts.elapsed, "10");
    EXPECT_EQ(texts.speed, "28.601");
    EXPECT_EQ(texts.correctedFlow, QString());
}

TEST(TrackMetrics, AverageSpeedIsTheDistanceOverTheTimeSinceTheFirstFix) {
    // Four segments of about 250 m north, 100 s apart: 1000 m in 400 s.
    const char* latitudes[] = {"0.000000", "0.002246", "0.004492", "0.006738", "0.008983"};
    TrackMetrics metrics;
    metrics.startTrack(at(12, 0, 0));
    SegmentTexts texts;
    for (int i = 1; i <= 4; ++i) {
        const QDateTime T = at(12, 0, 0).addSecs(100 * i);
        ASSERT_EQ(metrics.advance(T), 100);
        metrics.measureSegment(latitudes[i], "117", latitudes[i - 1], "117", T, 1, "", "", "", texts);
    }
    EXPECT_NEAR(metrics.yd_distance(), 1000, 0.05);
    EXPECT_EQ(metrics.yd_times(), 400);
    EXPECT_EQ(texts.elapsed, "400");
    EXPECT_EQ(texts.speed, "2.500");
    EXPECT_NEAR(metrics.yd_fspeed(), metrics.yd_distance() / 400, 1e-12);
}

TEST(TrackMetrics, SpeedModeIsReadAtEveryFix) {
    TrackMetrics metrics;
    metrics.startTrack(at(12, 0, 0));
    SegmentTexts texts;
    metrics.advance(at(12, 0, 30));
    metrics.measureSegment(kNewWd, kNewJd, kOldWd, kOldJd, at(12, 0, 30), 1, "", "", "", texts);
    EXPECT_EQ(texts.speed, "9.534");  // 286.015 m over 30 s
    metrics.advance(at(12, 0, 40));
    metrics.measureSegment(kOldWd, kOldJd, kNewWd, kNewJd, at(12, 0, 40), 0, "", "", "", texts);
    EXPECT_EQ(texts.speed, "28.601");  // the way back over the latest 10 s
    EXPECT_EQ(texts.distance, "572.030");
    EXPECT_EQ(texts.elapsed, "40");
}

struct FlowCase {
    const char* name;
    const char* a;
    const char* b;
    const char* c;
    const char* flow;
};

void PrintTo(const FlowCase& c, std::ostream* os) { *os << "\"" << c.name << "\""; }

class CorrectedFlow : public ::testing::TestWithParam<FlowCase> {};

// A segment of 1999.97 m over 1000 s: v shows as 2.000.
TEST_P(CorrectedFlow, IsAQuadraticInTheSpeedWhenAllThreeCoefficientsAreNumbers) {
    const auto& c = GetParam();
    TrackMetrics metrics;
    metrics.startTrack(at(12, 0, 0));
    metrics.advance(at(12, 16, 40));
    SegmentTexts texts;
    metrics.measureSegment("0.017966", "117", "0.000000", "117", at(12, 16, 40), 0, c.a, c.b, c.c, texts);
    ASSERT_EQ(texts.speed, "2.000");
    EXPECT_EQ(texts.correctedFlow, QString(c.flow));
}

INSTANTIATE_TEST_SUITE_P(Cases, CorrectedFlow,
                         ::testing::Values(FlowCase{"worked_example", "0.5", "1", "0.25", "4.250"},
                                           FlowCase{"blanks_around_numbers", " 0.5", "1 ", "0.25", "4.250"},
                                           FlowCase{"negative_and_exponent", "-1", "1e1", "0", "16.000"},
                                           FlowCase{"comma_decimal_mark", "0,5", "1", "0.25", ""},
                                           FlowCase{"one_empty", "0.5", "", "0.25", ""},
                                           FlowCase{"one_not_a_number", "0.5", "1", "abc", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TrackMetrics, AverageModeWithNoTimeSinceTheFirstFixIsAnErrorAfterTimeAndDistance) {
    TrackMetrics metrics;
    metrics.startTrack(at(12, 0, 0));
    SegmentTexts texts;
    metrics.advance(at(12, 0, 5));
    metrics.measureSegment(kNewWd, kNewJd, kOldWd, kOldJd, at(12, 0, 5), 1, "1", "1", "1", texts);
    const double speedBefore = metrics.yd_fspeed();

    // The device clock comes back to the first fix's second.
    ASSERT_EQ(metrics.advance(at(12, 0, 0, 400)), 4);
    try {
        metrics.measureSegment(kOldWd, kOldJd, kNewWd, kNewJd, at(12, 0, 0, 400), 1, "1", "1", "1", texts);
        FAIL() << "no error";
    } catch (const MeasureError& error) {
        EXPECT_TRUE(error.text().startsWith("Division by zero")) << error.text().toStdString();
    }
    EXPECT_EQ(texts.elapsed, "0");
    EXPECT_EQ(texts.distance, "572.030");
    EXPECT_FALSE(texts.speed.has_value());
    EXPECT_FALSE(texts.correctedFlow.has_value());
    EXPECT_EQ(metrics.yd_times(), 0);
    EXPECT_NEAR(metrics.yd_distance(), 572.02988, 1e-4);
    EXPECT_EQ(metrics.yd_fspeed(), speedBefore);
}

TEST(TrackMetrics, NewTrackResetsDistanceAndTimeButKeepsSegmentAndSpeed) {
    TrackMetrics metrics;
    metrics.startTrack(at(12, 0, 0));
    metrics.advance(at(12, 0, 10));
    SegmentTexts texts;
    metrics.measureSegment(kNewWd, kNewJd, kOldWd, kOldJd, at(12, 0, 10), 0, "", "", "", texts);

    metrics.startTrack(at(13, 0, 0));
    EXPECT_EQ(metrics.yd_distance(), 0);
    EXPECT_EQ(metrics.yd_times(), 0);
    EXPECT_EQ(metrics.sec_interval(), 0);
    EXPECT_EQ(metrics.yd_srcDT(), at(13, 0, 0));
    EXPECT_EQ(metrics.yd_preDT(), at(13, 0, 0));
    EXPECT_NEAR(metrics.temp_distance(), 286.01494, 5e-6);
    EXPECT_NEAR(metrics.yd_fspeed(), 28.601494, 1e-6);

    metrics.advance(at(13, 0, 20));
    metrics.measureSegment(kNewWd, kNewJd, kOldWd, kOldJd, at(13, 0, 20), 1, "", "", "", texts);
    EXPECT_EQ(texts.distance, "286.015");
    EXPECT_EQ(texts.elapsed, "20");
}

TEST(TrackMetrics, ACoordinateThatIsNotANumberGivesAZeroSegment) {
    TrackMetrics metrics;
    metrics.startTrack(at(12, 0, 0));
    metrics.advance(at(12, 0, 2));
    SegmentTexts texts;
    metrics.measureSegment("36,665308", kNewJd, kOldWd, kOldJd, at(12, 0, 2), 0, "0", "0", "7", texts);
    EXPECT_EQ(metrics.temp_distance(), 0);
    EXPECT_EQ(texts.distance, "0.000");
    EXPECT_EQ(texts.speed, "0.000");
    EXPECT_EQ(texts.correctedFlow, "7.000");
}

}  // namespace
}  // namespace norvik
