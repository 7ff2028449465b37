#include "property_text.h"

#include <cstdio>

namespace norvik::fuzz {

QByteArray bytesOf(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

std::string describe(const QString& text) { return text.toStdString(); }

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

}  // namespace norvik::fuzz
