#include "platform/terminal_text.h"

namespace norvik {

namespace {

bool escaped(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
           c == 0x200E || c == 0x200F || c == 0x061C;
}

}  // namespace

QString terminalSafe(const QString& text) {
    QString safe;
    safe.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        if (!escaped(c)) {
            safe += QString::fromUcs4(&c, 1);
        } else {
            const QString digits = QString::number(static_cast<uint>(c), 16).toUpper();
            safe += c < 0x100 ? QStringLiteral("\\x") + digits.rightJustified(2, u'0')
                              : QStringLiteral("\\u") + digits.rightJustified(4, u'0');
        }
    }
    return safe;
}

}  // namespace norvik
