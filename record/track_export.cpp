#include "record/track_export.h"

#include <QBuffer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>

#include "record/antimeridian.h"

namespace norvik {

namespace {

const QString kGpxNamespace = QStringLiteral("http://www.topografix.com/GPX/1/1");
const QString kGarminWaypointNamespace = QStringLiteral("http://www.garmin.com/xmlschemas/GpxExtensions/v3");
const QString kGarminTrackPointNamespace = QStringLiteral("http://www.garmin.com/xmlschemas/TrackPointExtension/v1");
const QString kKmlNamespace = QStringLiteral("http://www.opengis.net/kml/2.2");

// Text is handed to the output in pieces of about this size.
constexpr qsizetype kPieceBytes = 64 * 1024;

}  // namespace

// What an export keeps of a fix, as its spill stores it.
struct PointRecord {
    double latitude = 0;
    double longitude = 0;
    double depth = 0;
    qint64 utcMs = 0;
    bool timed = false;
    bool hasDepth = false;
};

// The points of an export in the order they were added, kept as fixed-size
// records in memory or in a temporary file, and read back as often as the
// document needs them.
class TrackExportWriter::Points {
public:
    explicit Points(Spill spill) {
        if (spill == Spill::TemporaryFile) {
            file_ = std::make_unique<QTemporaryFile>();
            if (!file_->open()) fail(file_->errorString());
        }
    }

    void append(const PointRecord& point) {
        if (count_ == 0) {
            first_ = point;
        } else if (!crossing_ && antimeridianCrossing(last_.latitude, last_.longitude, point.latitude, point.longitude)) {
            crossing_ = true;
        }
        last_ = point;
        ++count_;
        if (!file_) {
            memory_.push_back(point);
            return;
        }
        pending_.append(reinterpret_cast<const char*>(&point), sizeof point);
        if (pending_.size() >= kPieceBytes) flush();
    }

    std::size_t size() const { return count_; }
    const PointRecord& first() const { return first_; }
    const PointRecord& last() const { return last_; }
    bool crossing() const { return crossing_; }  // somewhere over ±180°
    const QString& error() const { return error_; }

    // Calls `take` for each point in order; false when the spill cannot be read back.
    template <typename Take>
    bool forEach(Take&& take) {
        if (!file_) {
            for (const PointRecord& point : memory_) take(point);
            return true;
        }
        flush();
        if (!error_.isEmpty() || !file_->seek(0)) return fail(file_->errorString());
        std::vector<PointRecord> block(kPieceBytes / sizeof(PointRecord));
        std::size_t left = count_;
        while (left > 0) {
            const std::size_t records = std::min(left, block.size());
            const qint64 bytes = qint64(records * sizeof(PointRecord));
            if (file_->read(reinterpret_cast<char*>(block.data()), bytes) != bytes) {
                return fail(QStringLiteral("临时文件读不回来：%1").arg(file_->errorString()));
            }
            for (std::size_t i = 0; i < records; ++i) take(block[i]);
            left -= records;
        }
        return true;
    }

private:
    void flush() {
        if (pending_.isEmpty() || !error_.isEmpty()) return;
        if (file_->write(pending_) != pending_.size()) fail(file_->errorString());
        pending_.clear();
    }
    bool fail(const QString& why) {
        if (error_.isEmpty()) error_ = why.isEmpty() ? QStringLiteral("临时文件无法写入") : why;
        return false;
    }

    std::vector<PointRecord> memory_;
    std::unique_ptr<QTemporaryFile> file_;
    QByteArray pending_;
    std::size_t count_ = 0;
    PointRecord first_;
    PointRecord last_;
    bool crossing_ = false;
    QString error_;
};

namespace {

using Points = TrackExportWriter::Points;

QString metres(double value) { return QString::number(value, 'f', 2); }

std::optional<AntimeridianCrossing> crossingOf(const PointRecord& from, const PointRecord& to) {
    return antimeridianCrossing(from.latitude, from.longitude, to.latitude, to.longitude);
}

QString isoTime(const QDateTime& utcTime) { return utcTime.toUTC().toString(Qt::ISODate); }

QString isoTime(const PointRecord& point) {
    if (!point.timed) return {};
    return QDateTime::fromMSecsSinceEpoch(point.utcMs, Qt::UTC).toString(Qt::ISODate);
}

// XML 1.0 has no place for most control characters, which a typed note may hold.
QString xmlText(const QString& text) {
    QString clean;
    clean.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar character = text[i];
        if (character.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            clean += character;
            clean += text[++i];
            continue;
        }
        if (character.isSurrogate()) continue;
        const char16_t code = character.unicode();
        if (code < 0x20 && code != u'\t' && code != u'\n' && code != u'\r') continue;
        if (code == 0xFFFE || code == 0xFFFF) continue;
        clean += character;
    }
    return clean;
}

QString markName(const Mark& mark, size_t index) {
    if (!mark.station.isEmpty()) return mark.station;
    return QStringLiteral("标记 %1").arg(index + 1);
}

// What a mark carries besides its place, for readers that show one text.
QString markDescription(const Mark& mark) {
    QStringList parts;
    if (!mark.station.isEmpty()) parts << QStringLiteral("测站编号：%1").arg(mark.station);
    if (mark.depth) parts << QStringLiteral("水深：%1 m").arg(metres(*mark.depth));
    if (mark.speed) parts << QStringLiteral("运动速度：%1 m/s").arg(QString::number(*mark.speed, 'f', 3));
    if (!mark.note.isEmpty()) parts << QStringLiteral("备注：%1").arg(mark.note);
    return parts.join(QStringLiteral("；"));
}

void writeTextElement(QXmlStreamWriter& xml, const QString& name, const QString& text) {
    xml.writeTextElement(name, xmlText(text));
}

// What the document needs to know of the track before its points.
struct Outline {
    QString name;
    bool depths = true;
    std::size_t count = 0;
    bool crossing = false;  // somewhere over ±180°
    PointRecord first;
    PointRecord last;
};

bool gpx(QIODevice& out, const Outline& track, Points& points, const std::vector<Mark>& marks) {
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartDocument();
    xml.writeDefaultNamespace(kGpxNamespace);
    xml.writeNamespace(kGarminWaypointNamespace, QStringLiteral("gpxx"));
    xml.writeNamespace(kGarminTrackPointNamespace, QStringLiteral("gpxtpx"));
    xml.writeStartElement(kGpxNamespace, QStringLiteral("gpx"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.1"));
    xml.writeAttribute(QStringLiteral("creator"), QStringLiteral("Norvik"));

    xml.writeStartElement(QStringLiteral("metadata"));
    writeTextElement(xml, QStringLiteral("name"), track.name);
    if (track.count > 0) writeTextElement(xml, QStringLiteral("time"), isoTime(track.first));
    xml.writeEndElement();

    for (size_t index = 0; index < marks.size(); ++index) {
        const Mark& mark = marks[index];
        xml.writeStartElement(QStringLiteral("wpt"));
        xml.writeAttribute(QStringLiteral("lat"), coordinateText(mark.latitude));
        xml.writeAttribute(QStringLiteral("lon"), coordinateText(mark.longitude));
        writeTextElement(xml, QStringLiteral("time"), isoTime(mark.utcTime));
        writeTextElement(xml, QStringLiteral("name"), markName(mark, index));
        if (!mark.note.isEmpty()) writeTextElement(xml, QStringLiteral("cmt"), mark.note);
        const QString description = markDescription(mark);
        if (!description.isEmpty()) writeTextElement(xml, QStringLiteral("desc"), description);
        if (mark.depth) {
            xml.writeStartElement(QStringLiteral("extensions"));
            xml.writeStartElement(kGarminWaypointNamespace, QStringLiteral("WaypointExtension"));
            xml.writeTextElement(kGarminWaypointNamespace, QStringLiteral("Depth"), metres(*mark.depth));
            xml.writeEndElement();
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }

    bool read = true;
    if (track.count > 0) {
        xml.writeStartElement(QStringLiteral("trk"));
        writeTextElement(xml, QStringLiteral("name"), track.name);
        xml.writeStartElement(QStringLiteral("trkseg"));
        std::optional<PointRecord> previous;
        read = points.forEach([&](const PointRecord& point) {
            // Over ±180° the track goes on in a segment of its own, so no
            // reader draws it back across the whole map; no point is made up.
            if (previous && crossingOf(*previous, point)) {
                xml.writeEndElement();
                xml.writeStartElement(QStringLiteral("trkseg"));
            }
            xml.writeStartElement(QStringLiteral("trkpt"));
            xml.writeAttribute(QStringLiteral("lat"), coordinateText(point.latitude));
            xml.writeAttribute(QStringLiteral("lon"), coordinateText(point.longitude));
            xml.writeTextElement(QStringLiteral("time"), isoTime(point));
            if (track.depths && point.hasDepth) {
                xml.writeStartElement(QStringLiteral("extensions"));
                xml.writeStartElement(kGarminTrackPointNamespace, QStringLiteral("TrackPointExtension"));
                xml.writeTextElement(kGarminTrackPointNamespace, QStringLiteral("depth"), metres(point.depth));
                xml.writeEndElement();
                xml.writeEndElement();
            }
            xml.writeEndElement();
            previous = point;
        });
        xml.writeEndElement();
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return read && !xml.hasError();
}

QString kmlCoordinates(double latitude, double longitude) {
    return coordinateText(longitude) + u',' + coordinateText(latitude);
}

void writeKmlData(QXmlStreamWriter& xml, const QString& name, const QString& value) {
    xml.writeStartElement(QStringLiteral("Data"));
    xml.writeAttribute(QStringLiteral("name"), name);
    writeTextElement(xml, QStringLiteral("value"), value);
    xml.writeEndElement();
}

bool kml(QIODevice& out, const Outline& track, Points& points, const std::vector<Mark>& marks) {
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartDocument();
    xml.writeDefaultNamespace(kKmlNamespace);
    xml.writeStartElement(kKmlNamespace, QStringLiteral("kml"));
    xml.writeStartElement(QStringLiteral("Document"));
    writeTextElement(xml, QStringLiteral("name"), track.name);

    bool read = true;
    if (track.count > 0) {
        xml.writeStartElement(QStringLiteral("Placemark"));
        writeTextElement(xml, QStringLiteral("name"), track.name);
        xml.writeStartElement(QStringLiteral("TimeSpan"));
        xml.writeTextElement(QStringLiteral("begin"), isoTime(track.first));
        xml.writeTextElement(QStringLiteral("end"), isoTime(track.last));
        xml.writeEndElement();
        if (track.count == 1) {
            xml.writeStartElement(QStringLiteral("Point"));
            xml.writeTextElement(QStringLiteral("coordinates"),
                                 kmlCoordinates(track.first.latitude, track.first.longitude));
        } else {
            // Cut at ±180° into lines that end and begin on the meridian.
            const bool multi = track.crossing;
            if (multi) xml.writeStartElement(QStringLiteral("MultiGeometry"));
            QString coordinates;
            auto startLine = [&] {
                xml.writeStartElement(QStringLiteral("LineString"));
                xml.writeTextElement(QStringLiteral("tessellate"), QStringLiteral("1"));
                xml.writeStartElement(QStringLiteral("coordinates"));
            };
            auto endLine = [&] {
                xml.writeCharacters(coordinates);
                coordinates.clear();
                xml.writeEndElement();
                if (multi) xml.writeEndElement();
            };
            startLine();
            std::optional<PointRecord> previous;
            read = points.forEach([&](const PointRecord& point) {
                if (previous) {
                    if (const auto crossing = crossingOf(*previous, point)) {
                        coordinates += u' ' + kmlCoordinates(crossing->latitude, crossing->leavingLongitude);
                        endLine();
                        startLine();
                        coordinates += kmlCoordinates(crossing->latitude, crossing->enteringLongitude);
                    }
                    coordinates += u' ';
                }
                coordinates += kmlCoordinates(point.latitude, point.longitude);
                if (coordinates.size() >= kPieceBytes) {
                    xml.writeCharacters(coordinates);
                    coordinates.clear();
                }
                previous = point;
            });
            endLine();
        }
        xml.writeEndElement();
        xml.writeEndElement();
    }

    for (size_t index = 0; index < marks.size(); ++index) {
        const Mark& mark = marks[index];
        xml.writeStartElement(QStringLiteral("Placemark"));
        writeTextElement(xml, QStringLiteral("name"), markName(mark, index));
        const QString description = markDescription(mark);
        if (!description.isEmpty()) writeTextElement(xml, QStringLiteral("description"), description);
        xml.writeStartElement(QStringLiteral("TimeStamp"));
        xml.writeTextElement(QStringLiteral("when"), isoTime(mark.utcTime));
        xml.writeEndElement();
        xml.writeStartElement(QStringLiteral("ExtendedData"));
        if (mark.depth) writeKmlData(xml, QStringLiteral("水深(米)"), metres(*mark.depth));
        if (mark.speed) writeKmlData(xml, QStringLiteral("运动速度(米/秒)"), QString::number(*mark.speed, 'f', 3));
        if (!mark.station.isEmpty()) writeKmlData(xml, QStringLiteral("测站编号"), mark.station);
        if (!mark.note.isEmpty()) writeKmlData(xml, QStringLiteral("备注"), mark.note);
        xml.writeEndElement();
        xml.writeStartElement(QStringLiteral("Point"));
        xml.writeTextElement(QStringLiteral("coordinates"), kmlCoordinates(mark.latitude, mark.longitude));
        xml.writeEndElement();
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return read && !xml.hasError();
}

// GeoJSON is written by hand as Qt's compact JSON writes it (keys in
// order, numbers at their shortest), since a track's arrays would not fit
// in memory as one QJsonDocument; the marks are few and go through Qt.
QJsonArray position(double latitude, double longitude) { return QJsonArray{longitude, latitude}; }

QJsonValue optionalNumber(const std::optional<double>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonObject feature(const QJsonObject& geometry, const QJsonObject& properties) {
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("Feature")},
                       {QStringLiteral("geometry"), geometry},
                       {QStringLiteral("properties"), properties}};
}

void appendNumber(QByteArray& json, double value) {
    if (!std::isfinite(value)) {
        json += "null";
    } else if (value == std::floor(value) && std::fabs(value) < 9007199254740992.0) {
        json += QByteArray::number(qint64(value));  // Qt keeps a whole number as an integer
    } else {
        json += QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
    }
}

void appendPosition(QByteArray& json, double latitude, double longitude) {
    json += '[';
    appendNumber(json, longitude);
    json += ',';
    appendNumber(json, latitude);
    json += ']';
}

QByteArray jsonString(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

enum class Column { Coordinates, Times, Depths };

// One of the track's arrays, cut into parts at ±180° when it crosses: the
// meridian's points timed between their neighbours and without a depth.
bool writeColumn(QIODevice& out, const Outline& track, Points& points, Column column) {
    QByteArray json = track.crossing ? "[[" : "[";
    bool first = true;
    auto separate = [&] {
        if (!first) json += ',';
        first = false;
    };
    std::optional<PointRecord> previous;
    bool written = true;
    const bool read = points.forEach([&](const PointRecord& point) {
        if (previous) {
            if (const auto crossing = crossingOf(*previous, point)) {
                QByteArray when;
                if (column == Column::Times) {
                    QDateTime at;
                    if (previous->timed) {
                        const qint64 span = point.timed ? point.utcMs - previous->utcMs : 0;
                        at = QDateTime::fromMSecsSinceEpoch(previous->utcMs + qRound64(crossing->fraction * double(span)),
                                                            Qt::UTC);
                    }
                    when = '"' + isoTime(at).toUtf8() + '"';
                }
                for (const double longitude : {crossing->leavingLongitude, crossing->enteringLongitude}) {
                    separate();
                    if (column == Column::Coordinates) appendPosition(json, crossing->latitude, longitude);
                    if (column == Column::Times) json += when;
                    if (column == Column::Depths) json += "null";
                    if (longitude == crossing->leavingLongitude) {
                        json += "],[";
                        first = true;
                    }
                }
            }
        }
        separate();
        switch (column) {
            case Column::Coordinates: appendPosition(json, point.latitude, point.longitude); break;
            case Column::Times: json += '"' + isoTime(point).toUtf8() + '"'; break;
            case Column::Depths:
                if (track.depths && point.hasDepth) {
                    appendNumber(json, point.depth);
                } else {
                    json += "null";
                }
                break;
        }
        previous = point;
        if (json.size() >= kPieceBytes) {
            written = written && out.write(json) == json.size();
            json.clear();
        }
    });
    json += track.crossing ? "]]" : "]";
    return read && written && out.write(json) == json.size();
}

bool geoJson(QIODevice& out, const Outline& track, Points& points, const std::vector<Mark>& marks) {
    bool ok = out.write("{\"features\":[") > 0;
    if (track.count > 0) {
        QByteArray head = "{\"geometry\":{\"coordinates\":";
        if (track.count == 1) {
            appendPosition(head, track.first.latitude, track.first.longitude);
            ok = ok && out.write(head) == head.size();
        } else {
            ok = ok && out.write(head) == head.size() && writeColumn(out, track, points, Column::Coordinates);
        }
        const char* type = track.count == 1 ? "Point" : track.crossing ? "MultiLineString" : "LineString";
        const QByteArray properties =
            QByteArray(",\"type\":\"") + type + "\"},\"properties\":{\"coordTimes\":";
        ok = ok && out.write(properties) == properties.size() && writeColumn(out, track, points, Column::Times) &&
             out.write(",\"depths\":") > 0 && writeColumn(out, track, points, Column::Depths);
        const QByteArray tail = ",\"end\":" + jsonString(isoTime(track.last)) + ",\"kind\":\"track\",\"name\":" +
                                jsonString(track.name) + ",\"start\":" + jsonString(isoTime(track.first)) +
                                "},\"type\":\"Feature\"}";
        ok = ok && out.write(tail) == tail.size();
    }
    for (size_t index = 0; index < marks.size(); ++index) {
        const Mark& mark = marks[index];
        const QJsonObject geometry{{QStringLiteral("type"), QStringLiteral("Point")},
                                   {QStringLiteral("coordinates"), position(mark.latitude, mark.longitude)}};
        QByteArray json = QJsonDocument(feature(geometry, {{QStringLiteral("kind"), QStringLiteral("mark")},
                                                           {QStringLiteral("name"), markName(mark, index)},
                                                           {QStringLiteral("time"), isoTime(mark.utcTime)},
                                                           {QStringLiteral("depth"), optionalNumber(mark.depth)},
                                                           {QStringLiteral("speed"), optionalNumber(mark.speed)},
                                                           {QStringLiteral("station"), mark.station},
                                                           {QStringLiteral("note"), mark.note}}))
                              .toJson(QJsonDocument::Compact);
        if (track.count > 0 || index > 0) json.prepend(',');
        ok = ok && out.write(json) == json.size();
    }
    return ok && out.write("],\"type\":\"FeatureCollection\"}\n") > 0;
}

}  // namespace

std::optional<ExportFormat> exportFormatNamed(const QString& name) {
    for (ExportFormat format : {ExportFormat::Gpx, ExportFormat::Kml, ExportFormat::GeoJson}) {
        if (name == exportFormatName(format)) return format;
    }
    return std::nullopt;
}

QString exportFormatName(ExportFormat format) {
    switch (format) {
        case ExportFormat::Gpx: return QStringLiteral("gpx");
        case ExportFormat::Kml: return QStringLiteral("kml");
        case ExportFormat::GeoJson: return QStringLiteral("geojson");
    }
    return {};
}

QString exportFileSuffix(ExportFormat format) { return u'.' + exportFormatName(format); }

TrackExportWriter::TrackExportWriter(ExportFormat format, QString name, bool depths, Spill spill)
    : format_(format), name_(std::move(name)), depths_(depths), points_(std::make_unique<Points>(spill)) {}

TrackExportWriter::~TrackExportWriter() = default;

void TrackExportWriter::add(const Fix& fix) {
    if (!fix.positioned) return;
    PointRecord point;
    point.latitude = fix.latitude;
    point.longitude = fix.longitude;
    point.timed = fix.utcTime.isValid();
    if (point.timed) point.utcMs = fix.utcTime.toMSecsSinceEpoch();
    point.hasDepth = fix.depth.has_value();
    if (fix.depth) point.depth = *fix.depth;
    points_->append(point);
    if (!earliest_ || fix.utcTime < *earliest_) earliest_ = fix.utcTime;
    if (!latest_ || !(fix.utcTime < *latest_)) latest_ = fix.utcTime;
}

std::vector<Mark> TrackExportWriter::marksAlong(const std::vector<Mark>& marks) const {
    if (!earliest_) return {};
    std::vector<Mark> along;
    for (const Mark& mark : marks) {
        if (mark.utcTime >= *earliest_ && mark.utcTime <= *latest_) along.push_back(mark);
    }
    std::stable_sort(along.begin(), along.end(), [](const Mark& a, const Mark& b) { return a.utcTime < b.utcTime; });
    return along;
}

FileOutcome TrackExportWriter::write(QIODevice& out, const std::vector<Mark>& marks) {
    const Outline track{name_, depths_, points_->size(), points_->crossing(), points_->first(), points_->last()};
    bool written = false;
    switch (format_) {
        case ExportFormat::Gpx: written = gpx(out, track, *points_, marks); break;
        case ExportFormat::Kml: written = kml(out, track, *points_, marks); break;
        case ExportFormat::GeoJson: written = geoJson(out, track, *points_, marks); break;
    }
    if (!points_->error().isEmpty()) return FileOutcome::failure(points_->error());
    if (!written) return FileOutcome::failure(out.errorString());
    return FileOutcome::success();
}

std::vector<Mark> marksAlong(const Track& track, const std::vector<Mark>& marks) {
    TrackExportWriter extent(ExportFormat::Gpx, {}, false, TrackExportWriter::Spill::Memory);
    for (const Fix& fix : track) extent.add(fix);
    return extent.marksAlong(marks);
}

QByteArray exportTrack(const ExportedTrack& track, ExportFormat format) {
    TrackExportWriter writer(format, track.name, track.depths, TrackExportWriter::Spill::Memory);
    for (const Fix& fix : track.track) writer.add(fix);
    QByteArray document;
    QBuffer buffer(&document);
    buffer.open(QIODevice::WriteOnly);
    writer.write(buffer, track.marks);
    return document;
}

QString logExportName(const QString& logPath) { return QFileInfo(logPath).completeBaseName(); }

LogExportReading readLogForExport(const QString& logPath, const Settings& settings, TrackExportWriter& writer) {
    LogExportReading result;
    PositionLogReading reading = readPositionLog(logPath, settings, [&writer](Fix&& fix) { writer.add(fix); });
    result.outcome = reading.outcome;
    if (!result.outcome) return result;
    result.skipped = std::move(reading.skipped);
    const QString marksPath = QFileInfo(logPath).absolutePath() + u'/' + kMarksFileName;
    const MarksContents marks = readMarks(marksPath);
    if (!marks.outcome) {
        result.warnings << QStringLiteral("无法读取标记文件 %1：%2，导出不含标记").arg(marksPath, marks.outcome.error);
    } else if (!marks.skipped.empty()) {
        result.warnings << QStringLiteral("标记文件 %1 跳过了 %2 行无法读取的数据").arg(marksPath).arg(marks.skipped.size());
    }
    result.marks = writer.marksAlong(marks.marks);
    return result;
}

LogExport exportLog(const QString& logPath, ExportFormat format, const Settings& settings) {
    LogExport result;
    TrackExportWriter writer(format, logExportName(logPath), true, TrackExportWriter::Spill::Memory);
    LogExportReading reading = readLogForExport(logPath, settings, writer);
    result.outcome = reading.outcome;
    if (!result.outcome) return result;
    result.skipped = std::move(reading.skipped);
    result.warnings = std::move(reading.warnings);
    QBuffer buffer(&result.document);
    buffer.open(QIODevice::WriteOnly);
    writer.write(buffer, reading.marks);
    return result;
}

FileOutcome saveExport(const QString& path, const QByteArray& document) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(document) != document.size() || !file.commit()) {
        return FileOutcome::failure(file.errorString());
    }
    return FileOutcome::success();
}

}  // namespace norvik
