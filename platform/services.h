#pragma once

#include <QString>

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/settings.h"

namespace norvik {

// Intervals whose length is part of the behaviour; tests shorten them.
struct Intervals {
    int heartbeatMs = 50000;
    int maintenanceCycleMs = 5000;
    int reconnectInactivityMs = 10000;
    int tearDownWaitMs = 30000;
    int loginCloseMs = 500;
    int chooserNoticeMs = 10;
    int mapHandOverMs = 1;
    int replayStepMs = 200;
    int pageCallTimeoutMs = 10000;
    int batchTestTickMs = 100;
};

// The outside world as the windows see it. Production fills it with the real
// clock, Qt's dialogs and the executable's folder; tests with their own.
struct Services {
    Clock* clock = nullptr;
    Dialogs* dialogs = nullptr;
    QString appDir;  // the executable's folder, without a trailing "/"
    Settings settings;
    Intervals intervals;

    // "yyyy/M/d H:mm:ss" in the configured formats; the date alone at exactly midnight.
    QString dateTimeText(const QDateTime& moment) const;
    QString longTimeText(const QDateTime& moment) const;
};

}  // namespace norvik
