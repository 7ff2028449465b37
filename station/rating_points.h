#pragma once

#include <QString>

#include <vector>

#include "station/rating_curve.h"

namespace norvik {

// Reads stage–discharge points from a CSV file: UTF-8 (a byte-order mark is
// allowed), a header line naming the columns, among them H (water level,
// metres) and Q (discharge, m³/s); other columns are ignored, blank lines
// skipped. Throws StationError, naming the line, for a file that cannot be
// read, a header without H or Q, or a row whose H or Q is not a number.
std::vector<RatingPoint> readRatingPoints(const QString& path);

}  // namespace norvik
