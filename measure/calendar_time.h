#pragma once

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace norvik {

// Fix times carry a calendar date and a time of day; zone and daylight saving
// take no part in their differences, so they are compared as this count.
inline qint64 calendarMilliseconds(const QDate& date, const QTime& time) {
    constexpr qint64 kMillisecondsPerDay = 86'400'000;
    return date.toJulianDay() * kMillisecondsPerDay + time.msecsSinceStartOfDay();
}

inline qint64 calendarMilliseconds(const QDateTime& moment) {
    return calendarMilliseconds(moment.date(), moment.time());
}

}  // namespace norvik
