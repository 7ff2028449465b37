#include "measure/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace norvik {

namespace {

// Digits with at most one "." and an optional leading "-": what from_chars
// reads exactly as the general reader does.
std::optional<double> plainNumber(QStringView text) {
    constexpr qsizetype kLongestPlain = 32;
    if (text.isEmpty() || text.size() > kLongestPlain) return std::nullopt;
    char ascii[kLongestPlain];
    bool digits = false;
    bool point = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t character = text[i].unicode();
        if (character >= u'0' && character <= u'9') {
            digits = true;
        } else if (character == u'.' && !point) {
            point = true;
        } else if (!(character == u'-' && i == 0)) {
            return std::nullopt;
        }
        ascii[i] = static_cast<char>(character);
    }
    if (!digits) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(ascii, ascii + text.size(), value);
    if (error != std::errc() || end != ascii + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<double> decimalNumber(QStringView text) {
    if (const auto plain = plainNumber(text)) return plain;
    bool ok = false;
    const double value = text.toDouble(&ok);  // always the C locale
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<int> decimalInteger(QStringView text) {
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    if (text.isEmpty()) return std::nullopt;
    long long value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
        if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(value);
}

QString significantText(double value) { return QString::number(value, 'g', 10); }

}  // namespace norvik
