#include "record/position_log_reader.h"

#include <QFile>
#include <QStringList>

#include "measure/number_text.h"
#include "record/measurement_log.h"

namespace norvik {

namespace {

constexpr int kFieldCount = 11;
constexpr int kLoggedTimeShiftSeconds = 480 * 60;

enum Field {
    kTime,
    kLatitude,
    kLatitudeHemisphere,
    kLongitude,
    kLongitudeHemisphere,
    kDistance,
    kInterval,
    kValid,
    kDepth,
    kSpeed,
    kCorrectedFlow
};

// The time column holds the short date, a space and the long time, or the
// date alone at midnight. The date format may itself hold spaces, so the text
// is cut after as many spaces as the date format has.
std::optional<QDateTime> loggedTime(const QString& text, const Settings& settings) {
    const qsizetype dateSpaces = settings.shortDateFormat.count(u' ');
    qsizetype cut = -1;
    for (qsizetype seen = 0; seen <= dateSpaces; ++seen) {
        cut = text.indexOf(u' ', cut + 1);
        if (cut < 0) break;
    }
    const QString dateText = cut < 0 ? text : text.left(cut);
    const QDate date = QDate::fromString(dateText, settings.shortDateFormat);
    if (!date.isValid()) return std::nullopt;
    QTime time(0, 0);
    if (cut >= 0) {
        time = QTime::fromString(text.mid(cut + 1), settings.longTimeFormat);
        if (!time.isValid()) return std::nullopt;
    }
    return QDateTime(date, time, Qt::UTC);
}

// +1 or -1 for the hemisphere letter as the device sent it.
std::optional<double> hemisphereSign(const QString& letter, QChar positive, QChar negative) {
    if (letter.size() != 1) return std::nullopt;
    const QChar upper = letter[0].toUpper();
    if (upper == positive) return 1.0;
    if (upper == negative) return -1.0;
    return std::nullopt;
}

// "3.45 m" as the strongest target is shown; empty before the first reading.
std::optional<double> depthMetres(const QString& text, bool& readable) {
    readable = true;
    if (text.isEmpty()) return std::nullopt;
    QString number = text;
    if (number.endsWith(QStringLiteral(" m"))) number.chop(2);
    const auto value = decimalNumber(number);
    readable = value.has_value();
    return value;
}

std::optional<double> optionalNumber(const QString& text, bool& readable) {
    readable = true;
    if (text.isEmpty()) return std::nullopt;
    const auto value = decimalNumber(text);
    readable = value.has_value();
    return value;
}

QString fieldProblem(const QString& name, const QString& text) {
    return QStringLiteral("%1无法识别：“%2”").arg(name, text);
}

// Fills `record` from one row, or returns why it cannot be read.
QString readRow(const QString& row, const Settings& settings, PositionLogRecord& record) {
    const QStringList fields = row.split(u',', Qt::KeepEmptyParts);
    if (fields.size() != kFieldCount) {
        return QStringLiteral("有 %1 个字段，应为 %2 个").arg(fields.size()).arg(kFieldCount);
    }
    const auto time = loggedTime(fields[kTime], settings);
    if (!time) return fieldProblem(QStringLiteral("时间"), fields[kTime]);
    record.utcTime = time->addSecs(-kLoggedTimeShiftSeconds);
    record.timeText = fields[kTime];

    const auto latitude = decimalNumber(fields[kLatitude]);
    if (!latitude || *latitude < 0 || *latitude > 90) return fieldProblem(QStringLiteral("纬度"), fields[kLatitude]);
    const auto latitudeSign = hemisphereSign(fields[kLatitudeHemisphere], u'N', u'S');
    if (!latitudeSign) return fieldProblem(QStringLiteral("纬度方向"), fields[kLatitudeHemisphere]);
    const auto longitude = decimalNumber(fields[kLongitude]);
    if (!longitude || *longitude < 0 || *longitude > 180) {
        return fieldProblem(QStringLiteral("经度"), fields[kLongitude]);
    }
    const auto longitudeSign = hemisphereSign(fields[kLongitudeHemisphere], u'E', u'W');
    if (!longitudeSign) return fieldProblem(QStringLiteral("经度方向"), fields[kLongitudeHemisphere]);
    // Adding zero turns a southern or western 0 into a plain 0.
    record.latitude = *latitudeSign * *latitude + 0.0;
    record.longitude = *longitudeSign * *longitude + 0.0;
    record.latitudeText = fields[kLatitude];
    record.latitudeHemisphere = fields[kLatitudeHemisphere];
    record.longitudeText = fields[kLongitude];
    record.longitudeHemisphere = fields[kLongitudeHemisphere];

    const auto distance = decimalNumber(fields[kDistance]);
    if (!distance || *distance < 0) return fieldProblem(QStringLiteral("距离"), fields[kDistance]);
    record.distance = *distance;
    const auto interval = decimalInteger(fields[kInterval]);
    if (!interval || *interval < 0) return fieldProblem(QStringLiteral("时间间隔"), fields[kInterval]);
    record.interval = *interval;

    if (fields[kValid] == QStringLiteral("是")) {
        record.valid = true;
    } else if (fields[kValid] == QStringLiteral("否")) {
        record.valid = false;
    } else {
        return fieldProblem(QStringLiteral("是否有效"), fields[kValid]);
    }

    bool readable = true;
    record.depth = depthMetres(fields[kDepth], readable);
    if (!readable) return fieldProblem(QStringLiteral("水深"), fields[kDepth]);
    record.depthText = fields[kDepth];
    record.speed = optionalNumber(fields[kSpeed], readable);
    if (!readable) return fieldProblem(QStringLiteral("运动速度"), fields[kSpeed]);
    record.correctedFlow = optionalNumber(fields[kCorrectedFlow], readable);
    if (!readable) return fieldProblem(QStringLiteral("校正流速"), fields[kCorrectedFlow]);
    return {};
}

}  // namespace

PositionLogContents parsePositionLog(const QString& text, const Settings& settings) {
    PositionLogContents contents;
    const QStringList lines = splitLines(text);
    if (lines.isEmpty()) {
        contents.outcome = FileOutcome::failure(QStringLiteral("文件是空的，不是位置记录文件"));
        return contents;
    }
    if (lines.first() != kPositionLogHeader) {
        contents.outcome = FileOutcome::failure(QStringLiteral("第 1 行不是位置记录的表头，不是位置记录文件"));
        return contents;
    }
    const bool lastLineEnded = text.endsWith(u'\n') || text.endsWith(u'\r');
    contents.records.reserve(lines.size() - 1);
    for (qsizetype index = 1; index < lines.size(); ++index) {
        const int line = static_cast<int>(index + 1);
        if (lines[index].isEmpty()) {
            contents.skipped.push_back({line, QStringLiteral("空行")});
            continue;
        }
        if (index == lines.size() - 1 && !lastLineEnded) {
            contents.skipped.push_back({line, QStringLiteral("最后一行没有行尾，写入时可能被中断")});
            continue;
        }
        PositionLogRecord record;
        record.line = line;
        const QString problem = readRow(lines[index], settings, record);
        if (problem.isEmpty()) {
            contents.records.push_back(std::move(record));
        } else {
            contents.skipped.push_back({line, problem});
        }
    }
    return contents;
}

PositionLogContents readPositionLog(const QString& path, const Settings& settings) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        PositionLogContents contents;
        contents.outcome = FileOutcome::failure(file.errorString());
        return contents;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        PositionLogContents contents;
        contents.outcome = FileOutcome::failure(file.errorString());
        return contents;
    }
    return parsePositionLog(decodeText(bytes), settings);
}

}  // namespace norvik
