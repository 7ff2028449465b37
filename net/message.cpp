/*
 * Turns string pairs into compact JSON for sending, and received bytes into a read-only tree with
 * checked access. The library's event parser drives DomBuilder, which builds the tree itself to
 * keep number spellings and stop at the depth limit. Message::parse puts the finished tree under
 * shared ownership, and each Message holds a share of it plus a pointer to one value. A failed
 * parse gives nullopt, while the strict readers throw MessageError.
 */
#include "net/message.h"

#include <string>

#include "net/json_syntax.h"

namespace norvik {

// Adding a key twice replaces its value and keeps its first position, since ordered_json assigns
// to the existing entry.
MessageBuilder& MessageBuilder::add(const char* key, const QString& value) {
    object_[key] = value.toUtf8().toStdString();
    return *this;
}

QByteArray MessageBuilder::bytes() const {
    // Compact, characters beyond ASCII written as themselves.
    const std::string text = object_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

QByteArray MessageBuilder::build(const QString& action, std::initializer_list<std::pair<const char*, QString>> pairs) {
    MessageBuilder builder(action);
    for (const auto& [key, value] : pairs) builder.add(key, value);
    return builder.bytes();
}

namespace {

// Numbers are kept as the digits written in the message, so a number read as
// text is exactly what the server sent (integers print back identically). They
// are held as binary values, a kind no JSON text produces, so no string can
// pass for a number.

class DomBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    bool null() override { return put(nullptr); }
    bool boolean(bool value) override { return put(value); }
    bool number_integer(number_integer_t value) override { return putNumber(std::to_string(value)); }
    bool number_unsigned(number_unsigned_t value) override { return putNumber(std::to_string(value)); }
    // An integer too large for 64 bits also arrives here with its text, so its digits survive. A
    // number written 1.50 stays 1.50 instead of becoming 1.5.
    bool number_float(number_float_t, const string_t& text) override { return putNumber(text); }
    bool string(string_t& value) override { return put(value); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(nlohmann::json::object()); }
    // A key is reported just before its value and place() uses it at once, so the keys of a nested
    // object can overwrite key_.
    bool key(string_t& value) override {
        key_ = value;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(nlohmann::json::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    nlohmann::json root;

private:
    bool putNumber(const std::string& digits) {
        return put(nlohmann::json::binary(nlohmann::json::binary_t::container_type(digits.begin(), digits.end())));
    }
    // Moves a value into the innermost open container, or makes it the root, and returns its
    // address there for open() to push. Addresses on stack_ stay good while an array grows:
    // push_back can only move finished siblings, because an open child is closed before its parent
    // takes another value.
    nlohmann::json* place(nlohmann::json value) {
        if (stack_.empty()) {
            root = std::move(value);
            return &root;
        }
        nlohmann::json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        // A repeated key overwrites, so the last value in the text wins.
        parent[key_] = std::move(value);
        return &parent[key_];
    }
    bool put(nlohmann::json value) {
        place(std::move(value));
        return true;
    }
    // With kMaxDepth at 64, the 64th nested container still opens and the 65th ends the parse.
    bool open(nlohmann::json container) {
        // Deeper nesting is refused before it is built.
        if (stack_.size() == static_cast<std::size_t>(JsonSyntax::kMaxDepth)) return false;
        stack_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }
    std::vector<nlohmann::json*> stack_;
    std::string key_;
};

bool isNumber(const nlohmann::json& value) { return value.is_binary(); }

bool isText(const nlohmann::json& value) { return value.is_string() || isNumber(value); }

const char* kindName(const nlohmann::json& value) {
    if (isNumber(value)) return "a number";
    switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "a boolean";
    case nlohmann::json::value_t::object: return "an object";
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::string: return "a string";
    default: return "a number";
    }
}

QString toQString(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

std::optional<Message> Message::parse(const QByteArray& utf8) {
    // A zero byte is never valid JSON text, but the parser would take it for
    // the end of the input and accept what came before.
    if (utf8.contains('\0')) return std::nullopt;
    DomBuilder builder;
    // The final true makes the parser insist on the end of input after the value, so {} followed
    // by {} fails as a whole.
    const bool ok = nlohmann::json::sax_parse(utf8.constData(), utf8.constData() + utf8.size(), &builder,
                                              nlohmann::json::input_format_t::json, true);
    if (!ok) return std::nullopt;
    auto root = std::make_shared<const nlohmann::json>(std::move(builder.root));
    // Taken before root is moved from; moving the shared_ptr leaves the tree where it is, so the
    // pointer stays right.
    const nlohmann::json* value = root.get();
    return Message(std::move(root), value);
}

void Message::requireObject() const {
    if (!value_->is_object()) {
        throw MessageError(QStringLiteral("The message is %1, not a JSON object").arg(QLatin1String(kindName(*value_))));
    }
}

std::optional<QString> Message::optionalText(const char* key) const {
    if (!value_->is_object()) return std::nullopt;
    const auto found = value_->find(key);
    if (found == value_->end() || !isText(*found)) return std::nullopt;
    if (isNumber(*found)) {
        const auto& digits = found->get_binary();
        return QString::fromLatin1(reinterpret_cast<const char*>(digits.data()), static_cast<qsizetype>(digits.size()));
    }
    return toQString(found->get_ref<const std::string&>());
}

// Tells a missing key from a value of the wrong kind, then leaves the conversion to
// optionalText(), which cannot return nullopt once both checks have passed.
QString Message::text(const char* key) const {
    requireObject();
    const auto found = value_->find(key);
    if (found == value_->end()) throw MessageError(QStringLiteral("Value '%1' not found").arg(QLatin1String(key)));
    if (!isText(*found)) {
        throw MessageError(QStringLiteral("Value '%1' is %2, not text").arg(QLatin1String(key), QLatin1String(kindName(*found))));
    }
    return *optionalText(key);
}

// One element that is not an object makes the whole call throw. Each item shares root_, so it
// stays valid after this Message is gone. An empty array gives an empty vector.
std::vector<Message> Message::objects(const char* key) const {
    requireObject();
    const auto found = value_->find(key);
    if (found == value_->end()) throw MessageError(QStringLiteral("Value '%1' not found").arg(QLatin1String(key)));
    if (!found->is_array()) {
        throw MessageError(QStringLiteral("Value '%1' is %2, not an array").arg(QLatin1String(key), QLatin1String(kindName(*found))));
    }
    std::vector<Message> items;
    for (const auto& element : *found) {
        Message item(root_, &element);
        item.requireObject();
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace norvik
