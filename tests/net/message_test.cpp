#include <gtest/gtest.h>

#include "net/message.h"

using norvik::Message;
using norvik::MessageBuilder;
using norvik::MessageError;

namespace {

TEST(MessageBuilder, WritesPairsInOrderCompactly) {
    EXPECT_EQ(MessageBuilder::build("login", {{"name", "demo"}, {"passwd", "FE01"}, {"type", "ui"}}),
              QByteArray(R"({"action":"login","name":"demo","passwd":"FE01","type":"ui"})"));
    EXPECT_EQ(MessageBuilder::build("trans", {{"dir", "u2d"}, {"uiname", "a"}, {"devname", "D"}, {"context", "beep"}, {"ext", ""}}),
              QByteArray(R"({"action":"trans","dir":"u2d","uiname":"a","devname":"D","context":"beep","ext":""})"));
}

TEST(MessageBuilder, EscapesQuotesAndBackslashesAndKeepsChinese) {
    const QByteArray bytes = MessageBuilder::build("Reg", {{"name", QStringLiteral("张\"三\\")}, {"passwd", "X"}});
    EXPECT_EQ(bytes, QStringLiteral(R"({"action":"Reg","name":"张\"三\\","passwd":"X"})").toUtf8());
    EXPECT_EQ(MessageBuilder::build("info", {{"context", "a\nb\x01"}}), QByteArray(R"({"action":"info","context":"a\nb\u0001"})"));
}

struct ParseCase {
    QByteArray text;
    bool parses;
};

TEST(MessageParse, AcceptsExactlyOneValueWithWhitespaceAround) {
    const ParseCase cases[] = {
        {R"({"action":"login"})", true},
        {"{\"action\":\"login\"}\r\n", true},
        {" \t{\"action\":\"login\"} ", true},
        {QByteArray("{\"action\":\"login\"}\0", 19), false},
        {R"({"action":"login"}x)", false},
        {R"({"a":"1"}{"b":"2"})", false},
        {"", false},
        {R"({"action":"lo)", false},
        {"[1,2]", true},
        {R"("text")", true},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(Message::parse(item.text).has_value(), item.parses) << item.text.toStdString();
    }
}

TEST(MessageParse, NestingDeeperThanSixtyFourIsUnparseable) {
    auto nested = [](int depth) {
        QByteArray text = R"({"l":)";
        for (int i = 1; i < depth; ++i) text += i % 2 ? "[" : R"({"k":)";
        for (int i = depth - 1; i >= 1; --i) text += i % 2 ? "]" : "}";
        return text + "}";
    };
    EXPECT_TRUE(Message::parse(nested(64)));
    EXPECT_FALSE(Message::parse(nested(65)));
    EXPECT_TRUE(Message::parse(QByteArray(64, '[') + QByteArray(64, ']')));
    EXPECT_FALSE(Message::parse(QByteArray(65, '[') + QByteArray(65, ']')));
    EXPECT_FALSE(Message::parse(QByteArray(200000, '[') + QByteArray(200000, ']')));
}

TEST(MessageRead, ReadsStringsAndNumbersAsText) {
    const auto message = Message::parse(QByteArray(R"({"s":"abc","n":3,"f":3.50,"neg":-2,"big":1e2})"));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text("s"), "abc");
    EXPECT_EQ(message->text("n"), "3");
    EXPECT_EQ(message->text("f"), "3.50");
    EXPECT_EQ(message->text("neg"), "-2");
    EXPECT_EQ(message->text("big"), "1e2");
    const auto tagged = Message::parse(QByteArray(R"({"s":"\u0001number:5"})"));
    ASSERT_TRUE(tagged);
    EXPECT_EQ(tagged->text("s"), QStringLiteral("\x01number:5"));
}

TEST(MessageRead, ReadErrorsSayWhatIsWrong) {
    const auto message = Message::parse(QByteArray(R"({"t":true,"z":null,"o":{},"a":[]})"));
    ASSERT_TRUE(message);
    try {
        message->text("status");
        FAIL() << "a missing key must throw";
    } catch (const MessageError& error) {
        EXPECT_EQ(error.text(), "Value 'status' not found");
    }
    for (const char* key : {"t", "z", "o", "a"}) {
        EXPECT_THROW(message->text(key), MessageError) << key;
    }
}

TEST(MessageRead, TopLevelArrayOrStringIsAReadError) {
    for (const QByteArray& text : {QByteArray("[1]"), QByteArray(R"("s")")}) {
        const auto message = Message::parse(text);
        ASSERT_TRUE(message);
        EXPECT_THROW(message->requireObject(), MessageError);
        EXPECT_THROW(message->text("action"), MessageError);
    }
}

TEST(MessageRead, ObjectsOfAnArray) {
    const auto message = Message::parse(QByteArray(R"({"l":[{"id":"1","name":"甲"},{"id":2,"name":"乙"}],"x":"s","bad":[1]})"));
    ASSERT_TRUE(message);
    const auto items = message->objects("l");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].text("id"), "2");
    EXPECT_EQ(items[0].text("name"), QStringLiteral("甲"));
    EXPECT_THROW(message->objects("x"), MessageError);
    EXPECT_THROW(message->objects("bad"), MessageError);
    EXPECT_THROW(message->objects("missing"), MessageError);
}

TEST(MessageRead, ObjectsOutliveTheMessageTheyCameFrom) {
    std::vector<Message> items;
    {
        const auto message = Message::parse(QByteArray(R"({"l":[{"id":"1","sub":[[{"id":"2"}]]}]})"));
        ASSERT_TRUE(message);
        items = message->objects("l");
    }
    ASSERT_EQ(items.size(), 1u);
    const Message copy = items[0];
    EXPECT_EQ(copy.text("id"), "1");
    EXPECT_EQ(&copy.json(), &items[0].json());
}

TEST(MessageRead, OptionalTextIsEmptyForMissingOrWrongKind) {
    const auto message = Message::parse(QByteArray(R"({"ext":"gps","n":[1]})"));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->optionalText("ext"), QString("gps"));
    EXPECT_FALSE(message->optionalText("n"));
    EXPECT_FALSE(message->optionalText("none"));
}

}  // namespace
