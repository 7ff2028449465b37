#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_target.h"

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
// text of an "info" message, and two messages always follow them.
FramingCase framingCase(const std::uint8_t* data, std::size_t size);

// With two messages or more, every message is handed over whole and in
// order as the last deliveries, whatever the garbage before them;
// the deliveries and the dropped white space are exactly the bytes fed, in
// order, no byte added or lost; every value handed over is valid JSON; the
// values handed over do not depend on where the reads were cut.
std::string framingViolation(const FramingCase& framing);

// framer: the framing property above, on framingCase(input).
// message: Message::parse accepts exactly what a strict JSON parser accepts,
//   within the nesting limit and without zero bytes, and the framer's grammar
//   check agrees on every object or array; strings read as the parser reads them.
// position: a decoded position gives back the degrees and minutes it was
//   decoded from, with its letters and time of day, dated on the day nearest
//   the clock.
// echo: a decoded reading gives back its ranges as the hexadecimal digits
//   read, and exactly the ranges whose two bytes it holds.
// codepage: text read from GBK survives the trip through GBK; other text
//   changes only in the characters GBK lacks, each to one "?".
// device_list: the objects of a device-list reply are exactly the array's
//   elements, read as the parser reads them, and outlive the message.
// replay: a replayed line yields its second and fourth comma-separated fields.
// tile_url, mbtiles, marks: see tile_properties.h.
// log_row: a position row, written in any encoding a log may have, reads back
//   as one row with the header's field count, each text in its own field
//   (line breaks and commas in it made spaces) and the replay reading its
//   position.
// position_log: a position log read a block at a time gives the fixes and
//   skipped rows of its whole text; every line after the header is one or the
//   other; every fix is what its row says; the replay reads the same rows.
// measurement_file: a measurement file is refused with a reason or read whole
//   with its numbers in range; read, it computes to finite figures and what
//   it writes back reads back the same.
// targets() and findTarget() are declared in fuzz_target.h.

}  // namespace norvik::fuzz
