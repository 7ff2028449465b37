#pragma once

#include <QString>

#include <cstddef>
#include <optional>

#include "platform/settings.h"
#include "record/log_summary.h"
#include "record/position_log_reader.h"
#include "record/text_file.h"
#include "track/track.h"

namespace norvik {

// A file read for a replay, whole, off the user-interface thread.
struct ReplayLog {
    bool exists = false;
    FileOutcome outcome;  // not ok when an existing file cannot be read
    qsizetype lineCount = 0;
    // contents.track: every line after the first that has a position, in
    // file order. A readable row of a position log is a fix whole; a line of
    // any other layout (a row the log reader skips among them) is a fix of
    // its position texts: fields 1 to 4 as they stand, the time of the line
    // unknown. contents.outcome and contents.skipped: the file read as a
    // position log, for its summary; not ok when it is of another layout.
    PositionLogContents contents;
    // The figures of contents when it was read as a position log, made
    // where it was read (off the interface thread).
    std::optional<LogSummary> summary;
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

// A hemisphere letter as the page takes it: "S" or "W" (either case, blanks
// around it dropped) gives the point its sign; any other is left out, so a
// line of another layout keeps its texts as they are.
QString pageHemisphere(const QString& letter);

// Fixes as the page's add_replay_points takes them: a JSON array of
// [longitude, latitude] texts, with the two hemisphere letters added to a
// point that has a "W" or "S".
QString replayPointsJson(const Track& track, size_t from, size_t count);

// Seconds and metres as the replay bar shows them: "1:02:03", "1234 米", "12.3 公里".
QString replayDurationText(qint64 seconds);
QString replayDistanceText(double metres);

// Where a replay stands with `drawn` points on the map: the fix time of the
// last one as the log shows it (480 minutes ahead of UTC), the time and
// distance replayed against the whole; times only when the rows have them.
// The slider shows which point it is.
QString replayProgressText(const ReplayLog& log, size_t drawn, const QString& timeFormat);

}  // namespace norvik
