#include "measure/echo_targets.h"

#include <gtest/gtest.h>

#include "measure/measure_error.h"

namespace norvik {
namespace {

struct EchoCase {
    const char* name;
    const char* context;
    double nearest, strongest, farthest;
    const char* nearestText;
    const char* strongestText;
    const char* farthestText;
};

void PrintTo(const EchoCase& c, std::ostream* os) { *os << "\"" << c.name << "\""; }

class DecodeEchoTargets : public ::testing::TestWithParam<EchoCase> {};

TEST_P(DecodeEchoTargets, ReadsBytes1_5_9AsBigEndianCentimetres) {
    const auto& c = GetParam();
    const auto targets = decodeEchoTargets(c.context);
    ASSERT_TRUE(targets.has_value());
    EXPECT_DOUBLE_EQ(targets->nearest, c.nearest);
    EXPECT_DOUBLE_EQ(targets->strongest, c.strongest);
    EXPECT_DOUBLE_EQ(targets->farthest, c.farthest);
    EXPECT_EQ(targets->nearestText, c.nearestText);
    EXPECT_EQ(targets->strongestText, c.strongestText);
    EXPECT_EQ(targets->farthestText, c.farthestText);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeEchoTargets,
    ::testing::Values(
        EchoCase{"upper_case", "00012C0000007B00004E20", 3.00, 1.23, 200.00, "3.00 m", "1.23 m", "200.00 m"},
        EchoCase{"lower_case", "00012c0000007b00004e20", 3.00, 1.23, 200.00, "3.00 m", "1.23 m", "200.00 m"},
        EchoCase{"odd_23rd_digit_ignored", "00012C0000007B00004E207", 3.00, 1.23, 200.00, "3.00 m", "1.23 m",
                 "200.00 m"},
        EchoCase{"odd_final_character_ignored_even_if_not_hex", "00012C0000007B00004E20Z", 3.00, 1.23, 200.00,
                 "3.00 m", "1.23 m", "200.00 m"},
        EchoCase{"bytes_beyond_10_not_read", "00012C0000007B00004E20FFFF", 3.00, 1.23, 200.00, "3.00 m", "1.23 m",
                 "200.00 m"},
        EchoCase{"unread_bytes_do_not_leak_in", "FF0000FFFF0000FFFF0000", 0, 0, 0, "0.00 m", "0.00 m", "0.00 m"},
        EchoCase{"largest_value", "00FFFF0000FFFF0000FFFF", 655.35, 655.35, 655.35, "655.35 m", "655.35 m",
                 "655.35 m"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeEchoTargetsShort, FewerThan22DigitsIsNoReading) {
    for (const char* context : {"", "0", "00012C0000007B00004E", "00012C0000007B00004E2"}) {
        EXPECT_FALSE(decodeEchoTargets(context).has_value()) << context;
    }
}

TEST(DecodeEchoTargetsFault, APairThatIsNotHexadecimalIsAnErrorWhereverItIs) {
    for (const char* context : {"ZZ012C0000007B00004E20", "00012C0000007B00004E2G", "00012C0000007B00004E20ZZ",
                                "00012C0000007B00004E20 1", "0x012C0000007B00004E20", "ZZ"}) {
        try {
            decodeEchoTargets(context);
            ADD_FAILURE() << "no error for " << context;
        } catch (const MeasureError& error) {
            EXPECT_TRUE(error.text().contains("hexadecimal")) << error.text().toStdString();
        }
    }
}

}  // namespace
}  // namespace norvik
