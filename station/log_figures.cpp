#include "station/log_figures.h"

#include <QFile>

#include <algorithm>

#include "measure/number_text.h"
#include "record/log_summary.h"
#include "record/measurement_log.h"
#include "record/position_log_reader.h"
#include "record/text_file.h"
#include "station/station_error.h"

namespace norvik {

LogFigures logFiguresOf(const QString& path, const Settings& settings) {
    const PositionLogContents contents = readPositionLog(path, settings);
    if (!contents.outcome) throw StationError(QStringLiteral("无法读取位置记录 %1：%2").arg(path, contents.outcome.error));
    const LogSummary summary = summarizeLog(contents);
    LogFigures figures;
    figures.kind = LogKind::Position;
    figures.rows = summary.rowCount;
    figures.skippedRows = summary.rowCount - summary.readCount;
    if (summary.start) figures.start = *summary.start;
    if (summary.end) figures.end = *summary.end;
    if (summary.readCount > 0) figures.lengthMetres = summary.lengthMetres;
    figures.depthMin = summary.minDepth;
    figures.depthMax = summary.maxDepth;
    for (const Fix& fix : contents.track) {
        if (!fix.valid || !fix.positioned) continue;
        figures.track.emplace_back(fix.latitude, fix.longitude);
        if (!figures.bounds) {
            figures.bounds = GeoBox{fix.latitude, fix.longitude, fix.latitude, fix.longitude};
            continue;
        }
        GeoBox& box = *figures.bounds;
        box.south = std::min(box.south, fix.latitude);
        box.north = std::max(box.north, fix.latitude);
        box.west = std::min(box.west, fix.longitude);
        box.east = std::max(box.east, fix.longitude);
    }
    return figures;
}

namespace {

// The date-time text of a log row: the short date, a space and the long
// time, or the date alone at midnight.
std::optional<QDateTime> loggedTime(const QString& text, const Settings& settings) {
    const QDateTime full =
        QDateTime::fromString(text, settings.shortDateFormat + u' ' + settings.longTimeFormat);
    if (full.isValid()) return full;
    const QDate day = QDate::fromString(text, settings.shortDateFormat);
    if (day.isValid()) return QDateTime(day, QTime(0, 0));
    return std::nullopt;
}

}  // namespace

LogFigures echoLogFiguresOf(const QString& path, const Settings& settings) {
    const TextLines file = loadTextLines(path);
    if (!file.outcome) throw StationError(QStringLiteral("无法读取测深记录 %1：%2").arg(path, file.outcome.error));
    if (file.lines.isEmpty() || file.lines.first() != kEchoLogHeader) {
        throw StationError(QStringLiteral("%1 的第 1 行不是测深记录的表头，不是测深记录文件").arg(path));
    }
    LogFigures figures;
    figures.kind = LogKind::Echo;
    for (qsizetype i = 1; i < file.lines.size(); ++i) {
        const QString& row = file.lines[i];
        if (row.isEmpty()) continue;
        ++figures.rows;
        const QStringList fields = row.split(u',');
        const auto time = fields.size() == 4 ? loggedTime(fields[0], settings) : std::nullopt;
        if (!time) {
            ++figures.skippedRows;
            continue;
        }
        // The echo log's times are the laptop's own clock, without the position log's shift.
        const QDateTime utc = time->toUTC();
        if (!figures.start.isValid() || utc < figures.start) figures.start = utc;
        if (!figures.end.isValid() || utc > figures.end) figures.end = utc;
        if (const auto strongest = decimalNumber(fields[2])) {
            figures.depthMin = std::min(figures.depthMin.value_or(*strongest), *strongest);
            figures.depthMax = std::max(figures.depthMax.value_or(*strongest), *strongest);
        }
    }
    return figures;
}

std::optional<LogKind> logKindOfFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QStringList lines = splitLines(decodeText(file.read(4096)));
    if (lines.isEmpty()) return std::nullopt;
    if (lines.first() == kPositionLogHeader) return LogKind::Position;
    if (lines.first() == kEchoLogHeader) return LogKind::Echo;
    return std::nullopt;
}

LogFigures readLogFigures(const QString& path, LogKind kind, const Settings& settings) {
    return kind == LogKind::Echo ? echoLogFiguresOf(path, settings) : logFiguresOf(path, settings);
}

}  // namespace norvik
