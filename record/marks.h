#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace norvik {

// A point the operator marked: where and when the latest fix was, what the
// echo sounder and the speed showed then, and what the operator typed.
struct Mark {
    QDateTime utcTime;     // the fix time
    double latitude = 0;   // signed decimal degrees, WGS-84, south negative
    double longitude = 0;  // signed decimal degrees, west negative
    std::optional<double> depth;  // metres, the strongest target
    std::optional<double> speed;  // metres per second
    QString station;              // optional station number
    QString note;
};

}  // namespace norvik
