#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace norvik {

struct Measurement;
struct MeasurementResult;

// A finding about the data a discharge was computed from: something to look
// at, never a change of the figure. The code is stable (for scripts reading
// the command line's output), the text says it in Chinese for the operator.
struct MeasurementWarning {
    QString code;
    QString text;
    int run = -1;                         // the float run it is about, an index of the result's floats
    std::optional<double> startDistance;  // the place across the section it is about
};

// The codes, in the order the warnings are listed.
namespace warning {
inline const QString fewFloats = QStringLiteral("few_floats");                    // fewer than 5 valid floats
inline const QString floatGap = QStringLiteral("float_gap");                      // > 20 % of the width without a float
inline const QString shortTravel = QStringLiteral("short_travel");                // a travel time under 20 s
inline const QString floatOutlier = QStringLiteral("float_outlier");              // > 25 % off the curve of its neighbours
inline const QString fixOutlier = QStringLiteral("fix_outlier");                  // fixes left out of a passage
inline const QString edgeNotReached = QStringLiteral("edge_not_reached");         // an end vertical deeper than 0.3 m
inline const QString floatBeyondProfile = QStringLiteral("float_beyond_profile");  // crossed where no depth was sounded
inline const QString rowsDropped = QStringLiteral("rows_dropped");                // over a quarter of the rows not used
inline const QString depthGap = QStringLiteral("depth_gap");                      // > 5 % of the width without depth
}  // namespace warning

inline constexpr int kFewestFloats = 5;
inline constexpr double kWidestFloatGap = 0.20;  // of the width
inline constexpr double kShortestTravel = 20;    // seconds
inline constexpr double kFloatOutlier = 0.25;    // of the curve's velocity
inline constexpr double kShallowEdge = 0.3;      // metres
inline constexpr double kMostRowsDropped = 0.25;  // of the rows
inline constexpr double kWidestDepthGap = 0.05;   // of the width

std::vector<MeasurementWarning> qualityWarnings(const Measurement& measurement, const MeasurementResult& result);

}  // namespace norvik
