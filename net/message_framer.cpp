/*
 * Splits a byte stream into JSON values and unparseable stretches. feed() appends a read to the
 * buffer, scan() walks it through three modes, and handOver() cuts off each finished stretch for
 * the callback. The offsets survive between reads, so a value may arrive in pieces.
 */
#include "net/message_framer.h"

namespace norvik {

namespace {
bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool startsValue(char c) { return c == '{' || c == '[' || c == '"'; }
}  // namespace

void MessageFramer::reset() {
    buffer_.clear();
    start_ = 0;
    position_ = 0;
    nextBrace_ = -1;
    mode_ = Mode::Between;
    syntax_.reset();
}

void MessageFramer::feed(const char* data, qsizetype size, const std::function<void(Delivery)>& deliver) {
    buffer_.append(data, size);
    scan(deliver);
    // The mode stays Garbage, so the next read goes on as garbage until a "{".
    if (mode_ == Mode::Garbage && position_ > start_) handOver(position_, true, deliver);
    // Dropping the handed-over front is cheap: the array only moves its start.
    buffer_.remove(0, start_);
    // The offsets move with the buffer: start_ 10, position_ 14 and nextBrace_ 12 become 0, 4 and
    // 2.
    position_ -= start_;
    if (nextBrace_ >= 0) nextBrace_ -= start_;
    start_ = 0;
}

// After a broken value, end can lie before position_; the scan then goes back to it.
void MessageFramer::handOver(qsizetype end, bool unparseable, const std::function<void(Delivery)>& deliver) {
    Delivery delivery{buffer_.mid(start_, end - start_), unparseable};
    start_ = end;
    position_ = end;
    nextBrace_ = -1;
    deliver(std::move(delivery));
}

// In {"a"{"b":1} the second brace, at offset 4, cannot follow a key: the first four bytes go out
// as unparseable and {"b":1} is scanned afresh.
void MessageFramer::valueFailed(const std::function<void(Delivery)>& deliver) {
    if (nextBrace_ >= 0) {
        handOver(nextBrace_, true, deliver);
        mode_ = Mode::Between;
        return;
    }
    // No "{" to start again from: the failing byte is not one, and it and
    // what follows up to the next "{" belong to the same unparseable delivery.
    mode_ = Mode::Garbage;
    ++position_;
}

void MessageFramer::scan(const std::function<void(Delivery)>& deliver) {
    while (position_ < buffer_.size()) {
        const char c = buffer_[position_];
        switch (mode_) {
        case Mode::Between:
            if (isWhitespace(c)) {
                start_ = ++position_;
                continue;
            }
            if (!startsValue(c)) {
                mode_ = Mode::Garbage;
                ++position_;
                continue;
            }
            mode_ = Mode::Value;
            syntax_.reset();
            nextBrace_ = -1;
            break;
        case Mode::Garbage:
            if (c == '{') {
                if (position_ > start_) handOver(position_, true, deliver);
                mode_ = Mode::Between;
                continue;
            }
            ++position_;
            continue;
        case Mode::Value:
            break;
        }

        // Noted before the checks below, so that valueFailed() finds this brace even when it is
        // the failing byte.
        if (c == '{' && nextBrace_ < 0 && position_ > start_) nextBrace_ = position_;
        // A value of exactly limit_ bytes still passes: with a limit of 4, the byte at offset 4
        // fails.
        if (position_ - start_ >= limit_) {
            valueFailed(deliver);
            continue;
        }
        switch (syntax_.step(static_cast<unsigned char>(c))) {
        case JsonSyntax::Step::More:
            ++position_;
            break;
        case JsonSyntax::Step::Complete:
            handOver(position_ + 1, false, deliver);
            mode_ = Mode::Between;
            break;
        case JsonSyntax::Step::Invalid:
            valueFailed(deliver);
            break;
        }
    }
}

}  // namespace norvik
