#pragma once

#include <QDate>
#include <QString>

#include <optional>

class QLineEdit;

namespace norvik {

// A figure with a fixed number of decimals; empty when there is none.
QString fixedText(const std::optional<double>& value, int decimals);

// A day typed as yyyy-MM-dd, or none when the field is empty; `ok` turns
// false when the text is no date.
std::optional<QDate> typedDay(const QLineEdit* edit, bool& ok);

}  // namespace norvik
