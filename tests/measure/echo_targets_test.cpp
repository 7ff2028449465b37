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
    const EchoTargets targets = decodeEchoTargets(c.context);
    ASSERT_TRUE(targets.nearest && targets.strongest && targets.farthest);
    EXPECT_DOUBLE_EQ(*targets.nearest, c.nearest);
    EXPECT_DOUBLE_EQ(*targets.strongest, c.strongest);
    EXPECT_DOUBLE_EQ(*targets.farthest, c.farthest);
    EXPECT_EQ(targets.nearestText, c.nearestText);
    EXPECT_EQ(targets.strongestText, c.strongestText);
    EXPECT_EQ(targets.farthestText, c.farthestText);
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

TEST(DecodeEchoTargetsShort, AShortReadingHoldsOnlyTheRangesItContainsWhole) {
    const struct {
        const char* context;
        const char* nearest;
        const char* strongest;
        const char* farthest;
    } cases[] = {
        {"", "", "", ""},
        {"0", "", "", ""},
        {"00012", "", "", ""},                                    // the nearest range cut in half
        {"00012C", "3.00 m", "", ""},                             // three bytes: the nearest only
        {"00012C0000007B", "3.00 m", "1.23 m", ""},               // seven bytes: nearest and strongest
        {"00012C0000007B00004E", "3.00 m", "1.23 m", ""},         // twenty digits, as a short device sends
        {"00012C0000007B00004E2", "3.00 m", "1.23 m", ""},        // the farthest's last digit missing
        {"00012C0000007B00004E20", "3.00 m", "1.23 m", "200.00 m"},
    };
    for (const auto& c : cases) {
        const EchoTargets targets = decodeEchoTargets(c.context);
        EXPECT_EQ(targets.nearestText, c.nearest) << c.context;
        EXPECT_EQ(targets.strongestText, c.strongest) << c.context;
        EXPECT_EQ(targets.farthestText, c.farthest) << c.context;
        EXPECT_EQ(targets.nearest.has_value(), *c.nearest != 0) << c.context;
        EXPECT_EQ(targets.strongest.has_value(), *c.strongest != 0) << c.context;
        EXPECT_EQ(targets.farthest.has_value(), *c.farthest != 0) << c.context;
        EXPECT_EQ(targets.empty(), *c.nearest == 0) << c.context;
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
