#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "platform/settings.h"
#include "record/position_log_reader.h"
#include "record/text_file.h"

namespace norvik {

// One line of a replayed file that has a position: fields 3 and 1 as they
// stand, handed to the page as text, with the hemisphere letters of fields 4
// and 2 when the line is a position log row. What the position log reader
// could read of the same row comes beside it.
struct ReplayPoint {
    QString longitude;
    QString latitude;
    QString longitudeHemisphere;
    QString latitudeHemisphere;
    int line = 0;  // as an editor counts: the header is line 1
    std::optional<QDateTime> utcTime;
    double distance = 0;  // metres from the first point, along the track
    std::optional<double> speed;
    std::optional<double> depth;
    std::optional<double> correctedFlow;
};

// A file read for a replay, whole, off the user-interface thread.
struct ReplayLog {
    bool exists = false;
    FileOutcome outcome;
    qsizetype lineCount = 0;  // not ok when an existing file cannot be read
    std::vector<ReplayPoint> points;
    // The same text read as a position log, for its summary; not ok when it is
    // of another layout.
    PositionLogContents contents;
};

// Reads the lines as the replay always has (the byte-order mark or the ANSI
// code page; line 0 is the header, skipped by position; a line with fewer
// than four fields has no position and is passed over), and the distance
// along the track: the log's own segment lengths where the row is a
// readable position log row, else the great-circle distance from the
// previous point.
ReplayLog loadReplayLog(const QString& path, const Settings& settings);
ReplayLog parseReplayLog(const QString& text, const Settings& settings);

// Field 3 (longitude) and field 1 (latitude) of a recorded line, split at every
// comma with no quoting or trimming; false when the line has fewer than four
// fields.
bool replayPosition(const QString& line, QString& longitude, QString& latitude);

// Points as the page's add_replay_points takes them: a JSON array of
// [longitude, latitude] texts, with the two hemisphere letters added to a
// point that has a "W" or "S".
QString replayPointsJson(const std::vector<ReplayPoint>& points, size_t from, size_t count);

// Seconds and metres as the replay bar shows them: "1:02:03", "1234 米", "12.3 公里".
QString replayDurationText(qint64 seconds);
QString replayDistanceText(double metres);

// Where a replay stands with `drawn` points on the map: the fix time of the
// last one as the log shows it (480 minutes ahead of UTC), the time and
// distance replayed against the whole; times only when the rows have them.
// The slider shows which point it is.
QString replayProgressText(const ReplayLog& log, size_t drawn, const QString& timeFormat);

}  // namespace norvik
