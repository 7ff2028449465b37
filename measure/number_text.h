#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace norvik {

// A decimal number with "." as separator and no grouping, whatever the
// locale; blanks around it are allowed. Infinities and NaN are not numbers.
// Plain texts ("117.396230", "-0.5"), which are nearly all the device and the
// logs give, are read with std::from_chars, a tenth of the cost of the
// general reader that takes the rest; both give the nearest double.
std::optional<double> decimalNumber(QStringView text);

// A decimal integer: an optional sign and ASCII digits, nothing else, within
// the range of int.
std::optional<int> decimalInteger(QStringView text);

// A figure in a message: up to ten significant digits, no trailing zeros.
QString significantText(double value);

}  // namespace norvik
