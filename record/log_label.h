#pragma once

#include <QString>

#include "record/text_file.h"

namespace norvik {

// A recording's label (测深, 浮标 3, …) lies beside its position log in a
// file of its own, so the log's name and contents, which other programs
// read, stay as they are: "20240501_12352045.csv" has "20240501_12352045.label",
// one line of UTF-8 text.
QString logLabelPath(const QString& positionLogPath);

// The label, trimmed to its first line; empty when there is none.
QString readLogLabel(const QString& positionLogPath);

// Replaces the label whole (a temporary file renamed over the old one); an
// empty label removes the file.
FileOutcome writeLogLabel(const QString& positionLogPath, const QString& label);

}  // namespace norvik
