#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

#include "platform/services.h"
#include "record/position_log_reader.h"

namespace norvik {

// The figures of one position log, computed from its rows.
struct LogSummary {
    int rowCount = 0;   // data rows in the file, read or not
    int readCount = 0;  // rows read whole
    std::optional<QDateTime> start;  // UTC, earliest fix
    std::optional<QDateTime> end;    // UTC, latest fix
    qint64 durationSeconds = 0;
    // The logged segment lengths summed; a track's first fix (interval 0)
    // ends no segment, whatever its distance column holds.
    double lengthMetres = 0;
    // Over the segments: length over time, and the fastest single segment.
    std::optional<double> meanSpeed;
    std::optional<double> maxSpeed;
    std::optional<double> minDepth;
    std::optional<double> maxDepth;
    std::vector<SkippedRow> skipped;
};

// Of a log's rows only: a replay's track also holds lines of other layouts.
LogSummary summarizeLog(const PositionLogContents& contents);

// The summary as the operator reads it, one figure a line. Times are shown
// as the log shows them, 480 minutes ahead of UTC, in the configured formats.
QString summaryText(const LogSummary& summary, const Services& services);

}  // namespace norvik
