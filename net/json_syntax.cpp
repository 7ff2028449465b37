#include "net/json_syntax.h"

namespace norvik {

namespace {

bool isWhitespace(unsigned char byte) { return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n'; }
bool isDigit(unsigned char byte) { return byte >= '0' && byte <= '9'; }

int hexValue(unsigned char byte) {
    if (byte >= '0' && byte <= '9') return byte - '0';
    if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
    if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
    return -1;
}

}  // namespace

void JsonSyntax::reset() { *this = JsonSyntax(); }

JsonSyntax::Step JsonSyntax::step(unsigned char byte) {
    switch (state_) {
    case State::Start:
        if (isWhitespace(byte)) return Step::More;
        if (byte == '{') return open('{', State::ObjectFirst);
        if (byte == '[') return open('[', State::ArrayFirst);
        if (byte == '"') {
            stringIsKey_ = false;
            state_ = State::String;
            return Step::More;
        }
        return Step::Invalid;
    case State::Value:
        if (isWhitespace(byte)) return Step::More;
        return beginValue(byte);
    case State::ArrayFirst:
        if (isWhitespace(byte)) return Step::More;
        if (byte == ']') return close();
        return beginValue(byte);
    case State::ObjectFirst:
    case State::Key:
        if (isWhitespace(byte)) return Step::More;
        if (byte == '}' && state_ == State::ObjectFirst) return close();
        if (byte != '"') return Step::Invalid;
        stringIsKey_ = true;
        state_ = State::String;
        return Step::More;
    case State::Colon:
        if (isWhitespace(byte)) return Step::More;
        if (byte != ':') return Step::Invalid;
        state_ = State::Value;
        return Step::More;
    case State::AfterValue:
        return afterValue(byte);
    case State::String:
        return stringByte(byte);
    case State::Escape:
        switch (byte) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
            state_ = State::String;
            return Step::More;
        case 'u':
            state_ = State::Unicode;
            unicodeDigits_ = 4;
            unicodeValue_ = 0;
            return Step::More;
        default:
            return Step::Invalid;
        }
    case State::Unicode:
        return unicodeDigit(byte);
    case State::PairSlash:
        if (byte != '\\') return Step::Invalid;
        state_ = State::PairU;
        return Step::More;
    case State::PairU:
        if (byte != 'u') return Step::Invalid;
        state_ = State::Unicode;
        unicodeDigits_ = 4;
        unicodeValue_ = 0;
        lowSurrogateDue_ = true;
        return Step::More;
    case State::Utf8:
        if (byte < utf8Low_ || byte > utf8High_) return Step::Invalid;
        utf8Low_ = 0x80;
        utf8High_ = 0xBF;
        if (--utf8Remaining_ == 0) state_ = State::String;
        return Step::More;
    case State::Literal:
        if (byte != static_cast<unsigned char>(*literalRest_)) return Step::Invalid;
        if (*++literalRest_ == '\0') return valueEnded();
        return Step::More;
    case State::Minus:
    case State::Zero:
    case State::Integer:
    case State::FractionFirst:
    case State::Fraction:
    case State::ExponentFirst:
    case State::ExponentSign:
    case State::Exponent:
        return number(byte);
    case State::Done:
        return Step::Invalid;
    }
    return Step::Invalid;
}

JsonSyntax::Step JsonSyntax::beginValue(unsigned char byte) {
    switch (byte) {
    case '{':
        return open('{', State::ObjectFirst);
    case '[':
        return open('[', State::ArrayFirst);
    case '"':
        stringIsKey_ = false;
        state_ = State::String;
        return Step::More;
    case '-':
        state_ = State::Minus;
        return Step::More;
    case '0':
        state_ = State::Zero;
        return Step::More;
    case 't':
        literalRest_ = "rue";
        state_ = State::Literal;
        return Step::More;
    case 'f':
        literalRest_ = "alse";
        state_ = State::Literal;
        return Step::More;
    case 'n':
        literalRest_ = "ull";
        state_ = State::Literal;
        return Step::More;
    default:
        if (byte >= '1' && byte <= '9') {
            state_ = State::Integer;
            return Step::More;
        }
        return Step::Invalid;
    }
}

JsonSyntax::Step JsonSyntax::afterValue(unsigned char byte) {
    state_ = State::AfterValue;
    if (isWhitespace(byte)) return Step::More;
    const char bracket = brackets_[depth_ - 1];
    if (byte == ',') {
        state_ = bracket == '{' ? State::Key : State::Value;
        return Step::More;
    }
    if ((byte == '}' && bracket == '{') || (byte == ']' && bracket == '[')) return close();
    return Step::Invalid;
}

JsonSyntax::Step JsonSyntax::open(char bracket, State next) {
    if (depth_ == kMaxDepth) return Step::Invalid;
    brackets_[depth_++] = bracket;
    state_ = next;
    return Step::More;
}

JsonSyntax::Step JsonSyntax::close() {
    --depth_;
    return valueEnded();
}

JsonSyntax::Step JsonSyntax::valueEnded() {
    if (depth_ == 0) {
        state_ = State::Done;
        return Step::Complete;
    }
    state_ = State::AfterValue;
    return Step::More;
}

JsonSyntax::Step JsonSyntax::stringByte(unsigned char byte) {
    if (byte == '"') {
        if (stringIsKey_) {
            state_ = State::Colon;
            return Step::More;
        }
        return valueEnded();
    }
    if (byte == '\\') {
        state_ = State::Escape;
        return Step::More;
    }
    if (byte < 0x20) return Step::Invalid;
    if (byte == '{' && depth_ == 0) return Step::Invalid;
    if (byte < 0x80) return Step::More;
    // Well-formed UTF-8 only: no overlong forms, no surrogates, nothing past U+10FFFF.
    if (byte >= 0xC2 && byte <= 0xDF) {
        utf8Remaining_ = 1;
    } else if (byte == 0xE0) {
        utf8Remaining_ = 2;
        utf8Low_ = 0xA0;
    } else if (byte == 0xED) {
        utf8Remaining_ = 2;
        utf8High_ = 0x9F;
    } else if (byte >= 0xE1 && byte <= 0xEF) {
        utf8Remaining_ = 2;
    } else if (byte == 0xF0) {
        utf8Remaining_ = 3;
        utf8Low_ = 0x90;
    } else if (byte >= 0xF1 && byte <= 0xF3) {
        utf8Remaining_ = 3;
    } else if (byte == 0xF4) {
        utf8Remaining_ = 3;
        utf8High_ = 0x8F;
    } else {
        return Step::Invalid;
    }
    state_ = State::Utf8;
    return Step::More;
}

JsonSyntax::Step JsonSyntax::unicodeDigit(unsigned char byte) {
    const int digit = hexValue(byte);
    if (digit < 0) return Step::Invalid;
    unicodeValue_ = unicodeValue_ * 16 + static_cast<unsigned>(digit);
    if (--unicodeDigits_ > 0) return Step::More;
    const bool high = unicodeValue_ >= 0xD800 && unicodeValue_ <= 0xDBFF;
    const bool low = unicodeValue_ >= 0xDC00 && unicodeValue_ <= 0xDFFF;
    if (lowSurrogateDue_) {
        if (!low) return Step::Invalid;
        lowSurrogateDue_ = false;
        state_ = State::String;
        return Step::More;
    }
    if (low) return Step::Invalid;
    state_ = high ? State::PairSlash : State::String;
    return Step::More;
}

JsonSyntax::Step JsonSyntax::number(unsigned char byte) {
    const bool digit = isDigit(byte);
    const bool exponent = byte == 'e' || byte == 'E';
    switch (state_) {
    case State::Minus:
        if (!digit) return Step::Invalid;
        state_ = byte == '0' ? State::Zero : State::Integer;
        return Step::More;
    case State::Zero:
    case State::Integer:
        if (digit && state_ == State::Integer) return Step::More;
        if (byte == '.') {
            state_ = State::FractionFirst;
            return Step::More;
        }
        if (exponent) {
            state_ = State::ExponentFirst;
            return Step::More;
        }
        if (digit) return Step::Invalid;  // no leading zeros
        return afterValue(byte);
    case State::FractionFirst:
        if (!digit) return Step::Invalid;
        state_ = State::Fraction;
        return Step::More;
    case State::Fraction:
        if (digit) return Step::More;
        if (exponent) {
            state_ = State::ExponentFirst;
            return Step::More;
        }
        return afterValue(byte);
    case State::ExponentFirst:
        if (byte == '+' || byte == '-') {
            state_ = State::ExponentSign;
            return Step::More;
        }
        if (!digit) return Step::Invalid;
        state_ = State::Exponent;
        return Step::More;
    case State::ExponentSign:
        if (!digit) return Step::Invalid;
        state_ = State::Exponent;
        return Step::More;
    case State::Exponent:
        if (digit) return Step::More;
        return afterValue(byte);
    default:
        return Step::Invalid;
    }
}

}  // namespace norvik
