#include "measure/gps_decode.h"

#include <QLocale>

#include <gtest/gtest.h>

#include "measure/measure_error.h"
#include "decoded_fix.h"
#include "support/test_support.h"

namespace norvik {
namespace {

using testing::DecodedFix;
using testing::ManualClock;
using testing::decodeFix;

const QDate kToday(2024, 5, 1);

struct DecodeCase {
    const char* name;
    const char* text;
    bool result;
    const char* labelInfo;
    // Expected outputs when the result is true.
    const char* wd = "";
    const char* wd_dir = "";
    const char* jd = "";
    const char* jd_dir = "";
    QTime time = {};
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << "\"" << c.name << "\""; }

class DecodeGpsInfo : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeGpsInfo, GivesTheResultTheOutputsAndTheStatusLine) {
    const auto& c = GetParam();
    ManualClock clock(QDateTime(kToday, QTime(12, 35, 20)));
    const DecodedFix out = decodeFix(QString::fromUtf8(c.text), clock);

    EXPECT_EQ(out.decoded, c.result);
    EXPECT_EQ(out.labelInfo, QString::fromUtf8(c.labelInfo));
    if (c.result) {
        EXPECT_EQ(out.wd, c.wd);
        EXPECT_EQ(out.wd_dir, c.wd_dir);
        EXPECT_EQ(out.jd, c.jd);
        EXPECT_EQ(out.jd_dir, c.jd_dir);
        EXPECT_EQ(out.time, QDateTime(kToday, c.time));
        EXPECT_EQ(out.time.time().msec(), 0);
    } else {
        EXPECT_TRUE(out.wd.isEmpty() && out.jd.isEmpty() && out.wd_dir.isEmpty() && out.jd_dir.isEmpty());
        EXPECT_FALSE(out.time.isValid());
    }
}

const QTime kFixTime(12, 35, 19);

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeGpsInfo,
    ::testing::Values(
        DecodeCase{"nine_fields", "123519.00,3639.91962,N,11723.7738,E,1,08,0.9,545.4", true, "卫星数：08,状态:1",
                   "36.665327", "N", "117.396230", "E", kFixTime},
        DecodeCase{"south_and_west_keep_the_magnitudes", "123519.00,3639.91962,S,11723.7738,W,1,08,0.9,545.4", true,
                   "卫星数：08,状态:1", "36.665327", "S", "117.396230", "W", kFixTime},
        DecodeCase{"empty_status_and_satellites", "123519.00,3639.91962,N,11723.7738,E,,,0.9,545.4", true,
                   "卫星数：,状态:", "36.665327", "N", "117.396230", "E", kFixTime},
        DecodeCase{"empty_field_between_commas_counts", "123519.00,3639.91962,N,11723.7738,E,1,08,,545.4", true,
                   "卫星数：08,状态:1", "36.665327", "N", "117.396230", "E", kFixTime},
        DecodeCase{"trailing_comma_after_nine_fields", "123519.00,3639.91962,N,11723.7738,E,1,08,0.9,545.4,", true,
                   "卫星数：08,状态:1", "36.665327", "N", "117.396230", "E", kFixTime},
        DecodeCase{"more_fields_are_not_read", "123519.00,3639.91962,N,11723.7738,E,1,08,0.9,545.4,M,x", true,
                   "卫星数：08,状态:1", "36.665327", "N", "117.396230", "E", kFixTime},
        DecodeCase{"hundredths_are_not_read", "123519.99,3639.91962,N,11723.7738,E,1,08,0.9,545.4", true,
                   "卫星数：08,状态:1", "36.665327", "N", "117.396230", "E", kFixTime},
        DecodeCase{"empty_text", "", false, ""},
        DecodeCase{"eight_fields", "123519.00,3639.91962,N,11723.7738,E,1,08,0.9", false, ""},
        DecodeCase{"eight_fields_and_a_trailing_comma", "123519.00,3639.91962,N,11723.7738,E,1,08,0.9,", false, ""},
        DecodeCase{"time_of_six_characters", "123519,3639.91962,N,11723.7738,E,1,08,0.9,545.4", false,
                   "卫星数：08,状态:1"},
        DecodeCase{"time_of_ten_characters", "123519.000,3639.91962,N,11723.7738,E,1,08,0.9,545.4", false,
                   "卫星数：08,状态:1"},
        DecodeCase{"time_digits_not_a_number", "12a519.00,3639.91962,N,11723.7738,E,1,08,0.9,545.4", false,
                   "卫星数：08,状态:1"},
        DecodeCase{"latitude_without_position", "123519.00,0000.0000,N,11723.7738,E,0,00,99.9,0.0", false,
                   "卫星数：00,状态:0"},
        DecodeCase{"longitude_10000_contains_no_position", "123519.00,3639.91962,N,10000.0000,E,1,08,0.9,545.4",
                   false, "卫星数：08,状态:1"},
        DecodeCase{"latitude_without_point", "123519.00,3640,N,11723.7738,E,1,08,0.9,545.4", false,
                   "卫星数：08,状态:1"},
        DecodeCase{"empty_longitude", "123519.00,3639.91962,N,,E,1,08,0.9,545.4", false, "卫星数：08,状态:1"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FaultCase {
    const char* name;
    const char* text;
    const char* offending;  // appears in the error text
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << "\"" << c.name << "\""; }

class DecodeGpsInfoFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DecodeGpsInfoFault, IsAnErrorThatLeavesTheStatusLineShown) {
    const auto& c = GetParam();
    ManualClock clock;
    QDateTime currentDT;
    QString jd, wd, jd_dir, wd_dir, labelInfo;
    try {
        decode_gps_info(c.text, clock, currentDT, jd, wd, jd_dir, wd_dir, labelInfo);
        FAIL() << "no error";
    } catch (const MeasureError& error) {
        EXPECT_TRUE(error.text().contains(c.offending)) << error.text().toStdString();
        EXPECT_EQ(QString::fromUtf8(error.what()), error.text());
    }
    EXPECT_EQ(labelInfo, QStringLiteral("卫星数：08,状态:1"));
    EXPECT_TRUE(wd.isEmpty() && jd.isEmpty() && wd_dir.isEmpty() && jd_dir.isEmpty());
    EXPECT_FALSE(currentDT.isValid());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeGpsInfoFault,
    ::testing::Values(FaultCase{"hour_25", "253519.00,3639.91962,N,11723.7738,E,1,08,0.9,545.4", "253519.00"},
                      FaultCase{"minute_60", "126019.00,3639.91962,N,11723.7738,E,1,08,0.9,545.4", "126019.00"},
                      FaultCase{"second_60", "123560.00,3639.91962,N,11723.7738,E,1,08,0.9,545.4", "123560.00"},
                      FaultCase{"latitude_12_5", "123519.00,12.5,N,11723.7738,E,1,08,0.9,545.4", "12.5"},
                      FaultCase{"longitude_degrees_not_integer", "123519.00,3639.91962,N,1x723.7738,E,1,08,0.9,545.4",
                                "1x7"},
                      FaultCase{"latitude_minutes_not_a_number", "123519.00,3639.9x,N,11723.7738,E,1,08,0.9,545.4",
                                "39.9x"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeGpsInfoDate, AFixIsDatedOnTheDayNearestTheClock) {
    const struct {
        const char* why;
        QDateTime now;
        const char* time;
        QDateTime fix;
    } cases[] = {
        {"same day", QDateTime(kToday, QTime(12, 35, 20)), "123519.00", QDateTime(kToday, QTime(12, 35, 19))},
        {"fix just before midnight, decoded just after", QDateTime(kToday, QTime(0, 0, 1)), "235959.00",
         QDateTime(kToday.addDays(-1), QTime(23, 59, 59))},
        {"fix just after midnight, clock just before", QDateTime(kToday, QTime(23, 59, 59)), "000001.00",
         QDateTime(kToday.addDays(1), QTime(0, 0, 1))},
        {"device on UTC, clock on UTC+8, before the device's midnight", QDateTime(kToday, QTime(7, 59, 59)),
         "235959.00", QDateTime(kToday.addDays(-1), QTime(23, 59, 59))},
        {"device on UTC, clock on UTC+8, after the device's midnight", QDateTime(kToday, QTime(8, 0, 0)),
         "000000.00", QDateTime(kToday, QTime(0, 0, 0))},
        {"device eight hours ahead, late evening", QDateTime(kToday, QTime(20, 0, 0)), "040000.00",
         QDateTime(kToday.addDays(1), QTime(4, 0, 0))},
        {"twelve hours either way keeps today", QDateTime(kToday, QTime(12, 0, 0)), "000000.00",
         QDateTime(kToday, QTime(0, 0, 0))},
        {"across a month's end", QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58)), "000002.00",
         QDateTime(QDate(2024, 3, 1), QTime(0, 0, 2))},
    };
    for (const auto& c : cases) {
        ManualClock clock(c.now);
        const DecodedFix out =
            decodeFix(QString::fromLatin1(c.time) + ",3639.91962,N,11723.7738,E,1,08,0.9,545.4", clock);
        ASSERT_TRUE(out.decoded) << c.why;
        EXPECT_EQ(out.time, c.fix) << c.why;
    }
}

struct ConversionCase {
    const char* input;
    const char* output;
};

void PrintTo(const ConversionCase& c, std::ostream* os) { *os << "\"" << c.input << "\""; }

class ConvertJdToJwd : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ConvertJdToJwd, GivesSixDecimalsOrEmpty) {
    EXPECT_EQ(convert_jd_to_jwd(GetParam().input), QString(GetParam().output));
}

INSTANTIATE_TEST_SUITE_P(Cases, ConvertJdToJwd,
                         ::testing::Values(ConversionCase{"3639.91962", "36.665327"},
                                           ConversionCase{"11723.7738", "117.396230"},
                                           ConversionCase{"3639.91962.5", "36.665327"},
                                           ConversionCase{"0030.0", "0.500000"},
                                           ConversionCase{"", ""},
                                           ConversionCase{"0000.0000", ""},
                                           ConversionCase{"10000.0000", ""},
                                           ConversionCase{"x0000.0000x", ""},
                                           ConversionCase{"3640", ""},
                                           ConversionCase{"3640.", ""},
                                           ConversionCase{"5.25", ""}));

TEST(ConvertJdToJwdFault, EmptyOrNonIntegerDegreesAndNonNumericMinutesAreErrors) {
    for (const char* input : {"12.5", "40.5", "x3639.91962", "3 39.9", "3639.x", "36a9.5"}) {
        EXPECT_THROW(convert_jd_to_jwd(input), MeasureError) << input;
    }
}

TEST(ConvertJdToJwdLocale, WritesAPointWhateverTheLocale) {
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString converted = convert_jd_to_jwd("3639.91962");
    QLocale::setDefault(saved);
    EXPECT_EQ(converted, "36.665327");
}

}  // namespace
}  // namespace norvik
