#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The properties the fuzz targets check, written once: each fuzz entry point
// aborts when one is violated, and the ordinary tests run the committed
// corpus and every kept crash input through the same functions. A check
// returns an empty text when the property holds, otherwise what went wrong.
namespace norvik::fuzz {

// A message as the relay sends them: exactly one JSON object, no white space
// around it, nested at most JsonSyntax::kMaxDepth deep, whose first key does
// not begin with white space, ":", ",", "]" or "}" (ours begin with "action").
bool isMessage(const QByteArray& bytes);

// Accepted by a strict JSON parser, with a number too large for a double
// counted as valid (the grammar allows it; the parser only refuses the value).
bool strictlyValid(const QByteArray& bytes);

// Any bytes followed by messages, cut into reads.
struct FramingCase {
    QByteArray garbage;
    std::vector<QByteArray> messages;  // each isMessage()
    QByteArray separator;              // white space between the messages
    std::vector<std::size_t> reads;    // read sizes, repeated; empty: one read
    std::size_t limit = 0;             // 0: the framer's default
};

// Decodes a fuzz input into a case; pieces that are not messages become the
// text of an "info" message, and a final "hb" message always follows.
FramingCase framingCase(const std::uint8_t* data, std::size_t size);

// Every message is handed over whole and in order as the last deliveries;
// the deliveries and the dropped white space are exactly the bytes fed, in
// order, no byte added or lost; every value handed over is valid JSON; the
// values handed over do not depend on where the reads were cut.
std::string framingViolation(const FramingCase& framing);

}  // namespace norvik::fuzz
