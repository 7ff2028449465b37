#pragma once

#include <QString>

namespace norvik {

// What Norvik reads at start, from norvik.ini beside the executable.
struct Settings {
    static constexpr quint16 kServerPort = 4445;

    QString serverHost = QStringLiteral("127.0.0.1");
    quint16 serverPort = kServerPort;  // fixed for the program; tests point it elsewhere
    QString shortDateFormat = QStringLiteral("yyyy/M/d");
    QString longTimeFormat = QStringLiteral("H:mm:ss");

    // A missing file gives the defaults; a malformed value falls back to its
    // default with a logged warning.
    static Settings load(const QString& iniPath);
};

}  // namespace norvik
