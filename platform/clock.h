#pragma once

#include <QDateTime>

#include <mutex>

namespace norvik {

// The local clock. Stamps, fix dates and the midnight cases depend on it, so
// tests substitute a clock they can set.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
};

// The computer's clock in local time, given with its offset from UTC. The
// offset is looked up once an hour: a local time asks the C library for the
// zone, which reads the zone file every time, once per message otherwise.
class SystemClock final : public Clock {
public:
    QDateTime now() const override {
        constexpr qint64 kHourMs = 3'600'000;
        const qint64 utc = QDateTime::currentMSecsSinceEpoch();
        const qint64 hour = utc / kHourMs;
        std::lock_guard lock(mutex_);
        if (hour != hour_) {
            // Offsets change on the hour or the half hour, never twice in one
            // hour: an hour that starts and ends on one offset has it throughout.
            const int first = QDateTime::fromMSecsSinceEpoch(hour * kHourMs, Qt::LocalTime).offsetFromUtc();
            const int last = QDateTime::fromMSecsSinceEpoch(hour * kHourMs + kHourMs - 1, Qt::LocalTime).offsetFromUtc();
            hour_ = hour;
            offset_ = first;
            uniform_ = first == last;
        }
        if (!uniform_) return QDateTime::fromMSecsSinceEpoch(utc, Qt::LocalTime);
        return QDateTime::fromMSecsSinceEpoch(utc, Qt::OffsetFromUTC, offset_);
    }

private:
    mutable std::mutex mutex_;
    mutable qint64 hour_ = -1;
    mutable int offset_ = 0;
    mutable bool uniform_ = false;
};

}  // namespace norvik
