#pragma once

#include <QByteArray>

#include <functional>

namespace norvik {

// One message as the link hands it over: the bytes of one complete top-level
// JSON value, or bytes that cannot be one (unparseable).
struct Delivery {
    QByteArray bytes;
    bool unparseable = false;
};

// Cuts the byte stream of one connection into messages, whatever the read
// boundaries: each complete top-level JSON value (object, array or string) is
// one message. Whitespace between values is skipped. Bytes that cannot start a
// value are handed over as one unparseable delivery up to the next "{" (or the
// end of what has been read, so they are reported at once). A "{"
// that cannot continue the value being read (it follows neither ":" nor ","
// nor "[") starts a new message, so a truncated value costs only itself. A
// value that grows past the limit without completing is handed over as
// unparseable and the buffer restarts.
class MessageFramer {
public:
    static constexpr qsizetype kDefaultLimit = 1024 * 1024;

    explicit MessageFramer(qsizetype limit = kDefaultLimit) : limit_(limit) {}

    void feed(const char* data, qsizetype size, const std::function<void(Delivery)>& deliver);
    void feed(const QByteArray& data, const std::function<void(Delivery)>& deliver) {
        feed(data.constData(), data.size(), deliver);
    }
    void reset();
    qsizetype buffered() const { return buffer_.size(); }

private:
    enum class Mode { Between, Garbage, Value };

    void scan(const std::function<void(Delivery)>& deliver);
    void restartScan();
    void handOver(qsizetype end, bool unparseable, const std::function<void(Delivery)>& deliver);

    qsizetype limit_;
    QByteArray buffer_;
    qsizetype position_ = 0;  // next byte to scan
    Mode mode_ = Mode::Between;
    int depth_ = 0;
    bool inString_ = false;
    bool escaped_ = false;
    char lastSignificant_ = 0;  // last structural byte outside strings, for the "{" rule
};

}  // namespace norvik
