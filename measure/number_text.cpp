#include "measure/number_text.h"

#include <cmath>
#include <limits>

namespace norvik {

std::optional<double> decimalNumber(const QString& text) {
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

}  // namespace norvik
