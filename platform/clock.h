#pragma once

#include <QDateTime>

namespace norvik {

// The local clock. Stamps, fix dates and the midnight cases depend on it, so
// tests substitute a clock they can set.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

}  // namespace norvik
