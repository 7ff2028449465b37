#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

#include "platform/settings.h"
#include "record/text_file.h"

namespace norvik {

// One readable row of a position log.
struct PositionLogRecord {
    int line = 0;       // as an editor counts: the header is line 1
    QDateTime utcTime;  // the fix time in UTC (the logged time less 480 minutes)
    double latitude = 0;   // signed decimal degrees, south negative
    double longitude = 0;  // signed decimal degrees, west negative
    QString timeText;      // the texts as they stand in the file
    QString latitudeText;
    QString latitudeHemisphere;
    QString longitudeText;
    QString longitudeHemisphere;
    double distance = 0;  // metres, the segment ending at this fix
    qint32 interval = 0;  // seconds since the previous fix
    bool valid = true;
    std::optional<double> depth;  // metres, strongest target; none before the first reading
    QString depthText;
    std::optional<double> speed;          // metres per second
    std::optional<double> correctedFlow;  // metres per second
};

struct SkippedRow {
    int line = 0;
    QString reason;  // shown to the operator as it is
};

struct PositionLogContents {
    FileOutcome outcome;  // not ok only when the file cannot be read as a position log at all
    std::vector<PositionLogRecord> records;
    std::vector<SkippedRow> skipped;
};

// A coordinate text ("36.665327", unsigned) with its hemisphere letter as the
// device sent it (N/S for a latitude, E/W for a longitude, either case), as
// signed decimal degrees; nullopt when either cannot be read or is out of range.
std::optional<double> signedLatitude(const QString& text, const QString& hemisphere);
std::optional<double> signedLongitude(const QString& text, const QString& hemisphere);

// The metres of a target text as the echo-sounder labels show it ("3.45 m");
// nullopt for an empty or unreadable text.
std::optional<double> targetMetres(const QString& text);

// Reads a position log as recording writes it: GBK or the encoding its
// byte-order mark names, the header on line 1, eleven fields a row. The time
// column is read in the configured date and time formats. A row that cannot be
// read whole is skipped with its reason, never half-used; so is a last row
// without its line break, which a write cut short leaves behind.
PositionLogContents readPositionLog(const QString& path, const Settings& settings);

// The same for a log's whole text, byte-order mark already removed.
PositionLogContents parsePositionLog(const QString& text, const Settings& settings);

}  // namespace norvik
