#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

#include "platform/services.h"
#include "record/position_log_reader.h"
#include "record/text_file.h"
#include "track/fix.h"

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

    bool operator==(const Mark&) const = default;
};

inline const QString kMarksHeader =
    QStringLiteral("时间(UTC),纬度(度),经度(度),水深(米),运动速度(米/秒),测站编号,备注");

// A mark of the latest fix as the window holds it: the fix's time and
// position, and the texts shown now for the strongest target and the speed.
// Nothing when the fix has no time or no position.
std::optional<Mark> markOfFix(const Fix& fix, const QString& strongestTargetText, const QString& speedText,
                              const QString& station, const QString& note);

// A mark as the window lists it: its number, station, the time as the logs
// show it (480 minutes ahead of UTC), the position with its hemisphere
// letters, depth, speed and note.
QString markLine(const Mark& mark, int number, const Services& services);

// Six decimals, as the logs carry them, never in exponent form, and without
// the sign of a value that rounds to zero.
QString coordinateText(double degrees);

// All marks are in one file beside the logs; an export takes those made
// during its log.
inline const QString kMarksFileName = QStringLiteral("Marks.csv");
QString marksFilePath(const Services& services);

// One mark as a row of the marks file (quoted where a spreadsheet needs it).
QString markRow(const Mark& mark);

// Appends a mark and has it on disk when this returns ok. A new file is
// UTF-8 with a byte-order mark, so spreadsheets take it as UTF-8, and starts
// with the header; an existing one keeps its encoding.
FileOutcome appendMark(const QString& path, const Mark& mark);

// The station after `station`, as the operator numbers them: the number at
// its end goes up by one and keeps its width ("S1" → "S2", "09" → "10",
// "A-099" → "A-100"); a station without a number at its end stays as it is.
QString nextStation(const QString& station);

// Writes the marks file anew with these marks: a temporary file beside it,
// renamed over it once whole, so a crash leaves the old file or the new one,
// never half of one. UTF-8 with a byte-order mark, as a new file is.
FileOutcome writeMarks(const QString& path, const std::vector<Mark>& marks);

struct MarksContents {
    FileOutcome outcome;
    std::vector<Mark> marks;
    std::vector<SkippedRow> skipped;
};

// Reads the marks file; a missing file holds no marks.
MarksContents readMarks(const QString& path);

}  // namespace norvik
