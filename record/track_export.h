#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "record/marks.h"
#include "record/position_log_reader.h"
#include "track/track.h"

class QIODevice;

namespace norvik {

enum class ExportFormat { Gpx, Kml, GeoJson };

// "gpx", "kml" or "geojson", as typed on the command line.
std::optional<ExportFormat> exportFormatNamed(const QString& name);
QString exportFormatName(ExportFormat format);
QString exportFileSuffix(ExportFormat format);  // ".gpx", ".kml", ".geojson"

// A track and the marks made along it, as one export writes them: its fixes
// that have a position, with their times and, unless left out, their depths.
struct ExportedTrack {
    QString name;
    Track track;
    std::vector<Mark> marks;
    bool depths = true;
};

// The marks made between the first and the last fix of the track, ends
// included, in time order.
std::vector<Mark> marksAlong(const Track& track, const std::vector<Mark>& marks);

// UTF-8 documents, coordinates signed in WGS-84 and times in UTC:
// - GPX 1.1: the marks as waypoints, the track as one segment of track
//   points; depths in Garmin's extensions (TrackPointExtension for points,
//   WaypointExtension for marks), which common GPS tools read.
// - KML 2.2: the track as a LineString placemark, each mark as a Point
//   placemark.
// - GeoJSON: a FeatureCollection of the track as a LineString, with the point
//   times and depths as properties, and each mark as a Point.
// A track of one point is written as a point, since a line needs two.
QByteArray exportTrack(const ExportedTrack& track, ExportFormat format);

// The one writer of every export, taking the fixes one at a time: from a
// track in memory, or as a log is read. Each document names the track's
// extent and shape (a point, a line, a line cut at ±180°) before its points,
// and GeoJSON lists coordinates, times and depths apart, so the points wait
// in a spill of a few bytes each (memory, or a temporary file for a log of
// any length) until `write` writes the whole document.
class TrackExportWriter {
public:
    enum class Spill { Memory, TemporaryFile };

    TrackExportWriter(ExportFormat format, QString name, bool depths, Spill spill);
    ~TrackExportWriter();
    TrackExportWriter(const TrackExportWriter&) = delete;
    TrackExportWriter& operator=(const TrackExportWriter&) = delete;

    // A fix without a position is left out.
    void add(const Fix& fix);
    // The marks made between the first and the last fix added, ends included,
    // in time order.
    std::vector<Mark> marksAlong(const std::vector<Mark>& marks) const;
    // The document with these marks; not ok when the spill or `out` fails.
    FileOutcome write(QIODevice& out, const std::vector<Mark>& marks);

    class Points;

private:
    ExportFormat format_;
    QString name_;
    bool depths_;
    std::unique_ptr<Points> points_;
    std::optional<QDateTime> earliest_;
    std::optional<QDateTime> latest_;
};

// A position log exported with the marks made during it, taken from the marks
// file beside it. The log and the marks file are only read.
struct LogExport {
    FileOutcome outcome;  // not ok when the log cannot be read at all
    QByteArray document;
    std::vector<SkippedRow> skipped;  // rows of the log left out
    QStringList warnings;             // about the marks file; the export goes on without what they name
};

LogExport exportLog(const QString& logPath, ExportFormat format, const Settings& settings);

// The same read fix by fix into `writer` (named after the log, see
// logExportName), for a tool that writes the document itself; nothing of
// the log is kept but in the writer's spill.
struct LogExportReading {
    FileOutcome outcome;
    std::vector<SkippedRow> skipped;
    QStringList warnings;
    std::vector<Mark> marks;  // made along the log
};
LogExportReading readLogForExport(const QString& logPath, const Settings& settings, TrackExportWriter& writer);
QString logExportName(const QString& logPath);

// Writes a whole export or nothing, replacing a file of that name.
FileOutcome saveExport(const QString& path, const QByteArray& document);

}  // namespace norvik
