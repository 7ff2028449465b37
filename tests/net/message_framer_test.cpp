#include <gtest/gtest.h>

#include <QStringList>

#include "net/message_framer.h"

using norvik::Delivery;
using norvik::MessageFramer;

namespace {

// "ok:<bytes>" for a value, "bad:<bytes>" for an unparseable delivery.
QStringList frame(const QList<QByteArray>& chunks, qsizetype limit = MessageFramer::kDefaultLimit) {
    MessageFramer framer(limit);
    QStringList out;
    for (const auto& chunk : chunks) {
        framer.feed(chunk, [&](Delivery delivery) {
            out << QString::fromUtf8((delivery.unparseable ? "bad:" : "ok:") + delivery.bytes);
        });
    }
    return out;
}

struct FramingCase {
    const char* name;
    QList<QByteArray> chunks;
    QStringList expected;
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
        FramingCase{"garbage up to the next brace", {R"(hello 123 {"a":"1"})"}, {"bad:hello 123 ", R"(ok:{"a":"1"})"}},
        FramingCase{"truncated value then a message", {R"({"action":"hb")", R"({"action":"info"})"},
                    {R"(bad:{"action":"hb")", R"(ok:{"action":"info"})"}},
        FramingCase{"brace directly after brace", {R"({{"a":"1"})"}, {"bad:{", R"(ok:{"a":"1"})"}},
        FramingCase{"malformed but balanced value costs only itself", {R"({"a":}{"b":"2"})"},
                    {R"(ok:{"a":})", R"(ok:{"b":"2"})"}},
        FramingCase{"nested objects stay one value", {R"({"l":[{"id":"1"},{"id":"2"}]})"},
                    {R"(ok:{"l":[{"id":"1"},{"id":"2"}]})"}},
        FramingCase{"incomplete value is held back", {R"({"a":"1")"}, {}},
        FramingCase{"garbage without a brace goes out with its read", {"hello", "world"}, {"bad:hello", "bad:world"}},
        FramingCase{"stray byte after a value is its own delivery", {QByteArray("{\"a\":\"1\"}\0", 10)},
                    {R"(ok:{"a":"1"})", QString::fromUtf8(QByteArray("bad:\0", 5))}}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name) {
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

TEST(MessageFramer, MessageLargerThanOneReadArrivesWhole) {
    const QByteArray big = "{\"context\":\"" + QByteArray(10000, 'x') + "\"}";
    QList<QByteArray> chunks;
    for (qsizetype i = 0; i < big.size(); i += 4096) chunks << big.mid(i, 4096);
    const QStringList out = frame(chunks);
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out[0], QString::fromUtf8("ok:" + big));
}

TEST(MessageFramer, ValueOverTheLimitIsUnparseableAndTheStreamRecovers) {
    const QStringList out = frame({"{\"a\":\"" + QByteArray(100, 'x'), "xx\"}", R"({"b":"2"})"}, 64);
    ASSERT_GE(out.size(), 2);
    EXPECT_TRUE(out.front().startsWith("bad:{\"a\""));
    EXPECT_EQ(out.back(), R"(ok:{"b":"2"})");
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

}  // namespace
