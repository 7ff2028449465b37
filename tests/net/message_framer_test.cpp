#include <gtest/gtest.h>

#include <QStringList>

#include <nlohmann/json.hpp>

#include <random>

#include "net/message_framer.h"
#include "properties.h"

using norvik::Delivery;
using norvik::MessageFramer;

namespace {

// "ok:<bytes>" for a value, "bad:<bytes>" for an unparseable delivery.
QList<QByteArray> frame(const QList<QByteArray>& chunks, qsizetype limit = MessageFramer::kDefaultLimit) {
    MessageFramer framer(limit);
    QList<QByteArray> out;
    for (const auto& chunk : chunks) {
        framer.feed(chunk, [&](Delivery delivery) { out << (delivery.unparseable ? "bad:" : "ok:") + delivery.bytes; });
    }
    return out;
}

std::string testName(const char* text) {
    std::string name = text;
    for (char& c : name) {
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

struct FramingCase {
    const char* name;
    QList<QByteArray> chunks;
    QList<QByteArray> expected;
};

class FramingTest : public ::testing::TestWithParam<FramingCase> {};

TEST_P(FramingTest, DeliversWholeValues) {
    EXPECT_EQ(frame(GetParam().chunks), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FramingTest,
    ::testing::Values(
        FramingCase{"one", {R"({"action":"hb"})"}, {R"(ok:{"action":"hb"})"}},
        FramingCase{"coalesced", {R"({"a":"1"}{"b":"2"})"}, {R"(ok:{"a":"1"})", R"(ok:{"b":"2"})"}},
        FramingCase{"split", {R"({"action":"in)", R"(fo","context":"x"})"},
                    {R"(ok:{"action":"info","context":"x"})"}},
        FramingCase{"split byte by byte", {"{", "\"", "a", "\"", ":", "[", "1", "]", "}"}, {R"(ok:{"a":[1]})"}},
        FramingCase{"braces inside strings", {R"({"t":"}{\"}"})"}, {R"(ok:{"t":"}{\"}"})"}},
        FramingCase{"escaped backslash before quote", {R"({"t":"a\\"}{"u":"b"})"},
                    {R"(ok:{"t":"a\\"})", R"(ok:{"u":"b"})"}},
        FramingCase{"whitespace between values skipped", {" \r\n{\"a\":\"1\"}\n\t{\"b\":\"2\"} "},
                    {R"(ok:{"a":"1"})", R"(ok:{"b":"2"})"}},
        FramingCase{"top-level array and string", {R"([1,2]"text")"}, {"ok:[1,2]", R"(ok:"text")"}},
        FramingCase{"every kind of value inside", {R"({"a":[-0.5e+3,10,true,false,null,"\u00e9\ud83d\ude00",{}]})"},
                    {R"(ok:{"a":[-0.5e+3,10,true,false,null,"\u00e9\ud83d\ude00",{}]})"}},
        FramingCase{"garbage up to the next brace", {R"(hello 123 {"a":"1"})"}, {"bad:hello 123 ", R"(ok:{"a":"1"})"}},
        FramingCase{"truncated value then a message", {R"({"action":"hb")", R"({"action":"info"})"},
                    {R"(bad:{"action":"hb")", R"(ok:{"action":"info"})"}},
        FramingCase{"brace directly after brace", {R"({{"a":"1"})"}, {"bad:{", R"(ok:{"a":"1"})"}},
        FramingCase{"malformed value is unparseable even when balanced", {R"({"a":}{"b":"2"})"},
                    {R"(bad:{"a":})", R"(ok:{"b":"2"})"}},
        FramingCase{"nested objects stay one value", {R"({"l":[{"id":"1"},{"id":"2"}]})"},
                    {R"(ok:{"l":[{"id":"1"},{"id":"2"}]})"}},
        FramingCase{"incomplete value is held back", {R"({"a":"1")"}, {}},
        FramingCase{"garbage without a brace goes out with its read", {"hello", "world"}, {"bad:hello", "bad:world"}},
        FramingCase{"garbage runs on across reads", {"x\"", "ab\"", R"({"a":"1"})"},
                    {"bad:x\"", "bad:ab\"", R"(ok:{"a":"1"})"}},
        FramingCase{"stray byte after a value is its own delivery", {QByteArray("{\"a\":\"1\"}\0", 10)},
                    {R"(ok:{"a":"1"})", QByteArray("bad:\0", 5)}}),
    [](const auto& info) { return testName(info.param.name); });

// Each malformed value is followed by two messages; both must come through,
// and the malformed bytes must go out as unparseable, never as a value.
struct RecoveryCase {
    const char* name;
    QByteArray malformed;
    QList<QByteArray> unparseable;
};

class RecoveryTest : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(RecoveryTest, MessagesAfterAMalformedValueAreHandedOver) {
    const QByteArray first = R"({"action":"hb"})";
    const QByteArray second = R"({"action":"info","context":"after"})";
    QList<QByteArray> expected;
    for (const auto& bytes : GetParam().unparseable) expected << "bad:" + bytes;
    expected << "ok:" + first << "ok:" + second;
    EXPECT_EQ(frame({GetParam().malformed + first + second}), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecoveryTest,
    ::testing::Values(
        RecoveryCase{"odd quote", R"({"action":"info","context":"5" inch"})",
                     {R"({"action":"info","context":"5" inch"})"}},
        RecoveryCase{"cut inside a string", R"({"action":"info","context":"abc)", {R"({"action":"info","context":"abc)"}},
        RecoveryCase{"cut after an escape", R"({"action":"info","context":"abc\)", {R"({"action":"info","context":"abc\)"}},
        RecoveryCase{"cut inside a number", R"({"action":"trans","n":12)", {R"({"action":"trans","n":12)"}},
        RecoveryCase{"cut inside true", R"({"action":"trans","ok":tr)", {R"({"action":"trans","ok":tr)"}},
        RecoveryCase{"object closed by a bracket", "{]", {"{]"}},
        RecoveryCase{"stray closing brace", "}", {"}"}},
        RecoveryCase{"GBK bytes inside a string", "{\"action\":\"info\",\"context\":\"\xB2\xE2\xCA\xD4\"}",
                     {"{\"action\":\"info\",\"context\":\"\xB2\xE2\xCA\xD4\"}"}},
        RecoveryCase{"overlong UTF-8 inside a string", "{\"context\":\"\xC0\xAF\"}", {"{\"context\":\"\xC0\xAF\"}"}},
        RecoveryCase{"bytes above 0x7F between values", "\xFF\xFE", {"\xFF\xFE"}},
        RecoveryCase{"lone surrogate escape", R"({"context":"\ud800"})", {R"({"context":"\ud800"})"}},
        RecoveryCase{"leading zero", R"({"n":012})", {R"({"n":012})"}},
        RecoveryCase{"top-level string cut", R"("abc)", {R"("abc)"}},
        RecoveryCase{"nested deeper than 64", QByteArray(65, '[') + QByteArray(65, ']'),
                     {QByteArray(65, '[') + QByteArray(65, ']')}},
        // Scanning starts again at the first "{" after the broken value's
        // first byte, here inside its string.
        RecoveryCase{"brace inside the broken value", R"({"action":"info","context":"{x)",
                     {R"({"action":"info","context":")", "{x"}}),
    [](const auto& info) { return testName(info.param.name); });

TEST(MessageFramer, NestingOfSixtyFourIsAValue) {
    const QByteArray deep = QByteArray(64, '[') + QByteArray(64, ']');
    EXPECT_EQ(frame({deep}), QList<QByteArray>{"ok:" + deep});
}

TEST(MessageFramer, MessageLargerThanOneReadArrivesWhole) {
    const QByteArray big = "{\"context\":\"" + QByteArray(10000, 'x') + "\"}";
    QList<QByteArray> chunks;
    for (qsizetype i = 0; i < big.size(); i += 4096) chunks << big.mid(i, 4096);
    EXPECT_EQ(frame(chunks), QList<QByteArray>{"ok:" + big});
}

TEST(MessageFramer, ValueOverTheLimitIsUnparseableAndTheStreamRecovers) {
    const QList<QByteArray> out = frame({"{\"a\":\"" + QByteArray(100, 'x'), "xx\"}", R"({"b":"2"})"}, 64);
    ASSERT_GE(out.size(), 2);
    EXPECT_TRUE(out.front().startsWith("bad:{\"a\""));
    EXPECT_EQ(out.back(), R"(ok:{"b":"2"})");
}

TEST(MessageFramer, MessageTakenIntoAValueOverTheLimitIsFoundAgain) {
    // The unfinished array takes the message in as an element; past the
    // limit, scanning starts again at the message's "{".
    const QByteArray message = R"({"action":"hb"})";
    const QList<QByteArray> out = frame({"[1,1,1,1,1,1,1,1," + message + ",2,2,2,2,2,2,2,2,2,2,2,2,2"}, 40);
    EXPECT_EQ(out, (QList<QByteArray>{"bad:[1,1,1,1,1,1,1,1,", "ok:" + message, "bad:,2,2,2,2,2,2,2,2,2,2,2,2,2"}));
}

TEST(MessageFramer, ResetForgetsAPartialValue) {
    MessageFramer framer;
    QStringList out;
    auto collect = [&](Delivery delivery) { out << QString::fromUtf8(delivery.bytes); };
    framer.feed(QByteArray(R"({"action":"hb")"), collect);
    framer.reset();
    framer.feed(QByteArray(R"({"action":"info"})"), collect);
    EXPECT_EQ(out, QStringList{R"({"action":"info"})"});
    EXPECT_EQ(framer.buffered(), 0);
}

// Random cases of the recovery property, from a fixed seed.
class CaseMaker {
public:
    explicit CaseMaker(unsigned seed) : random_(seed) {}

    norvik::fuzz::FramingCase make() {
        norvik::fuzz::FramingCase framing;
        const int pieces = pick(0, 3);
        for (int i = 0; i < pieces; ++i) framing.garbage += garbage();
        const int count = pick(2, 5);
        for (int i = 0; i < count; ++i) framing.messages.push_back(message());
        framing.separator = pick(0, 3) == 0 ? "\n" : "";
        if (pick(0, 3) != 0) {
            for (int i = 0; i < 5; ++i) framing.reads.push_back(static_cast<std::size_t>(pick(1, 40)));
        }
        if (pick(0, 4) == 0) {
            qsizetype longest = 0;
            for (const auto& message : framing.messages) longest = std::max(longest, message.size());
            framing.limit = static_cast<std::size_t>(longest + pick(0, 30));
        }
        return framing;
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    std::string text() {
        static const char* const parts[] = {"a", "5\" inch", "{", "}", "[", "]", ":", ",", "\\", "/", "\n",
                                            "中文", "é", "😀", "\x01", "true", " ", "\"}{\""};
        std::string out;
        for (int i = pick(0, 4); i > 0; --i) out += parts[pick(0, std::size(parts) - 1)];
        return out;
    }

    nlohmann::ordered_json value(int depth) {
        switch (pick(0, depth > 3 ? 4 : 6)) {
        case 0: return text();
        case 1: return pick(-100000, 100000);
        case 2: return pick(-1000, 1000) / 7.0;
        case 3: return pick(0, 1) == 1;
        case 4: return nullptr;
        case 5: {
            auto array = nlohmann::ordered_json::array();
            for (int i = pick(0, 3); i > 0; --i) array.push_back(value(depth + 1));
            return array;
        }
        default: return object(depth + 1);
        }
    }

    nlohmann::ordered_json object(int depth) {
        auto object = nlohmann::ordered_json::object();
        for (int i = pick(0, 3); i > 0; --i) object[text()] = value(depth);
        return object;
    }

    QByteArray dump(const nlohmann::ordered_json& json) {
        const std::string text = json.dump(pick(0, 3) == 0 ? 1 : -1, ' ', pick(0, 1) == 1);
        return QByteArray::fromStdString(text);
    }

    // Begins with "action", like every message of ours.
    QByteArray message() {
        nlohmann::ordered_json json = nlohmann::ordered_json::object();
        json["action"] = text();
        for (int i = pick(0, 3); i > 0; --i) json[text()] = value(1);
        return dump(json);
    }

    QByteArray garbage() {
        switch (pick(0, 4)) {
        case 0: {
            static const char alphabet[] = "{}[]\":,\\ \n0123456789-.eEtrufalsn\x80\xBF\xC3\xE4\xF0\xFF";
            QByteArray bytes;
            for (int i = pick(1, 12); i > 0; --i) bytes += alphabet[pick(0, sizeof alphabet - 2)];
            return bytes;
        }
        case 1: {
            const QByteArray whole = message();
            return whole.left(pick(1, static_cast<int>(whole.size()) - 1));
        }
        case 2: {
            QByteArray whole = message();
            whole[pick(0, static_cast<int>(whole.size()) - 1)] = "\"{}[],:\\\x01\xC0"[pick(0, 9)];
            return whole;
        }
        case 3:
            return QByteArray(pick(60, 70), '[');
        default:
            return dump(value(0));
        }
    }

    std::mt19937 random_;
};

// For any bytes G followed by messages M1…Mn (n ≥ 2), every one of M2…Mn is
// handed over, and M1 too when G holds no "{" after its first byte; this
// framer hands over M1 whatever G holds. The deliveries and the dropped
// white space are the bytes fed, nothing added or lost.
TEST(MessageFramer, EveryMessageAfterAnyBytesIsHandedOver) {
    CaseMaker maker(20261216);
    for (int i = 0; i < 20000; ++i) {
        const auto framing = maker.make();
        const std::string violation = norvik::fuzz::framingViolation(framing);
        ASSERT_EQ(violation, "") << "case " << i << ", garbage " << framing.garbage.toHex().toStdString();
    }
}

}  // namespace
