#include "properties.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <random>

#include "net/json_syntax.h"
#include "net/message.h"
#include "net/message_framer.h"

namespace norvik::fuzz {

namespace {

bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Accepts every event and remembers how deep the containers went and whether
// the only fault was a number too large for a double.
class Acceptor : public nlohmann::json_sax<nlohmann::json> {
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return open(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error) override {
        if (error.id == 406) {
            overflowEnd = position;
            overflowToken = token;
        }
        return false;
    }

    int maxDepth = 0;
    std::size_t overflowEnd = 0;
    std::string overflowToken;

private:
    bool open() {
        maxDepth = std::max(maxDepth, ++depth_);
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }
    int depth_ = 0;
};

// nlohmann reads a zero byte as the end of the text; the text goes on after it.
bool accepted(const QByteArray& bytes, Acceptor& acceptor) {
    if (bytes.contains('\0')) return false;
    return nlohmann::json::sax_parse(bytes.constData(), bytes.constData() + bytes.size(), &acceptor,
                                     nlohmann::json::input_format_t::json, true);
}

std::string describe(const QByteArray& bytes) {
    std::string text;
    for (char c : bytes.left(200)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            text += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
    }
    if (bytes.size() > 200) text += "…";
    return text;
}

struct Framed {
    std::vector<Delivery> deliveries;
    qsizetype held = 0;
};

Framed frame(const QByteArray& stream, const std::vector<std::size_t>& reads, std::size_t limit) {
    MessageFramer framer(limit == 0 ? MessageFramer::kDefaultLimit : static_cast<qsizetype>(limit));
    Framed framed;
    std::size_t at = 0;
    std::size_t turn = 0;
    const auto total = static_cast<std::size_t>(stream.size());
    while (at < total) {
        std::size_t size = reads.empty() ? total - at : std::max<std::size_t>(1, reads[turn++ % reads.size()]);
        size = std::min(size, total - at);
        framer.feed(stream.constData() + at, static_cast<qsizetype>(size),
                    [&](Delivery delivery) { framed.deliveries.push_back(std::move(delivery)); });
        at += size;
    }
    framed.held = framer.buffered();
    return framed;
}

QList<QByteArray> valuesOf(const Framed& framed) {
    QList<QByteArray> values;
    for (const auto& delivery : framed.deliveries) {
        if (!delivery.unparseable) values << delivery.bytes;
    }
    return values;
}

}  // namespace

bool strictlyValid(const QByteArray& bytes) {
    QByteArray text = bytes;
    // Each round stands a zero in for one number that only overflowed.
    for (;;) {
        Acceptor acceptor;
        if (accepted(text, acceptor)) return true;
        const auto length = static_cast<qsizetype>(acceptor.overflowToken.size());
        const auto end = static_cast<qsizetype>(acceptor.overflowEnd);
        if (length == 0 || end < length || end > text.size()) return false;
        if (text.mid(end - length, length) != QByteArray::fromStdString(acceptor.overflowToken)) return false;
        text.replace(end - length, length, "0");
    }
}

bool isMessage(const QByteArray& bytes) {
    if (bytes.size() < 2 || bytes.front() != '{' || bytes.back() != '}') return false;
    if (bytes.size() > MessageFramer::kDefaultLimit) return false;
    Acceptor acceptor;
    if (!accepted(bytes, acceptor) || acceptor.maxDepth > JsonSyntax::kMaxDepth) return false;
    qsizetype at = 1;
    while (isWhitespace(bytes[at])) ++at;
    if (bytes[at] == '}') return true;
    // A broken value that ends inside a string takes this quote for its end,
    // and the key's first byte must then be one it cannot go on with.
    return !std::strchr(" \t\r\n:,]}", bytes[at + 1]);
}

FramingCase framingCase(const std::uint8_t* data, std::size_t size) {
    auto byteAt = [&](std::size_t index) -> unsigned { return index < size ? data[index] : 0; };
    FramingCase framing;
    const unsigned readSeed = byteAt(0);
    const unsigned limitStep = byteAt(1);
    std::size_t at = std::min<std::size_t>(4, size);
    const std::size_t garbageLength = std::min<std::size_t>(byteAt(2) | byteAt(3) << 8, size - at);
    framing.garbage = QByteArray(reinterpret_cast<const char*>(data + at), static_cast<qsizetype>(garbageLength));
    at += garbageLength;
    // The rest is pieces cut at 0xFF, a byte no JSON text holds.
    const QByteArray rest(reinterpret_cast<const char*>(data + at), static_cast<qsizetype>(size - at));
    for (const QByteArray& piece : rest.split('\xff')) {
        if (framing.messages.size() == 16) break;
        if (isMessage(piece)) {
            framing.messages.push_back(piece);
        } else if (!piece.isEmpty()) {
            framing.messages.push_back(MessageBuilder::build("info", {{"context", QString::fromUtf8(piece)}}));
        }
    }
    framing.messages.push_back(R"({"action":"hb"})");
    framing.separator = readSeed & 1 ? "\r\n" : "";
    if (readSeed >= 2) {
        std::minstd_rand random(readSeed);
        const unsigned longest = 1 + readSeed % 61;
        for (int i = 0; i < 8; ++i) framing.reads.push_back(1 + random() % longest);
    }
    if (limitStep != 0) {
        std::size_t longest = 0;
        for (const auto& message : framing.messages) longest = std::max<std::size_t>(longest, message.size());
        framing.limit = longest + limitStep * 4;
    }
    return framing;
}

std::string framingViolation(const FramingCase& framing) {
    QByteArray stream = framing.garbage;
    for (std::size_t i = 0; i < framing.messages.size(); ++i) {
        if (i > 0) stream += framing.separator;
        stream += framing.messages[i];
    }
    const std::size_t limit = framing.limit == 0 ? MessageFramer::kDefaultLimit : framing.limit;
    for (const auto& message : framing.messages) {
        if (!isMessage(message) || static_cast<std::size_t>(message.size()) > limit) {
            return "not a case of the property: " + describe(message);
        }
    }

    const Framed framed = frame(stream, framing.reads, framing.limit);
    const auto& deliveries = framed.deliveries;

    qsizetype at = 0;
    const qsizetype end = stream.size() - framed.held;
    for (std::size_t i = 0; i < deliveries.size(); ++i) {
        const QByteArray& bytes = deliveries[i].bytes;
        if (bytes.isEmpty()) return "delivery " + std::to_string(i) + " is empty";
        while (stream.size() - at < bytes.size() || std::memcmp(stream.constData() + at, bytes.constData(), static_cast<std::size_t>(bytes.size())) != 0) {
            if (at >= end || !isWhitespace(stream[at])) {
                return "delivery " + std::to_string(i) + " is not the next bytes fed: " + describe(bytes);
            }
            ++at;
        }
        at += bytes.size();
        if (at > end) return "delivery " + std::to_string(i) + " reaches into the bytes still held";
    }
    while (at < end && isWhitespace(stream[at])) ++at;
    if (at != end) return "bytes lost from offset " + std::to_string(at) + ": " + describe(stream.mid(at, end - at));

    for (const auto& delivery : deliveries) {
        if (!delivery.unparseable && !strictlyValid(delivery.bytes)) {
            return "a value handed over is not valid JSON: " + describe(delivery.bytes);
        }
    }

    if (framed.held != 0) return "bytes still held after the last message: " + std::to_string(framed.held);
    if (deliveries.size() < framing.messages.size()) return "fewer deliveries than messages";
    const std::size_t first = deliveries.size() - framing.messages.size();
    for (std::size_t i = 0; i < framing.messages.size(); ++i) {
        const Delivery& delivery = deliveries[first + i];
        if (delivery.unparseable || delivery.bytes != framing.messages[i]) {
            return "message " + std::to_string(i + 1) + " not handed over: " + describe(framing.messages[i]) +
                   " (got " + (delivery.unparseable ? "unparseable " : "") + describe(delivery.bytes) + ")";
        }
    }

    if (!framing.reads.empty() && valuesOf(framed) != valuesOf(frame(stream, {}, framing.limit))) {
        return "the values handed over depend on where the reads were cut";
    }
    return {};
}

}  // namespace norvik::fuzz
