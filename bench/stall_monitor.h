#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

// The longest the window's thread went without turning its event loop while
// it ran: a timer asks to tick every millisecond, and the widest gap between
// two ticks, less that millisecond, is the longest stall.
struct StallMonitor {
    QTimer timer;
    QElapsedTimer clock;
    qint64 lastNs = 0;
    qint64 longestNs = 0;

    void start() {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            longestNs = std::max(longestNs, now - lastNs);
            lastNs = now;
        });
        clock.start();
        lastNs = 0;
        longestNs = 0;
        timer.start();
    }
    // The longest stall in milliseconds.
    double stop() {
        timer.stop();
        QObject::disconnect(&timer, nullptr, nullptr, nullptr);
        longestNs = std::max(longestNs, clock.nsecsElapsed() - lastNs);
        return static_cast<double>(longestNs) / 1e6 - 1;  // less the timer's own interval
    }
};
