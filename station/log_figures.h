#pragma once

// The figures the catalogue keeps of a recording, read from its file.

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

#include "platform/settings.h"
#include "station/catalogue.h"

namespace norvik {

struct LogFigures {
    LogKind kind = LogKind::Position;
    QDateTime start;  // UTC; invalid when no row could be read
    QDateTime end;
    qint64 rows = 0;         // data rows in the file, read or not
    qint64 skippedRows = 0;  // of those, rows that could not be read
    std::optional<double> lengthMetres;
    std::optional<double> depthMin;
    std::optional<double> depthMax;
    std::optional<GeoBox> bounds;
    // The valid fixes in order, (latitude, longitude): the track's line for a
    // team database with spatial queries. Empty for an echo log.
    std::vector<std::pair<double, double>> track;
};

// A position log's figures. The one place the catalogue reads a position
// log, so that a new reader is one change here. Throws StationError when the
// file cannot be read as a position log.
LogFigures logFiguresOf(const QString& path, const Settings& settings);

// An echo-sounder log's figures: its times (the laptop's local time when the
// reading came, taken in this laptop's time zone), rows and the range of the
// strongest target. Throws StationError when the file cannot be read as one.
LogFigures echoLogFiguresOf(const QString& path, const Settings& settings);

// Which kind of log the file is, by its header line; none for any other file.
std::optional<LogKind> logKindOfFile(const QString& path);

// The figures of a log of either kind.
LogFigures readLogFigures(const QString& path, LogKind kind, const Settings& settings);

}  // namespace norvik
