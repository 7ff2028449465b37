#include "net/message_framer.h"

namespace norvik {

namespace {
bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool startsValue(char c) { return c == '{' || c == '[' || c == '"'; }
}  // namespace

void MessageFramer::reset() {
    buffer_.clear();
    restartScan();
}

void MessageFramer::restartScan() {
    position_ = 0;
    mode_ = Mode::Between;
    depth_ = 0;
    inString_ = false;
    escaped_ = false;
    lastSignificant_ = 0;
}

void MessageFramer::feed(const char* data, qsizetype size, const std::function<void(Delivery)>& deliver) {
    buffer_.append(data, size);
    scan(deliver);
    // Garbage is not held for a "{" that may never come: what a read left of
    // it goes out at once, and it never piles up.
    if (mode_ == Mode::Garbage || (mode_ == Mode::Value && buffer_.size() > limit_)) {
        handOver(buffer_.size(), true, deliver);
    }
}

void MessageFramer::handOver(qsizetype end, bool unparseable, const std::function<void(Delivery)>& deliver) {
    Delivery delivery{buffer_.left(end), unparseable};
    buffer_.remove(0, end);
    restartScan();
    deliver(std::move(delivery));
}

void MessageFramer::scan(const std::function<void(Delivery)>& deliver) {
    while (position_ < buffer_.size()) {
        const char c = buffer_[position_];
        switch (mode_) {
        case Mode::Between:
            if (isWhitespace(c)) {
                buffer_.remove(0, 1);  // whitespace between values is dropped
                continue;
            }
            if (startsValue(c)) {
                mode_ = Mode::Value;
                depth_ = 0;
                inString_ = false;
                lastSignificant_ = 0;
                continue;  // the value scan looks at this byte again
            }
            mode_ = Mode::Garbage;
            ++position_;
            continue;
        case Mode::Garbage:
            if (c == '{') {
                handOver(position_, true, deliver);
                continue;
            }
            ++position_;
            continue;
        case Mode::Value:
            break;
        }

        if (inString_) {
            ++position_;
            if (escaped_) {
                escaped_ = false;
            } else if (c == '\\') {
                escaped_ = true;
            } else if (c == '"') {
                inString_ = false;
                lastSignificant_ = '"';
                if (depth_ == 0) handOver(position_, false, deliver);
            }
            continue;
        }

        if (c == '{' && position_ > 0 && lastSignificant_ != ':' && lastSignificant_ != ',' &&
            lastSignificant_ != '[') {
            // A new message begins where the current value could not go on.
            handOver(position_, true, deliver);
            continue;
        }
        ++position_;
        if (isWhitespace(c)) continue;
        lastSignificant_ = c;
        if (c == '"') {
            inString_ = true;
        } else if (c == '{' || c == '[') {
            ++depth_;
        } else if (c == '}' || c == ']') {
            if (--depth_ <= 0) handOver(position_, false, deliver);
        }
    }
}

}  // namespace norvik
