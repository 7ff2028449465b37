#include "record/track_export.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QXmlStreamWriter>

#include <algorithm>

#include "record/antimeridian.h"

namespace norvik {

namespace {

const QString kGpxNamespace = QStringLiteral("http://www.topografix.com/GPX/1/1");
const QString kGarminWaypointNamespace = QStringLiteral("http://www.garmin.com/xmlschemas/GpxExtensions/v3");
const QString kGarminTrackPointNamespace = QStringLiteral("http://www.garmin.com/xmlschemas/TrackPointExtension/v1");
const QString kKmlNamespace = QStringLiteral("http://www.opengis.net/kml/2.2");

QString metres(double value) { return QString::number(value, 'f', 2); }

std::optional<AntimeridianCrossing> crossingOf(const Fix& from, const Fix& to) {
    return antimeridianCrossing(from.latitude, from.longitude, to.latitude, to.longitude);
}

bool crossesAntimeridian(const Fix& from, const Fix& to) { return crossingOf(from, to).has_value(); }

QString isoTime(const QDateTime& utcTime) { return utcTime.toUTC().toString(Qt::ISODate); }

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

// The fixes an export writes: those with a position.
std::vector<const Fix*> exportedFixes(const Track& track) {
    std::vector<const Fix*> fixes;
    fixes.reserve(track.size());
    for (const Fix& fix : track) {
        if (fix.positioned) fixes.push_back(&fix);
    }
    return fixes;
}

QByteArray gpx(const ExportedTrack& track, const std::vector<const Fix*>& points) {
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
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
    if (!points.empty()) writeTextElement(xml, QStringLiteral("time"), isoTime(points.front()->utcTime));
    xml.writeEndElement();

    for (size_t index = 0; index < track.marks.size(); ++index) {
        const Mark& mark = track.marks[index];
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

    if (!points.empty()) {
        xml.writeStartElement(QStringLiteral("trk"));
        writeTextElement(xml, QStringLiteral("name"), track.name);
        xml.writeStartElement(QStringLiteral("trkseg"));
        for (size_t index = 0; index < points.size(); ++index) {
            const Fix* point = points[index];
            // Over ±180° the track goes on in a segment of its own, so no
            // reader draws it back across the whole map; no point is made up.
            if (index > 0 && crossesAntimeridian(*points[index - 1], *point)) {
                xml.writeEndElement();
                xml.writeStartElement(QStringLiteral("trkseg"));
            }
            xml.writeStartElement(QStringLiteral("trkpt"));
            xml.writeAttribute(QStringLiteral("lat"), coordinateText(point->latitude));
            xml.writeAttribute(QStringLiteral("lon"), coordinateText(point->longitude));
            xml.writeTextElement(QStringLiteral("time"), isoTime(point->utcTime));
            if (track.depths && point->depth) {
                xml.writeStartElement(QStringLiteral("extensions"));
                xml.writeStartElement(kGarminTrackPointNamespace, QStringLiteral("TrackPointExtension"));
                xml.writeTextElement(kGarminTrackPointNamespace, QStringLiteral("depth"), metres(*point->depth));
                xml.writeEndElement();
                xml.writeEndElement();
            }
            xml.writeEndElement();
        }
        xml.writeEndElement();
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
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

QByteArray kml(const ExportedTrack& track, const std::vector<const Fix*>& points) {
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartDocument();
    xml.writeDefaultNamespace(kKmlNamespace);
    xml.writeStartElement(kKmlNamespace, QStringLiteral("kml"));
    xml.writeStartElement(QStringLiteral("Document"));
    writeTextElement(xml, QStringLiteral("name"), track.name);

    if (!points.empty()) {
        xml.writeStartElement(QStringLiteral("Placemark"));
        writeTextElement(xml, QStringLiteral("name"), track.name);
        xml.writeStartElement(QStringLiteral("TimeSpan"));
        xml.writeTextElement(QStringLiteral("begin"), isoTime(points.front()->utcTime));
        xml.writeTextElement(QStringLiteral("end"), isoTime(points.back()->utcTime));
        xml.writeEndElement();
        const Fix& first = *points.front();
        if (points.size() == 1) {
            xml.writeStartElement(QStringLiteral("Point"));
            xml.writeTextElement(QStringLiteral("coordinates"), kmlCoordinates(first.latitude, first.longitude));
        } else {
            // Cut at ±180° into lines that end and begin on the meridian.
            QStringList lines{QString()};
            lines.back().reserve(static_cast<qsizetype>(points.size()) * 24);
            for (size_t index = 0; index < points.size(); ++index) {
                const Fix& point = *points[index];
                if (index > 0) {
                    if (const auto crossing = crossingOf(*points[index - 1], point)) {
                        lines.back() += u' ' + kmlCoordinates(crossing->latitude, crossing->leavingLongitude);
                        lines.append(kmlCoordinates(crossing->latitude, crossing->enteringLongitude));
                    }
                }
                if (!lines.back().isEmpty()) lines.back() += u' ';
                lines.back() += kmlCoordinates(point.latitude, point.longitude);
            }
            if (lines.size() > 1) xml.writeStartElement(QStringLiteral("MultiGeometry"));
            for (const QString& line : lines) {
                xml.writeStartElement(QStringLiteral("LineString"));
                xml.writeTextElement(QStringLiteral("tessellate"), QStringLiteral("1"));
                xml.writeTextElement(QStringLiteral("coordinates"), line);
                if (lines.size() > 1) xml.writeEndElement();
            }
        }
        xml.writeEndElement();
        xml.writeEndElement();
    }

    for (size_t index = 0; index < track.marks.size(); ++index) {
        const Mark& mark = track.marks[index];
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
    return bytes;
}

QJsonArray position(double latitude, double longitude) { return QJsonArray{longitude, latitude}; }

QJsonValue optionalNumber(const std::optional<double>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonObject feature(const QJsonObject& geometry, const QJsonObject& properties) {
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("Feature")},
                       {QStringLiteral("geometry"), geometry},
                       {QStringLiteral("properties"), properties}};
}

QByteArray geoJson(const ExportedTrack& track, const std::vector<const Fix*>& points) {
    QJsonArray features;
    if (!points.empty()) {
        // A line over ±180° is cut there into a MultiLineString whose parts
        // end and begin on the meridian (RFC 7946, 3.1.9); the times and
        // depths follow the same parts, the meridian's points timed between
        // their neighbours and without a depth.
        QJsonArray coordinates, times, depths;
        QJsonArray coordinateParts, timeParts, depthParts;
        for (size_t index = 0; index < points.size(); ++index) {
            const Fix& point = *points[index];
            if (index > 0) {
                const Fix& previous = *points[index - 1];
                if (const auto crossing = crossingOf(previous, point)) {
                    const QString when = isoTime(previous.utcTime.addMSecs(
                        qRound64(crossing->fraction * double(previous.utcTime.msecsTo(point.utcTime)))));
                    coordinates.append(position(crossing->latitude, crossing->leavingLongitude));
                    times.append(when);
                    depths.append(QJsonValue(QJsonValue::Null));
                    coordinateParts.append(std::exchange(coordinates, {}));
                    timeParts.append(std::exchange(times, {}));
                    depthParts.append(std::exchange(depths, {}));
                    coordinates.append(position(crossing->latitude, crossing->enteringLongitude));
                    times.append(when);
                    depths.append(QJsonValue(QJsonValue::Null));
                }
            }
            coordinates.append(position(point.latitude, point.longitude));
            times.append(isoTime(point.utcTime));
            depths.append(optionalNumber(track.depths ? point.depth : std::nullopt));
        }
        const QString start = isoTime(points.front()->utcTime);
        const QString end = isoTime(points.back()->utcTime);
        QJsonObject geometry;
        if (points.size() == 1) {
            geometry = {{QStringLiteral("type"), QStringLiteral("Point")},
                        {QStringLiteral("coordinates"), coordinates.first()}};
        } else if (coordinateParts.isEmpty()) {
            geometry = {{QStringLiteral("type"), QStringLiteral("LineString")},
                        {QStringLiteral("coordinates"), coordinates}};
        } else {
            coordinateParts.append(coordinates);
            timeParts.append(times);
            depthParts.append(depths);
            geometry = {{QStringLiteral("type"), QStringLiteral("MultiLineString")},
                        {QStringLiteral("coordinates"), coordinateParts}};
            times = timeParts;
            depths = depthParts;
        }
        features.append(feature(geometry, {{QStringLiteral("kind"), QStringLiteral("track")},
                                           {QStringLiteral("name"), track.name},
                                           {QStringLiteral("start"), start},
                                           {QStringLiteral("end"), end},
                                           {QStringLiteral("coordTimes"), times},
                                           {QStringLiteral("depths"), depths}}));
    }
    for (size_t index = 0; index < track.marks.size(); ++index) {
        const Mark& mark = track.marks[index];
        const QJsonObject geometry{{QStringLiteral("type"), QStringLiteral("Point")},
                                   {QStringLiteral("coordinates"), position(mark.latitude, mark.longitude)}};
        features.append(feature(geometry, {{QStringLiteral("kind"), QStringLiteral("mark")},
                                           {QStringLiteral("name"), markName(mark, index)},
                                           {QStringLiteral("time"), isoTime(mark.utcTime)},
                                           {QStringLiteral("depth"), optionalNumber(mark.depth)},
                                           {QStringLiteral("speed"), optionalNumber(mark.speed)},
                                           {QStringLiteral("station"), mark.station},
                                           {QStringLiteral("note"), mark.note}}));
    }
    const QJsonObject collection{{QStringLiteral("type"), QStringLiteral("FeatureCollection")},
                                 {QStringLiteral("features"), features}};
    return QJsonDocument(collection).toJson(QJsonDocument::Compact) + '\n';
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

std::vector<Mark> marksAlong(const Track& track, const std::vector<Mark>& marks) {
    const std::vector<const Fix*> points = exportedFixes(track);
    if (points.empty()) return {};
    const auto [first, last] = std::minmax_element(
        points.begin(), points.end(), [](const Fix* a, const Fix* b) { return a->utcTime < b->utcTime; });
    std::vector<Mark> along;
    for (const Mark& mark : marks) {
        if (mark.utcTime >= (*first)->utcTime && mark.utcTime <= (*last)->utcTime) along.push_back(mark);
    }
    std::stable_sort(along.begin(), along.end(),
                     [](const Mark& a, const Mark& b) { return a.utcTime < b.utcTime; });
    return along;
}

QByteArray exportTrack(const ExportedTrack& track, ExportFormat format) {
    const std::vector<const Fix*> points = exportedFixes(track.track);
    switch (format) {
        case ExportFormat::Gpx: return gpx(track, points);
        case ExportFormat::Kml: return kml(track, points);
        case ExportFormat::GeoJson: return geoJson(track, points);
    }
    return {};
}

LogExport exportLog(const QString& logPath, ExportFormat format, const Settings& settings) {
    LogExport result;
    PositionLogContents contents = readPositionLog(logPath, settings);
    result.outcome = contents.outcome;
    if (!result.outcome) return result;
    result.skipped = std::move(contents.skipped);

    ExportedTrack track;
    track.name = QFileInfo(logPath).completeBaseName();
    track.track = std::move(contents.track);
    const QString marksPath = QFileInfo(logPath).absolutePath() + u'/' + kMarksFileName;
    const MarksContents marks = readMarks(marksPath);
    if (!marks.outcome) {
        result.warnings << QStringLiteral("无法读取标记文件 %1：%2，导出不含标记").arg(marksPath, marks.outcome.error);
    } else if (!marks.skipped.empty()) {
        result.warnings << QStringLiteral("标记文件 %1 跳过了 %2 行无法读取的数据").arg(marksPath).arg(marks.skipped.size());
    }
    track.marks = marksAlong(track.track, marks.marks);
    result.document = exportTrack(track, format);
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
