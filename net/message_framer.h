#pragma once

#include <QByteArray>

#include <functional>

#include "net/json_syntax.h"

namespace norvik {

// One message as the link hands it over: the bytes of one complete top-level
// JSON value, or bytes that cannot be one (unparseable).
struct Delivery {
    QByteArray bytes;
    bool unparseable = false;
};

// Cuts the byte stream of one connection into messages, whatever the read
// boundaries: each complete top-level JSON value (object, array or string) is
// one message. Whitespace between values is dropped.
//
// A value is checked against the JSON grammar as it arrives (JsonSyntax). A
// value that cannot be valid JSON, that nests deeper than
// JsonSyntax::kMaxDepth or that grows past the limit is unparseable from the
// first byte that shows it: it is handed over as one unparseable delivery, and
// scanning starts again at the first "{" after the value's first byte, so a
// message whose start was taken into a broken value is still found. With no
// such "{", the broken value's bytes run on as garbage.
//
// Garbage (bytes that cannot start a value, or the rest of a broken one) runs
// up to the next "{" and is handed over as one unparseable delivery; what a
// read leaves of it goes out at the end of that read, so it never piles up.
//
// So for any bytes G followed by messages M1…Mn, n ≥ 2 (objects whose first
// key does not begin with white space, ":", ",", "]" or "}"; every message of
// ours begins with "action"), every one of M1…Mn is handed over. A single
// message may wait inside a value G left open until the next one arrives.
// Each byte is scanned a bounded number of times: the state of the scan is
// kept across reads, and only a broken value's bytes after its first "{" are
// looked at again.
class MessageFramer {
public:
    static constexpr qsizetype kDefaultLimit = 1024 * 1024;

    explicit MessageFramer(qsizetype limit = kDefaultLimit) : limit_(limit) {}

    void feed(const char* data, qsizetype size, const std::function<void(Delivery)>& deliver);
    void feed(const QByteArray& data, const std::function<void(Delivery)>& deliver) {
        feed(data.constData(), data.size(), deliver);
    }
    void reset();
    // The bytes held for a value not yet complete.
    qsizetype buffered() const { return buffer_.size() - start_; }

private:
    enum class Mode { Between, Garbage, Value };

    void scan(const std::function<void(Delivery)>& deliver);
    void valueFailed(const std::function<void(Delivery)>& deliver);
    void handOver(qsizetype end, bool unparseable, const std::function<void(Delivery)>& deliver);

    qsizetype limit_;
    QByteArray buffer_;
    qsizetype start_ = 0;       // first byte neither handed over nor dropped
    qsizetype position_ = 0;    // next byte to scan
    qsizetype nextBrace_ = -1;  // first "{" after the value's first byte, once scanned
    Mode mode_ = Mode::Between;
    JsonSyntax syntax_;
};

}  // namespace norvik
