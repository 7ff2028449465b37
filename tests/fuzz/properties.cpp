#include "properties.h"
#include "property_text.h"
#include "tile_properties.h"

#include <nlohmann/json.hpp>

#include <QBuffer>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>

#include "map/history_replay.h"
#include "measure/echo_targets.h"
#include "measure/gps_decode.h"
#include "measure/measure_error.h"
#include "measure/number_text.h"
#include "net/codepage.h"
#include "net/json_syntax.h"
#include "net/message.h"
#include "net/message_framer.h"
#include "platform/services.h"
#include "map/replay_log.h"
#include "record/measurement_log.h"
#include "record/position_log_reader.h"
#include "record/text_file.h"
#include "survey/measurement_file.h"
#include "survey/survey_error.h"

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

namespace {

// The text with every number that only overflowed replaced by a 0, when that
// makes it valid; nothing when it is not valid.
std::optional<QByteArray> validStandIn(const QByteArray& bytes) {
    QByteArray text = bytes;
    for (;;) {
        Acceptor acceptor;
        if (accepted(text, acceptor)) return text;
        const auto length = static_cast<qsizetype>(acceptor.overflowToken.size());
        const auto end = static_cast<qsizetype>(acceptor.overflowEnd);
        if (length == 0 || end < length || end > text.size()) return std::nullopt;
        if (text.mid(end - length, length) != QByteArray::fromStdString(acceptor.overflowToken)) return std::nullopt;
        // The space keeps what follows from running on into the stand-in.
        text.replace(end - length, length, "0 ");
    }
}

int depthOf(const QByteArray& validText) {
    Acceptor acceptor;
    accepted(validText, acceptor);
    return acceptor.maxDepth;
}

}  // namespace

bool strictlyValid(const QByteArray& bytes) { return validStandIn(bytes).has_value(); }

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
        if (framing.messages.size() == 15) break;
        if (isMessage(piece)) {
            framing.messages.push_back(piece);
        } else if (!piece.isEmpty()) {
            framing.messages.push_back(MessageBuilder::build("info", {{"context", QString::fromUtf8(piece)}}));
        }
    }
    framing.messages.push_back(R"({"action":"hb"})");
    framing.messages.push_back(R"({"action":"info","context":"end"})");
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
    // A value that G leaves open may take in the last message and wait for
    // what follows it, so the property is about two messages or more.
    if (framing.messages.size() < 2) return "not a case of the property: fewer than two messages";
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

namespace {

bool isAsciiDigits(const QString& text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// What the framer's grammar makes of a whole text: one object or array with
// only white space around it.
bool syntaxAccepts(const QByteArray& text) {
    JsonSyntax syntax;
    qsizetype at = 0;
    while (at < text.size() && isWhitespace(text[at])) ++at;
    for (; at < text.size(); ++at) {
        const auto step = syntax.step(static_cast<unsigned char>(text[at]));
        if (step == JsonSyntax::Step::Invalid) return false;
        if (step == JsonSyntax::Step::Complete) break;
    }
    if (at == text.size()) return false;
    for (++at; at < text.size(); ++at) {
        if (!isWhitespace(text[at])) return false;
    }
    return true;
}

std::string messageViolation(const std::uint8_t* data, std::size_t size) {
    const QByteArray text = bytesOf(data, size);
    const auto message = Message::parse(text);
    Acceptor acceptor;
    const bool strict = nlohmann::json::accept(text.begin(), text.end()) && accepted(text, acceptor) &&
                        acceptor.maxDepth <= JsonSyntax::kMaxDepth;
    if (message.has_value() != strict) {
        return std::string("the reader ") + (message ? "accepts" : "refuses") + " what a strict parser " +
               (strict ? "accepts" : "refuses");
    }

    // The framer's own grammar check, on the kinds of value it hands over as messages.
    qsizetype first = 0;
    while (first < text.size() && isWhitespace(text[first])) ++first;
    if (first < text.size() && (text[first] == '{' || text[first] == '[')) {
        const auto standIn = validStandIn(text);
        const bool expected = standIn && depthOf(*standIn) <= JsonSyntax::kMaxDepth;
        if (syntaxAccepts(text) != expected) {
            return std::string("the framer's grammar ") + (expected ? "refuses" : "accepts") + " what a strict parser " +
                   (expected ? "accepts" : "refuses");
        }
    }

    if (!message || !message->json().is_object()) return {};
    const nlohmann::json reference = nlohmann::json::parse(text.begin(), text.end());
    for (const auto& [key, value] : reference.items()) {
        if (!value.is_string() || key.find('\0') != std::string::npos) continue;
        const QString expected = QString::fromStdString(value.get<std::string>());
        if (message->text(key.c_str()) != expected) return "key " + key + " reads differently from the parser";
    }
    return {};
}

class FixedClock final : public Clock {
public:
    explicit FixedClock(QDateTime moment) : moment_(std::move(moment)) {}
    QDateTime now() const override { return moment_; }

private:
    QDateTime moment_;
};

// Builds the degrees and minutes back from a decoded coordinate and compares
// them with the field the decoder read, when that field is written as a
// device writes it: digits, two of them minutes before the ".", minutes
// below 60. Six decimals of a degree hold four decimals of a minute exactly;
// finer minutes come back within what six decimals can hold.
std::string coordinateViolation(QString field, const QString& decoded) {
    if (field.endsWith(u'.')) field.chop(1);
    const QStringList pieces = field.split(u'.');
    if (pieces.size() < 2) return "decoded from a field without a \".\"";
    const QString& whole = pieces[0];
    const QString& decimals = pieces[1];
    if (!isAsciiDigits(whole) || whole.size() < 3 || whole.size() > 5 || !isAsciiDigits(decimals) ||
        decimals.size() > 8 || whole.right(2).toInt() >= 60) {
        return {};
    }
    const int degrees = whole.left(whole.size() - 2).toInt();
    const double minutes = (whole.right(2) + u'.' + decimals).toDouble();

    const QStringList parts = decoded.split(u'.');
    if (parts.size() != 2 || !isAsciiDigits(parts[0]) || parts[1].size() != 6 || !isAsciiDigits(parts[1])) {
        return "decoded as " + describe(decoded) + ", not degrees with six decimals";
    }
    const double value = decoded.toDouble();
    const int backDegrees = static_cast<int>(std::floor(value));
    const double backMinutes = (value - backDegrees) * 60.0;
    if (decimals.size() <= 4) {
        const QString digits = QString::number(backDegrees) +
                               QStringLiteral("%1").arg(backMinutes, decimals.size() + 3, 'f', decimals.size(), u'0');
        const QString read = QString::number(degrees) + whole.right(2) + u'.' + decimals;
        if (digits != read) return describe(field) + " came back as " + describe(digits);
    } else if (std::abs((backDegrees * 60.0 + backMinutes) - (degrees * 60.0 + minutes)) > 0.5e-6 * 60 + 1e-9) {
        return describe(field) + " came back as " + std::to_string(backDegrees) + " degrees " + std::to_string(backMinutes);
    }
    return {};
}

std::string positionViolation(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(bytesOf(data, size));
    // The clock's moment from the text, so fixes fall on every side of midnight.
    const FixedClock clock(QDateTime(QDate(2024, 5, 1), QTime(0, 0)).addSecs(qHash(text) % 86400));
    QDateTime fixTime;
    QString jd, wd, jdDir, wdDir, labelInfo;
    bool decoded = false;
    try {
        decoded = decode_gps_info(text, clock, fixTime, jd, wd, jdDir, wdDir, labelInfo);
    } catch (const MeasureError&) {
        decoded = false;
    }
    if (!decoded) {
        if (fixTime.isValid() || !jd.isEmpty() || !wd.isEmpty() || !jdDir.isEmpty() || !wdDir.isEmpty()) {
            return "a position left behind when none was decoded";
        }
        return {};
    }
    const QStringList fields = text.split(u',');
    if (fields.size() < 9) return "decoded from fewer than nine fields";
    if (wdDir != fields[2] || jdDir != fields[4]) return "the letters are not those sent";
    const QTime time(fields[0].left(2).toInt(), fields[0].mid(2, 2).toInt(), fields[0].mid(4, 2).toInt());
    if (fixTime.time() != time) return "the fix time is not the time of day sent";
    // Dated on whichever of yesterday, today and tomorrow is nearest the clock.
    const QDateTime now = clock.now();
    for (int day = -1; day <= 1; ++day) {
        const QDateTime candidate(now.date().addDays(day), time);
        if (std::abs(candidate.secsTo(now)) < std::abs(fixTime.secsTo(now))) return "the fix is not dated on the nearest day";
    }
    if (auto violation = coordinateViolation(fields[1], wd); !violation.empty()) return "latitude: " + violation;
    if (auto violation = coordinateViolation(fields[3], jd); !violation.empty()) return "longitude: " + violation;
    return {};
}

bool isHexDigit(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

std::string echoViolation(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(bytesOf(data, size));
    bool allPairsHex = true;
    for (qsizetype i = 0; i + 1 < text.size(); i += 2) allPairsHex = allPairsHex && isHexDigit(text[i]) && isHexDigit(text[i + 1]);
    EchoTargets targets;
    try {
        targets = decodeEchoTargets(text);
    } catch (const MeasureError&) {
        if (allPairsHex) return "refused a reading of hexadecimal pairs";
        return {};
    }
    if (!allPairsHex) return "accepted a pair that is not hexadecimal";
    const qsizetype bytes = text.size() / 2;
    const struct {
        qsizetype byte;
        const std::optional<double>& metres;
        const QString& shown;
    } ranges[] = {{1, targets.nearest, targets.nearestText},
                  {5, targets.strongest, targets.strongestText},
                  {9, targets.farthest, targets.farthestText}};
    for (const auto& range : ranges) {
        // A range is there exactly when the reading holds both of its bytes.
        if (range.metres.has_value() != (bytes >= range.byte + 2)) {
            return "byte " + std::to_string(range.byte) + (range.metres ? " read from a reading too short" : " not read");
        }
        if (!range.metres) {
            if (!range.shown.isEmpty()) return "a text shown for a range not read";
            continue;
        }
        const long centimetres = std::lround(*range.metres * 100);
        const QString digits = QStringLiteral("%1").arg(centimetres, 4, 16, QChar(u'0')).toUpper();
        if (digits != text.mid(range.byte * 2, 4).toUpper()) {
            return "byte " + std::to_string(range.byte) + " came back as " + describe(digits);
        }
        if (range.shown != QString::number(centimetres / 100.0, 'f', 2) + QStringLiteral(" m")) {
            return "shown as " + describe(range.shown);
        }
    }
    return {};
}

std::string codepageViolation(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = bytesOf(data, size);
    const QString fromGbk = codepage::fromAnsi(bytes);
    if (!fromGbk.contains(QChar::ReplacementCharacter) && codepage::narrow(fromGbk) != fromGbk) {
        return "text read from GBK did not survive: " + describe(fromGbk);
    }
    const QString text = QString::fromUtf8(bytes);
    const QList<uint> original = text.toUcs4();
    const QList<uint> narrowed = codepage::narrow(text).toUcs4();
    if (narrowed.size() != original.size()) return "narrowing changed the number of characters";
    for (qsizetype i = 0; i < original.size(); ++i) {
        if (narrowed[i] == original[i]) continue;
        if (narrowed[i] != u'?') return "a character became something other than \"?\"";
        // Not QString::fromUcs4, which takes a leading U+FEFF for a byte-order mark.
        const char32_t character = original[i];
        QString alone;
        if (QChar::requiresSurrogates(character)) {
            alone += QChar(QChar::highSurrogate(character));
            alone += QChar(QChar::lowSurrogate(character));
        } else {
            alone += QChar(static_cast<char16_t>(character));
        }
        if (codepage::narrow(alone) == alone) return "a character GBK holds became \"?\" in context";
    }
    return {};
}

std::string deviceListViolation(const std::uint8_t* data, std::size_t size) {
    const QByteArray text = bytesOf(data, size);
    std::vector<Message> items;
    bool refused = false;
    {
        const auto message = Message::parse(text);
        if (!message || !message->json().is_object()) return {};
        try {
            items = message->objects("devicelist");
        } catch (const MessageError&) {
            refused = true;
        }
    }
    const nlohmann::json reply = nlohmann::json::parse(text.begin(), text.end());
    const auto list = reply.find("devicelist");
    const bool listOfObjects = list != reply.end() && list->is_array() &&
                               std::all_of(list->begin(), list->end(), [](const auto& item) { return item.is_object(); });
    if (refused) return listOfObjects ? "a list of objects was refused" : std::string();
    if (!listOfObjects) return "objects read from what is not a list of objects";
    if (items.size() != list->size()) return "not every element read";
    // The message is gone; its objects must still read.
    for (std::size_t i = 0; i < items.size(); ++i) {
        for (const char* key : {"id", "name"}) {
            const auto found = (*list)[i].find(key);
            if (found == (*list)[i].end() || !found->is_string()) continue;
            if (items[i].text(key) != QString::fromStdString(found->get<std::string>())) {
                return "element " + std::to_string(i) + " reads another " + key;
            }
        }
    }
    return {};
}

std::string replayViolation(const std::uint8_t* data, std::size_t size) {
    const QString line = QString::fromUtf8(bytesOf(data, size));
    QString longitude, latitude;
    const bool read = replayPosition(line, longitude, latitude);
    const QStringList fields = line.split(u',');
    if (read != (fields.size() >= 4)) return read ? "read a line of fewer than four fields" : "refused a line of four fields";
    if (read && (latitude != fields[1] || longitude != fields[3])) return "read other fields than the second and fourth";
    return {};
}

// Fields of a position row as the window passes them; a log row must keep
// each of them in its own column, whatever they hold.
std::string logRowViolation(const std::uint8_t* data, std::size_t size) {
    auto byteAt = [&](std::size_t index) -> unsigned { return index < size ? data[index] : 0; };
    const std::size_t start = std::min<std::size_t>(4, size);
    QStringList texts;
    for (const QByteArray& piece : bytesOf(data + start, size - start).split('\xff')) texts << QString::fromUtf8(piece);
    while (texts.size() < 7) texts << QString();
    const QString &jd = texts[0], &wd = texts[1], &jdDir = texts[2], &wdDir = texts[3];
    const Services services;
    const QDateTime fixTime = QDateTime(QDate(2024, 5, 1), QTime(0, 0)).addSecs(byteAt(0) * 3607);
    const QString row = positionRow(services, fixTime, jd, wd, jdDir, wdDir, byteAt(1) * 0.37, static_cast<qint32>(byteAt(2)),
                                    (byteAt(3) & 1) != 0, texts[4], texts[5], texts[6]);

    // Written as the log writes it, in each encoding a log file may have.
    const TextEncoding encodings[] = {TextEncoding::Ansi, TextEncoding::Utf8, TextEncoding::Utf16LittleEndian,
                                      TextEncoding::Utf16BigEndian};
    const TextEncoding encoding = encodings[(byteAt(3) >> 1) % 4];
    const QByteArray file = byteOrderMark(encoding) + encodeText(row + QStringLiteral("\r\n"), encoding);
    const QStringList lines = splitLines(decodeText(file));
    if (lines.size() != 1) return "a row read back as " + std::to_string(lines.size()) + " lines";
    const qsizetype columns = kPositionLogHeader.split(u',').size();
    const QStringList fields = lines[0].split(u',');
    if (fields.size() != columns) return "a row read back with " + std::to_string(fields.size()) + " fields";

    auto stored = [&](const QString& text) {
        QString clean = text;
        for (QChar& c : clean) {
            if (c == u'\r' || c == u'\n' || c == u',') c = u' ';
        }
        return encoding == TextEncoding::Ansi ? codepage::narrow(clean) : clean;
    };
    QString longitude, latitude;
    if (!replayPosition(lines[0], longitude, latitude)) return "the replay cannot read a written row";
    if (latitude != stored(wd) || longitude != stored(jd)) return "the replay reads another position than written";
    if (fields[2] != stored(wdDir) || fields[4] != stored(jdDir)) return "the letters read back differently";
    if (fields[8] != stored(texts[4]) || fields[9] != stored(texts[5]) || fields[10] != stored(texts[6])) {
        return "the texts read back differently";
    }
    return {};
}

// A position log as a file may hold it: the header (usually) in the encoding
// its mark names, then any bytes, read a block at a time.
struct PositionLogCase {
    QByteArray file;
    qint64 blockBytes = 1;
    Settings settings;
};

PositionLogCase positionLogCase(const std::uint8_t* data, std::size_t size) {
    auto byteAt = [&](std::size_t index) -> unsigned { return index < size ? data[index] : 0; };
    PositionLogCase log;
    log.blockBytes = 1 + (byteAt(0) & 0x3F);
    const bool header = (byteAt(0) & 0x40) == 0;
    const TextEncoding encodings[] = {TextEncoding::Ansi, TextEncoding::Utf8, TextEncoding::Utf16LittleEndian,
                                      TextEncoding::Utf16BigEndian};
    const TextEncoding encoding = encodings[byteAt(1) % 4];
    if (byteAt(1) & 0x04) {
        log.settings.shortDateFormat = QStringLiteral("yyyy-MM-dd");
        log.settings.longTimeFormat = QStringLiteral("h:mm:ss AP");  // read by Qt's parser
    }
    const std::size_t start = std::min<std::size_t>(2, size);
    const QByteArray body = bytesOf(data + start, size - start);
    log.file = byteOrderMark(encoding);
    if (header) log.file += encodeText(kPositionLogHeader + QStringLiteral("\r\n"), encoding);
    // Bytes stay bytes where the encoding takes any; UTF-16 gets the body's text.
    const bool utf16 = encoding == TextEncoding::Utf16LittleEndian || encoding == TextEncoding::Utf16BigEndian;
    log.file += utf16 ? encodeText(QString::fromUtf8(body), encoding) : body;
    return log;
}

std::string number(double value) { return QString::number(value, 'g', 17).toStdString(); }

std::string optionalNumber(const std::optional<double>& value) { return value ? number(*value) : "none"; }

// What a fix holds, every field, to compare two readings of it.
std::string fixText(const Fix& fix) {
    const QStringList texts{fix.timeText, fix.latitudeText, fix.latitudeHemisphere, fix.longitudeText,
                            fix.longitudeHemisphere, fix.depthText};
    return std::to_string(static_cast<int>(fix.source)) + " line " + std::to_string(fix.line) + " " +
           fix.utcTime.toString(Qt::ISODateWithMs).toStdString() + " " + (fix.positioned ? "at " : "nowhere ") +
           number(fix.latitude) + "," + number(fix.longitude) + " [" + describe(texts.join(u'|')) + "] " +
           number(fix.distance) + " m " + (fix.interval ? std::to_string(*fix.interval) : "none") + " s " +
           (fix.valid ? "valid " : "invalid ") + optionalNumber(fix.depth) + " " + optionalNumber(fix.speed) + " " +
           optionalNumber(fix.correctedFlow);
}

std::string skippedText(const std::vector<SkippedRow>& skipped) {
    std::string text;
    for (const SkippedRow& row : skipped) text += std::to_string(row.line) + " " + row.reason.toStdString() + "; ";
    return text;
}

// Whether a fix is what its row says: a time, a position within range signed
// by its letter, its texts reading as its numbers.
std::string fixFault(const Fix& fix) {
    if (fix.source != FixSource::PositionLog) return "not from the log";
    if (!fix.utcTime.isValid() || fix.utcTime.timeSpec() != Qt::UTC) return "no UTC time";
    if (!fix.positioned) return "no position";
    if (std::abs(fix.latitude) > 90 || std::abs(fix.longitude) > 180) return "a position out of range";
    const auto sign = [](const QString& letter, char negative) { return letter.toUpper() == QChar(negative) ? -1 : 1; };
    const auto latitude = decimalNumber(fix.latitudeText), longitude = decimalNumber(fix.longitudeText);
    if (!latitude || !longitude) return "texts that are no numbers";
    if (fix.latitude != sign(fix.latitudeHemisphere, 'S') * *latitude + 0.0 ||
        fix.longitude != sign(fix.longitudeHemisphere, 'W') * *longitude + 0.0) {
        return "a position other than its texts and letters";
    }
    if (fix.distance < 0 || !fix.interval || *fix.interval < 0) return "a segment of negative length or time";
    if (fix.depth != targetMetres(fix.depthText)) return "a depth other than its text";
    return {};
}

// The log read a block at a time gives what the whole text gives, fix for
// fix and skipped row for skipped row; every line after the header is a fix
// or a skipped row, in order; every fix is what its row says; and the replay
// of the same text reads the same rows.
std::string positionLogViolation(const std::uint8_t* data, std::size_t size) {
    const PositionLogCase log = positionLogCase(data, size);
    const QString text = decodeText(log.file);
    const PositionLogContents whole = parsePositionLog(text, log.settings);

    QBuffer file;
    file.setData(log.file);
    file.open(QIODevice::ReadOnly);
    std::vector<Fix> streamed;
    const PositionLogReading reading = readPositionLog(
        file, log.settings, [&streamed](Fix&& fix) { streamed.push_back(std::move(fix)); }, log.blockBytes);

    // Read from its bytes, a file whose first line is no header may be told
    // by its encoding instead; the decoded text alone cannot say that.
    const bool explainedByEncoding =
        !reading.outcome.ok && !whole.outcome.ok && whole.outcome.error.startsWith(QStringLiteral("第 1 行不是位置记录的表头")) &&
        (reading.outcome.error.startsWith(QStringLiteral("文件的字节不是 GBK 编码")) ||
         reading.outcome.error.startsWith(QStringLiteral("文件是没有字节顺序标记的 UTF-8 编码")));
    if (reading.outcome.ok != whole.outcome.ok || (reading.outcome.error != whole.outcome.error && !explainedByEncoding)) {
        return "read in blocks of " + std::to_string(log.blockBytes) + ", the file is " +
               (reading.outcome.ok ? "" : "not ") + "a log: " + reading.outcome.error.toStdString();
    }
    if (streamed.size() != whole.track.size()) {
        return "read in blocks of " + std::to_string(log.blockBytes) + ": " + std::to_string(streamed.size()) +
               " fixes instead of " + std::to_string(whole.track.size());
    }
    for (std::size_t i = 0; i < streamed.size(); ++i) {
        if (fixText(streamed[i]) != fixText(whole.track[i])) {
            return "read in blocks, fix " + std::to_string(i) + " is " + fixText(streamed[i]) + " instead of " +
                   fixText(whole.track[i]);
        }
    }
    if (skippedText(reading.skipped) != skippedText(whole.skipped)) {
        return "read in blocks, skipped " + skippedText(reading.skipped) + " instead of " + skippedText(whole.skipped);
    }

    if (whole.outcome.ok) {
        const qsizetype rows = splitLines(text).size() - 1;
        if (static_cast<qsizetype>(whole.track.size() + whole.skipped.size()) != rows) {
            return std::to_string(rows) + " rows, but " + std::to_string(whole.track.size()) + " fixes and " +
                   std::to_string(whole.skipped.size()) + " skipped";
        }
        std::vector<int> lines;
        for (const Fix& fix : whole.track) lines.push_back(fix.line);
        for (const SkippedRow& row : whole.skipped) lines.push_back(row.line);
        std::sort(lines.begin(), lines.end());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] != static_cast<int>(i) + 2) return "rows numbered other than 2, 3, …";
        }
        for (const Fix& fix : whole.track) {
            if (const std::string fault = fixFault(fix); !fault.empty()) return "line " + std::to_string(fix.line) + ": " + fault;
        }
        for (std::size_t i = 1; i < whole.track.size(); ++i) {
            if (whole.track[i].line <= whole.track[i - 1].line) return "fixes out of file order";
        }
    }

    const ReplayLog replay = parseReplayLog(text, log.settings);
    if (replay.contents.outcome.ok != whole.outcome.ok || skippedText(replay.contents.skipped) != skippedText(whole.skipped)) {
        return "the replay reads the log otherwise";
    }
    std::size_t row = 0;
    for (const Fix& fix : replay.contents.track) {
        if (fix.source != FixSource::PositionLog) continue;
        if (row >= whole.track.size() || fixText(fix) != fixText(whole.track[row])) return "the replay reads a row otherwise";
        ++row;
    }
    if (row != whole.track.size()) return "the replay misses rows of the log";
    return {};
}

std::string framerViolation(const std::uint8_t* data, std::size_t size) {
    return framingViolation(framingCase(data, size));
}

}  // namespace

// A measurement file from anywhere: either refused with a reason (a
// SurveyError, nothing else), or read whole with every number in its range,
// so the window's own checks find nothing wrong; then it computes without
// fault to finite figures, and what it writes back reads back the same.
std::string measurementFileViolation(const std::uint8_t* data, std::size_t size) {
    Measurement measurement;
    try {
        measurement = measurementFromFileText(bytesOf(data, size));
    } catch (const SurveyError& error) {
        if (error.text().isEmpty()) return "refused without a reason";
        return {};
    } catch (const std::exception& error) {
        return std::string("refused with another exception than a survey error: ") + error.what();
    }
    const QString problem = measurementProblem(measurement);
    if (!problem.isEmpty()) return "read a file whose numbers the window refuses: " + describe(problem);
    const MeasurementResult result = computeMeasurement(measurement);
    if (result.discharge) {
        const Discharge& d = *result.discharge;
        for (const double figure : {d.discharge, d.virtualDischarge, d.area, d.width, d.meanDepth, d.maxDepth,
                                    d.meanVelocity, d.maxSurfaceVelocity}) {
            if (!std::isfinite(figure)) return "a figure that is not finite";
        }
        if (result.uncertainty && !std::isfinite(result.uncertainty->percent)) return "an uncertainty that is not finite";
    } else if (result.problem.isEmpty()) {
        return "no discharge and no reason";
    }
    const QByteArray written = measurementInputsText(measurement);
    Measurement again;
    try {
        again = measurementFromFileText(written);
    } catch (const SurveyError& error) {
        return "its own writing refused: " + describe(error.text());
    }
    if (measurementInputsText(again) != written) return "read back other than it was written";
    return {};
}

const std::vector<Target>& targets() {
    static const std::vector<Target> all = {
        {"framer", framerViolation},   {"message", messageViolation},         {"position", positionViolation},
        {"echo", echoViolation},       {"codepage", codepageViolation},       {"device_list", deviceListViolation},
        {"replay", replayViolation},   {"log_row", logRowViolation},         {"position_log", positionLogViolation},
        {"tile_url", tileUrlViolation}, {"mbtiles", mbtilesViolation},       {"marks", marksViolation},
        {"measurement_file", measurementFileViolation},
    };
    return all;
}

const Target* findTarget(const std::string& name) {
    for (const auto& target : targets()) {
        if (name == target.name) return &target;
    }
    return nullptr;
}

}  // namespace norvik::fuzz
