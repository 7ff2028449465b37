#include "measure/number_text.h"

#include <gtest/gtest.h>

#include <cmath>

namespace norvik {
namespace {

// The fast reading of plain decimals gives what the general reader gives,
// and texts that are not plain still go to the general reader.
TEST(DecimalNumber, PlainOrNotItReadsAsTheGeneralReaderDoes) {
    const char* const texts[] = {
        "117.396230", "36.665327", "-0.5", "0", "-0", "0.000000", "007.50", "5.", ".5", "-.5", "1e3", "+2.5",
        " 36.1 ", "\t-4\n", "12345678901234567890123456789012345", "0.1000000000000000055511151231257827",
        "3.14159265358979323846264338327950288", "1,5", "1.5.", "-", ".", "", " ", "--1", "1-", "0x10", "inf",
        "-inf", "nan", "1e400", "١٢", "１２"};
    for (const char* text : texts) {
        const QString string = QString::fromUtf8(text);
        bool ok = false;
        const double general = string.toDouble(&ok);
        const std::optional<double> expected = ok && std::isfinite(general) ? std::optional(general) : std::nullopt;
        const std::optional<double> read = decimalNumber(string);
        EXPECT_EQ(read.has_value(), expected.has_value()) << text;
        if (read && expected) {
            EXPECT_EQ(*read, *expected) << text;
            EXPECT_EQ(std::signbit(*read), std::signbit(*expected)) << text;
        }
    }
}

}  // namespace
}  // namespace norvik
