#include "map/replay_log.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

#include "measure/geo_distance.h"
#include "measure/number_text.h"

namespace norvik {

namespace {

bool southOrWest(QStringView letter) {
    const QStringView trimmed = letter.trimmed();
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

std::optional<double> signedDegrees(QStringView text, QStringView letter) {
    const auto value = decimalNumber(text);
    if (!value) return std::nullopt;
    return southOrWest(letter) ? -std::abs(*value) : *value;
}

// Fields 1 to 4 of a line of any layout; false when it has fewer than four.
bool otherLineFix(QStringView line, int lineNumber, Fix& fix) {
    qsizetype commas[5];
    int found = 0;
    for (qsizetype from = 0; found < 5; ++found) {
        const qsizetype comma = line.indexOf(u',', from);
        if (comma < 0) break;
        commas[found] = comma;
        from = comma + 1;
    }
    if (found < 3) return false;
    const auto field = [&](int index) {
        const qsizetype end = index < found ? commas[index] : line.size();
        return line.sliced(commas[index - 1] + 1, end - commas[index - 1] - 1);
    };
    fix.source = FixSource::OtherLine;
    fix.line = lineNumber;
    fix.latitudeText = field(1).toString();
    fix.latitudeHemisphere = hemisphereLetter(field(2));
    fix.longitudeText = field(3).toString();
    if (found >= 4) fix.longitudeHemisphere = hemisphereLetter(field(4));
    const auto latitude = signedDegrees(fix.latitudeText, fix.latitudeHemisphere);
    const auto longitude = signedDegrees(fix.longitudeText, fix.longitudeHemisphere);
    if (latitude && longitude) {
        fix.positioned = true;
        fix.latitude = *latitude;
        fix.longitude = *longitude;
    }
    return true;
}

template <typename Lines>
void readReplay(Lines& lines, const Settings& settings, ReplayLog& log) {
    PositionLogContents& contents = log.contents;
    QStringView line;
    bool ended = false;
    const bool any = lines.next(line, ended);
    contents.outcome = PositionLogReader::header(any ? std::optional(line) : std::nullopt);
    if (!any) return;
    log.lineCount = 1;
    const bool positionLog = contents.outcome.ok;
    PositionLogReader reader(settings);
    // The last fix with a position, which the next line of another layout is measured from.
    std::optional<std::pair<double, double>> previous;
    for (int number = 2; lines.next(line, ended); ++number) {
        ++log.lineCount;
        Fix fix;
        bool read = false;
        if (positionLog) {
            QString problem = reader.read(line, number, ended, fix);
            read = problem.isEmpty();
            if (!read) {
                contents.skipped.push_back({number, std::move(problem)});
                fix = Fix();
            }
        }
        if (!read) {
            if (!otherLineFix(line, number, fix)) continue;
            if (fix.positioned && previous) {
                fix.distance = greatCircleMetres(fix.latitude, fix.longitude, previous->first, previous->second);
            }
        }
        if (fix.positioned) previous = {fix.latitude, fix.longitude};
        contents.track.append(std::move(fix));
    }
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

QString pageHemisphere(const QString& letter) { return southOrWest(letter) ? letter.trimmed() : QString(); }

ReplayLog parseReplayLog(const QString& text, const Settings& settings) {
    ReplayLog log;
    log.exists = true;
    LineCursor lines(text);
    readReplay(lines, settings, log);
    return log;
}

ReplayLog loadReplayLog(const QString& path, const Settings& settings) {
    ReplayLog log;
    if (!QFileInfo::exists(path)) return log;
    log.exists = true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        log.outcome = FileOutcome::failure(file.errorString());
        return log;
    }
    log.contents.track.reserve(expectedFixes(file.size()));
    TextFileLines lines(file);
    readReplay(lines, settings, log);
    if (!lines.outcome()) return {true, lines.outcome(), 0, {}, {}};
    return log;
}

QString replayPointsJson(const Track& track, size_t from, size_t count) {
    QString json;
    json.reserve(static_cast<qsizetype>(count * 28 + 2));
    json += u'[';
    const size_t end = std::min(track.size(), from + count);
    for (size_t index = from; index < end; ++index) {
        const Fix& fix = track[index];
        if (index > from) json += u',';
        json += u'[';
        appendJsonString(json, fix.longitudeText);
        json += u',';
        appendJsonString(json, fix.latitudeText);
        const QString longitudeHemisphere = pageHemisphere(fix.longitudeHemisphere);
        const QString latitudeHemisphere = pageHemisphere(fix.latitudeHemisphere);
        if (!longitudeHemisphere.isEmpty() || !latitudeHemisphere.isEmpty()) {
            json += u',';
            appendJsonString(json, longitudeHemisphere);
            json += u',';
            appendJsonString(json, latitudeHemisphere);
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
    const Track& track = log.contents.track;
    if (track.empty()) return {};
    const size_t here = std::clamp<size_t>(drawn, 1, track.size()) - 1;
    const Fix& fix = track[here];
    const auto lastTimed =
        std::find_if(track.fixes().rbegin(), track.fixes().rend(), [](const Fix& f) { return f.utcTime.isValid(); });
    QStringList parts;
    if (fix.utcTime.isValid() && track.front().utcTime.isValid()) {
        parts << QStringLiteral("时间 %1").arg(fix.utcTime.addSecs(480 * 60).toString(timeFormat));
        parts << QStringLiteral("已回放 %1 / %2")
                     .arg(replayDurationText(track.front().utcTime.secsTo(fix.utcTime)),
                          replayDurationText(track.front().utcTime.secsTo(lastTimed->utcTime)));
    }
    parts << QStringLiteral("%1 / %2").arg(replayDistanceText(track.distance(here)),
                                          replayDistanceText(track.distance(track.size() - 1)));
    return parts.join(QStringLiteral(" · "));
}

}  // namespace norvik
