#pragma once

#include <QString>

#include <optional>

namespace norvik {

// The targets of one echo-sounder reading, in metres (0.01 m steps), with
// their display texts "%.2f m". A target the reading is too short to hold is
// absent and its text empty, so nothing stale is shown or logged for it.
struct EchoTargets {
    std::optional<double> nearest;    // bytes 1–2
    std::optional<double> strongest;  // bytes 5–6
    std::optional<double> farthest;   // bytes 9–10
    QString nearestText;    // LabelZJ
    QString strongestText;  // LabelZQ, also the water depth of the position log
    QString farthestText;   // LabelZY

    bool empty() const { return !nearest && !strongest && !farthest; }
};

// Decodes the "context" of a "water" message: pairs of hexadecimal digits
// (either case) are bytes, a final odd digit is ignored, and each range is a
// big-endian 16-bit count of centimetres.
//
// The whole text is decoded before anything is read from it, so a pair that
// is not hexadecimal anywhere in it throws MeasureError and nothing is shown
// or logged. A short text yields the ranges it holds completely: 20 digits
// hold the nearest and strongest, 22 all three.
EchoTargets decodeEchoTargets(const QString& context);

}  // namespace norvik
