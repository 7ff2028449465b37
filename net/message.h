#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "platform/text_error.h"

#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace norvik {

// Builds an outgoing message: one flat object of string values, pairs in the
// order added, "action" first, serialised compactly as UTF-8.
class MessageBuilder {
public:
    explicit MessageBuilder(const QString& action) { add("action", action); }
    MessageBuilder& add(const char* key, const QString& value);
    QByteArray bytes() const;

    static QByteArray build(const QString& action, std::initializer_list<std::pair<const char*, QString>> pairs);

private:
    nlohmann::ordered_json object_ = nlohmann::ordered_json::object();
};

// A read error: the message is not an object, a key is missing, or a value is
// not of the kind read. what() is the text shown after "错误的数据 : ".
class MessageError : public TextError {
public:
    using TextError::TextError;
};

class MessageValue;

// A received message. parse() tells an unparseable text (nullopt) from a
// parsed value; the accessors throw MessageError as the reader requires.
// A Message is a view of one value in a parsed text it shares, so copying one
// never copies the value, however deeply it nests.
class Message {
public:
    // Exactly one JSON value, with JSON whitespace allowed around it, nested
    // at most JsonSyntax::kMaxDepth deep.
    static std::optional<Message> parse(const QByteArray& utf8);
    static std::optional<Message> parse(const QString& text) { return parse(text.toUtf8()); }

    // The value must be an object; otherwise a read error.
    void requireObject() const;

    // A key read as text: a string's characters, or a number's digits as written.
    QString text(const char* key) const;
    // The same, but nullopt for a missing key or a value that is not text.
    std::optional<QString> optionalText(const char* key) const;
    // An array of objects, each a view into this message.
    std::vector<Message> objects(const char* key) const;

    const nlohmann::json& json() const { return *value_; }

private:
    Message(std::shared_ptr<const nlohmann::json> root, const nlohmann::json* value)
        : root_(std::move(root)), value_(value) {}
    std::shared_ptr<const nlohmann::json> root_;
    const nlohmann::json* value_;
};

}  // namespace norvik
