#pragma once

#include <QString>

#include <optional>

namespace norvik {

// The three targets of one echo-sounder reading, in metres (0.01 m steps),
// with their display texts "%.2f m".
struct EchoTargets {
    double nearest = 0;    // bytes 1–2
    double strongest = 0;  // bytes 5–6
    double farthest = 0;   // bytes 9–10
    QString nearestText;    // LabelZJ
    QString strongestText;  // LabelZQ, also the water depth of the position log
    QString farthestText;   // LabelZY
};

// Decodes the "context" of a "water" message: pairs of hexadecimal digits
// (either case) are bytes, a final odd digit is ignored, and each range is a
// big-endian 16-bit count of centimetres.
//
// The whole text is decoded before anything is read from it, so a pair that
// is not hexadecimal anywhere in it throws MeasureError and nothing is shown
// or logged. A text of fewer than 22 digits does not hold the farthest range:
// the reading is ignored (nullopt), so labels and the echo log stay as they
// are.
std::optional<EchoTargets> decodeEchoTargets(const QString& context);

}  // namespace norvik
