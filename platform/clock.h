#pragma once

#include <QDateTime>

#include <atomic>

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
        // The hour, its offset in seconds and whether it holds all hour, in one word.
        qint64 known = known_.load(std::memory_order_relaxed);
        if (known >> 20 != hour) {
            // Offsets change on the hour or the half hour, never twice in one
            // hour: an hour that starts and ends on one offset has it throughout.
            const int first = QDateTime::fromMSecsSinceEpoch(hour * kHourMs, Qt::LocalTime).offsetFromUtc();
            const int last = QDateTime::fromMSecsSinceEpoch(hour * kHourMs + kHourMs - 1, Qt::LocalTime).offsetFromUtc();
            known = (hour << 20) | (static_cast<qint64>(first + 0x40000) << 1) | (first == last ? 1 : 0);
            known_.store(known, std::memory_order_relaxed);
        }
        if ((known & 1) == 0) return QDateTime::fromMSecsSinceEpoch(utc, Qt::LocalTime);
        return QDateTime::fromMSecsSinceEpoch(utc, Qt::OffsetFromUTC, static_cast<int>((known >> 1) & 0x7FFFF) - 0x40000);
    }

private:
    mutable std::atomic<qint64> known_{-1};
};

}  // namespace norvik
