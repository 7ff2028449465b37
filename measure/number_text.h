#pragma once

#include <QString>

#include <optional>

namespace norvik {

// A decimal number with "." as separator and no grouping, whatever the
// locale; blanks around it are allowed. Infinities and NaN are not numbers.
std::optional<double> decimalNumber(const QString& text);

// A decimal integer: an optional sign and ASCII digits, nothing else, within
// the range of int.
std::optional<int> decimalInteger(QStringView text);

}  // namespace norvik
