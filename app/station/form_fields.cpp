#include "app/station/form_fields.h"

#include <QLineEdit>

namespace norvik {

QString fixedText(const std::optional<double>& value, int decimals) {
    return value ? QString::number(*value, 'f', decimals) : QString();
}

std::optional<QDate> typedDay(const QLineEdit* edit, bool& ok) {
    const QString text = edit->text().trimmed();
    if (text.isEmpty()) return std::nullopt;
    const QDate day = QDate::fromString(text, Qt::ISODate);
    if (!day.isValid()) ok = false;
    return day.isValid() ? std::optional(day) : std::nullopt;
}

}  // namespace norvik
