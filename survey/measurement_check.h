#pragma once

#include <QString>

namespace norvik {

// The ranges a measurement's numbers must lie in, each check returning why a
// value cannot be used for the named field (a caption, an option or a key of
// the file, as the user knows it), or an empty text. Non-finite values are
// refused by every check.

// A float or bank coefficient: 0.5 to 1.0. A value that reads as a
// percentage of one in that range is told so.
QString coefficientProblem(double value, const QString& field);
// The coefficient of measurement files written before the bank coefficients: 0 to 1.
QString legacyEdgeCoefficientProblem(double value, const QString& field);
QString latitudeProblem(double value, const QString& field);
QString longitudeProblem(double value, const QString& field);
// The upper and lower lines' distances from the middle one.
QString lineDistanceProblem(double value, const QString& field);
// The band a sounding is taken within and the bins it is averaged in.
QString bandProblem(double value, const QString& field);
QString binProblem(double value, const QString& field);
// A water edge's 起点距 (on the middle line, so within reach of any section)
// and its depth.
QString edgeDistanceProblem(double value, const QString& field);
QString edgeDepthProblem(double value, const QString& field);
// Any other number a measurement holds (correction terms, water level, a
// fix's time, a table's 起点距): finite and of a sensible size.
QString numberProblem(double value, const QString& field);

}  // namespace norvik
