#include "map/replay_log.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "measure/geo_distance.h"

namespace norvik {

namespace {

bool southOrWest(const QString& letter) {
    const QString trimmed = letter.trimmed();
    return trimmed.compare(u"S", Qt::CaseInsensitive) == 0 || trimmed.compare(u"W", Qt::CaseInsensitive) == 0;
}

void appendJsonString(QString& out, const QString& text) {
    out += u'"';
    for (const QChar c : text) {
        if (c == u'"' || c == u'\\') {
            out += u'\\';
            out += c;
        } else if (c.unicode() < 0x20) {
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    out += u'"';
}

std::optional<double> signedDegrees(const QString& text, const QString& letter) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return southOrWest(letter) ? -std::abs(value) : value;
}

}  // namespace

bool replayPosition(const QString& line, QString& longitude, QString& latitude) {
    qsizetype commas[4];
    int found = 0;
    for (qsizetype from = 0; found < 4; ++found) {
        const qsizetype comma = line.indexOf(u',', from);
        if (comma < 0) break;
        commas[found] = comma;
        from = comma + 1;
    }
    if (found < 3) return false;
    const qsizetype longitudeEnd = found == 4 ? commas[3] : line.size();
    latitude = line.sliced(commas[0] + 1, commas[1] - commas[0] - 1);
    longitude = line.sliced(commas[2] + 1, longitudeEnd - commas[2] - 1);
    return true;
}

ReplayLog parseReplayLog(const QString& text, const Settings& settings) {
    ReplayLog log;
    log.exists = true;
    const QStringList lines = splitLines(text);
    log.lineCount = lines.size();
    log.contents = parsePositionLog(text, settings);
    std::unordered_map<int, const PositionLogRecord*> records;
    for (const PositionLogRecord& record : log.contents.records) records.emplace(record.line, &record);

    log.points.reserve(lines.size());
    std::optional<double> previousLatitude;
    std::optional<double> previousLongitude;
    for (qsizetype index = 1; index < lines.size(); ++index) {
        ReplayPoint point;
        if (!replayPosition(lines[index], point.longitude, point.latitude)) continue;
        point.line = static_cast<int>(index + 1);
        const QStringList fields = lines[index].split(u',');
        // Letters only where they mean a sign; another layout keeps its texts.
        if (fields.size() > 4 && southOrWest(fields[4])) point.longitudeHemisphere = fields[4].trimmed();
        if (southOrWest(fields[2])) point.latitudeHemisphere = fields[2].trimmed();
        const std::optional<double> latitude = signedDegrees(point.latitude, point.latitudeHemisphere);
        const std::optional<double> longitude = signedDegrees(point.longitude, point.longitudeHemisphere);
        const double before = log.points.empty() ? 0 : log.points.back().distance;
        const auto record = records.find(point.line);
        if (record != records.end()) {
            const PositionLogRecord& row = *record->second;
            point.utcTime = row.utcTime;
            point.speed = row.speed;
            point.depth = row.depth;
            point.correctedFlow = row.correctedFlow;
            // A track's first fix (interval 0) ends no segment.
            point.distance = before + (log.points.empty() || row.interval == 0 ? 0 : row.distance);
        } else if (latitude && longitude && previousLatitude && previousLongitude) {
            point.distance = before + GetDistance(QString::number(*latitude, 'f', 8), QString::number(*longitude, 'f', 8),
                                                  QString::number(*previousLatitude, 'f', 8),
                                                  QString::number(*previousLongitude, 'f', 8));
        } else {
            point.distance = before;
        }
        if (latitude && longitude) {
            previousLatitude = latitude;
            previousLongitude = longitude;
        }
        log.points.push_back(std::move(point));
    }
    return log;
}

ReplayLog loadReplayLog(const QString& path, const Settings& settings) {
    ReplayLog log;
    if (!QFileInfo::exists(path)) return log;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        log.exists = true;
        log.outcome = FileOutcome::failure(file.errorString());
        return log;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        log.exists = true;
        log.outcome = FileOutcome::failure(file.errorString());
        return log;
    }
    return parseReplayLog(decodeText(bytes), settings);
}

QString replayPointsJson(const std::vector<ReplayPoint>& points, size_t from, size_t count) {
    QString json;
    json.reserve(static_cast<qsizetype>(count * 28 + 2));
    json += u'[';
    const size_t end = std::min(points.size(), from + count);
    for (size_t index = from; index < end; ++index) {
        const ReplayPoint& point = points[index];
        if (index > from) json += u',';
        json += u'[';
        appendJsonString(json, point.longitude);
        json += u',';
        appendJsonString(json, point.latitude);
        if (!point.longitudeHemisphere.isEmpty() || !point.latitudeHemisphere.isEmpty()) {
            json += u',';
            appendJsonString(json, point.longitudeHemisphere);
            json += u',';
            appendJsonString(json, point.latitudeHemisphere);
        }
        json += u']';
    }
    json += u']';
    return json;
}

QString replayDurationText(qint64 seconds) {
    const bool negative = seconds < 0;
    seconds = std::abs(seconds);
    const QString text = QStringLiteral("%1:%2:%3")
                             .arg(seconds / 3600)
                             .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                             .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return negative ? u'-' + text : text;
}

QString replayDistanceText(double metres) {
    if (metres < 10000) return QStringLiteral("%1 米").arg(metres, 0, 'f', 0);
    return QStringLiteral("%1 公里").arg(metres / 1000, 0, 'f', 1);
}

QString replayProgressText(const ReplayLog& log, size_t drawn, const QString& timeFormat) {
    const std::vector<ReplayPoint>& points = log.points;
    if (points.empty()) return {};
    const ReplayPoint& last = points.back();
    const ReplayPoint& here = points[std::clamp<size_t>(drawn, 1, points.size()) - 1];
    auto lastTimed = std::find_if(points.rbegin(), points.rend(), [](const ReplayPoint& point) { return point.utcTime; });
    QStringList parts;
    if (here.utcTime && points.front().utcTime) {
        parts << QStringLiteral("时间 %1").arg(here.utcTime->addSecs(480 * 60).toString(timeFormat));
        parts << QStringLiteral("已回放 %1 / %2")
                     .arg(replayDurationText(points.front().utcTime->secsTo(*here.utcTime)),
                          replayDurationText(points.front().utcTime->secsTo(*lastTimed->utcTime)));
    }
    parts << QStringLiteral("%1 / %2").arg(replayDistanceText(here.distance), replayDistanceText(last.distance));
    return parts.join(QStringLiteral(" · "));
}

}  // namespace norvik
