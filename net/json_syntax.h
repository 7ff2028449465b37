#pragma once

#include <array>
#include <cstdint>

namespace norvik {

// Follows one top-level JSON value byte by byte against the JSON grammar
// (objects, arrays, strings with their escapes, numbers, true, false, null),
// with the bytes inside strings checked as UTF-8 and \u escapes checked for
// whole surrogate pairs. Every prefix it accepts can still become a valid
// value, so a value that cannot be one is refused at the first byte that
// makes it impossible.
//
// The top-level value is an object, an array or a string; a number or a
// literal has no byte of its own that ends it. Two framing rules go beyond the
// grammar: containers nested deeper than kMaxDepth are refused, and so is a
// "{" inside a top-level string, because a message is never a bare string and
// such a "{" is far more likely the start of the message after a cut string.
class JsonSyntax {
public:
    static constexpr int kMaxDepth = 64;

    enum class Step {
        More,      // the byte belongs to the value, which goes on
        Complete,  // the byte is the value's last
        Invalid,   // the byte cannot follow what came before
    };

    void reset();
    Step step(unsigned char byte);
    int depth() const { return depth_; }

private:
    enum class State : std::uint8_t {
        Start,
        Value,        // after ":" or after "," in an array
        ArrayFirst,   // after "["
        ObjectFirst,  // after "{"
        Key,          // after "," in an object
        Colon,        // after a key
        AfterValue,   // after a value inside a container
        String,
        Escape,      // after a backslash in a string
        Unicode,     // inside the four digits of \u
        PairSlash,   // after a high surrogate escape: its low half must follow
        PairU,
        Utf8,        // inside a multi-byte UTF-8 sequence
        Literal,     // inside true, false or null
        Minus,       // after a number's "-"
        Zero,        // after a number's leading "0"
        Integer,
        FractionFirst,
        Fraction,
        ExponentFirst,
        ExponentSign,
        Exponent,
        Done,
    };

    Step beginValue(unsigned char byte);
    Step afterValue(unsigned char byte);
    Step open(char bracket, State next);
    Step close();
    Step valueEnded();
    Step stringByte(unsigned char byte);
    Step unicodeDigit(unsigned char byte);
    Step number(unsigned char byte);

    State state_ = State::Start;
    std::array<char, kMaxDepth> brackets_{};
    int depth_ = 0;
    bool stringIsKey_ = false;
    bool lowSurrogateDue_ = false;
    int unicodeDigits_ = 0;
    unsigned unicodeValue_ = 0;
    int utf8Remaining_ = 0;
    unsigned char utf8Low_ = 0x80;
    unsigned char utf8High_ = 0xBF;
    const char* literalRest_ = nullptr;
};

}  // namespace norvik
