#pragma once

#include <QString>

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/settings.h"

namespace norvik {

class SecretStore;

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
    int linkWatchMs = 500;     // how often the windows look at the link's state
    int statusTickMs = 1000;   // the status bar's clock: fix age, lamp
    // The side panel shows incoming data at most this often (five times a
    // second: live to the eye, and each showing repaints the whole window
    // with the map); 0 shows each message at once.
    int displayRefreshMs = 200;
};

// The outside world as the windows see it. Production fills it with the real
// clock, Qt's dialogs and the executable's folder; tests with their own.
struct Services {
    Clock* clock = nullptr;
    Dialogs* dialogs = nullptr;
    QString appDir;   // the executable's folder, without a trailing "/": pages, norvik.ini
    QString dataDir;  // where the logs and the capture file go; appDir when empty
    QString userSettingsFile;  // what the user changes as they work; empty keeps nothing
    SecretStore* secrets = nullptr;  // the user's secrets; none are kept without one
    QString cataloguePath;  // the station catalogue; empty: the window keeps no record
    Settings settings;
    Intervals intervals;

    // "yyyy/M/d H:mm:ss" in the configured formats; the date alone at exactly midnight.
    QString dateTimeText(const QDateTime& moment) const;
    QString longTimeText(const QDateTime& moment) const;

    QString dataFolder() const { return dataDir.isEmpty() ? appDir : dataDir; }
};

// The executable's folder when the user may write there (a build or a copied
// folder), otherwise the user's data folder (an installed program).
QString writableDataFolder(const QString& appDir);

}  // namespace norvik
