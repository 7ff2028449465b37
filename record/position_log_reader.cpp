#include "record/position_log_reader.h"

#include <QFile>
#include <QStringList>

#include <array>
#include <charconv>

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

// Reads texts in one date or time format. Qt's parser costs several
// microseconds a call, which a log of 100,000 rows feels, so formats made only
// of numeric fields and separators are read here directly; any other format
// goes to Qt.
class NumericFormat {
public:
    enum class Unit { Year, Month, Day, Hour, Minute, Second };

    explicit NumericFormat(const QString& format) {
        for (qsizetype i = 0; i < format.size();) {
            const QChar letter = format[i];
            qsizetype run = 1;
            while (i + run < format.size() && format[i + run] == letter) ++run;
            const auto unit = unitOf(letter);
            if (unit) {
                const bool fixedWidth = *unit == Unit::Year ? run == 4 : run == 2;
                if (!fixedWidth && !(run == 1 && *unit != Unit::Year)) {
                    parts_.clear();
                    simple_ = false;
                    return;
                }
                parts_.push_back({*unit, static_cast<int>(run), {}});
            } else if (letter.isLetter() || letter == u'\'') {
                parts_.clear();
                simple_ = false;
                return;
            } else {
                parts_.push_back({std::nullopt, static_cast<int>(run), QString(run, letter)});
            }
            i += run;
        }
    }

    bool simple() const { return simple_; }

    // The numbers of the units the text holds, in the format's order of units;
    // nothing when the text does not follow the format.
    std::optional<std::array<int, 6>> read(QStringView text) const {
        std::array<int, 6> values{0, 1, 1, 0, 0, 0};
        qsizetype at = 0;
        for (const Part& part : parts_) {
            if (!part.unit) {
                if (!text.mid(at).startsWith(part.literal)) return std::nullopt;
                at += part.literal.size();
                continue;
            }
            // One letter takes one or two digits, two letters exactly two, "yyyy" four.
            const qsizetype most = part.width == 1 ? 2 : part.width;
            const qsizetype least = part.width == 1 ? 1 : part.width;
            int value = 0;
            qsizetype digits = 0;
            while (digits < most && at + digits < text.size() && text[at + digits].isDigit() &&
                   text[at + digits].unicode() < 128) {
                value = value * 10 + (text[at + digits].unicode() - u'0');
                ++digits;
            }
            if (digits < least) return std::nullopt;
            values[static_cast<size_t>(*part.unit)] = value;
            at += digits;
        }
        if (at != text.size()) return std::nullopt;
        return values;
    }

private:
    struct Part {
        std::optional<Unit> unit;
        int width = 0;
        QString literal;
    };

    static std::optional<Unit> unitOf(QChar letter) {
        switch (letter.unicode()) {
            case u'y': return Unit::Year;
            case u'M': return Unit::Month;
            case u'd': return Unit::Day;
            case u'H': return Unit::Hour;
            case u'm': return Unit::Minute;
            case u's': return Unit::Second;
            default: return std::nullopt;
        }
    }

    std::vector<Part> parts_;
    bool simple_ = true;
};

// The time column holds the short date, a space and the long time, or the
// date alone at midnight. The date format may itself hold spaces, so the text
// is cut after as many spaces as the date format has.
class LoggedTimeReader {
public:
    explicit LoggedTimeReader(const Settings& settings)
        : settings_(settings),
          dateSpaces_(settings.shortDateFormat.count(u' ')),
          date_(settings.shortDateFormat),
          time_(settings.longTimeFormat) {}

    std::optional<QDateTime> read(const QString& text) {
        qsizetype cut = -1;
        for (qsizetype seen = 0; seen <= dateSpaces_; ++seen) {
            cut = text.indexOf(u' ', cut + 1);
            if (cut < 0) break;
        }
        const QStringView dateText = cut < 0 ? QStringView(text) : QStringView(text).left(cut);
        const QDate date = readDate(dateText);
        if (!date.isValid()) return std::nullopt;
        QTime time(0, 0);
        if (cut >= 0) {
            time = readTime(QStringView(text).mid(cut + 1));
            if (!time.isValid()) return std::nullopt;
        }
        return QDateTime(date, time, Qt::UTC);
    }

private:
    QDate readDate(QStringView text) {
        // Rows of a log share their date, so one reading serves many.
        if (text == lastDateText_) return lastDate_;
        QDate date;
        if (date_.simple()) {
            const auto values = date_.read(text);
            if (values) date = QDate((*values)[0], (*values)[1], (*values)[2]);
        } else {
            date = QDate::fromString(text.toString(), settings_.shortDateFormat);
        }
        lastDateText_ = text.toString();
        lastDate_ = date;
        return date;
    }

    QTime readTime(QStringView text) const {
        if (!time_.simple()) return QTime::fromString(text.toString(), settings_.longTimeFormat);
        const auto values = time_.read(text);
        if (!values) return {};
        return QTime((*values)[3], (*values)[4], (*values)[5]);
    }

    const Settings& settings_;
    qsizetype dateSpaces_;
    NumericFormat date_;
    NumericFormat time_;
    QString lastDateText_;
    QDate lastDate_;
};

// The log's numbers are plain decimals ("117.396230", "-0.5"): those are read
// directly, a tenth of the cost of the general reader, which takes the rest.
std::optional<double> number(QStringView text) {
    constexpr qsizetype kLongestPlain = 32;
    if (text.isEmpty() || text.size() > kLongestPlain) return decimalNumber(text.toString());
    char ascii[kLongestPlain];
    bool digits = false;
    bool point = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t character = text[i].unicode();
        if (character >= u'0' && character <= u'9') {
            digits = true;
        } else if (character == u'.' && !point) {
            point = true;
        } else if (!(character == u'-' && i == 0)) {
            return decimalNumber(text.toString());
        }
        ascii[i] = static_cast<char>(character);
    }
    if (!digits) return decimalNumber(text.toString());
    double value = 0;
    const auto [end, error] = std::from_chars(ascii, ascii + text.size(), value);
    if (error != std::errc() || end != ascii + text.size()) return decimalNumber(text.toString());
    return value;
}

// +1 or -1 for the hemisphere letter as the device sent it.
std::optional<double> hemisphereSign(const QString& letter, QChar positive, QChar negative) {
    if (letter.size() != 1) return std::nullopt;
    const QChar upper = letter[0].toUpper();
    if (upper == positive) return 1.0;
    if (upper == negative) return -1.0;
    return std::nullopt;
}

std::optional<double> unsignedDegrees(const QString& text, double limit) {
    const auto value = number(text);
    if (!value || *value < 0 || *value > limit) return std::nullopt;
    return value;
}

std::optional<double> signedDegrees(const QString& text, const QString& hemisphere, double limit, QChar positive,
                                    QChar negative) {
    const auto value = unsignedDegrees(text, limit);
    const auto sign = hemisphereSign(hemisphere, positive, negative);
    if (!value || !sign) return std::nullopt;
    // Adding zero turns a southern or western 0 into a plain 0.
    return *sign * *value + 0.0;
}

// "3.45 m" as the strongest target is shown; empty before the first reading.
std::optional<double> depthMetres(const QString& text, bool& readable) {
    readable = true;
    if (text.isEmpty()) return std::nullopt;
    QStringView figure = text;
    if (figure.endsWith(QStringLiteral(" m"))) figure.chop(2);
    const auto value = number(figure);
    readable = value.has_value();
    return value;
}

std::optional<double> optionalNumber(const QString& text, bool& readable) {
    readable = true;
    if (text.isEmpty()) return std::nullopt;
    const auto value = number(text);
    readable = value.has_value();
    return value;
}

QString fieldProblem(const QString& name, const QString& text) {
    return QStringLiteral("%1无法识别：“%2”").arg(name, text);
}

// Fills `record` from one row, or returns why it cannot be read.
QString readRow(const QString& row, LoggedTimeReader& times, PositionLogRecord& record) {
    const QStringList fields = row.split(u',', Qt::KeepEmptyParts);
    if (fields.size() != kFieldCount) {
        return QStringLiteral("有 %1 个字段，应为 %2 个").arg(fields.size()).arg(kFieldCount);
    }
    const auto time = times.read(fields[kTime]);
    if (!time) return fieldProblem(QStringLiteral("时间"), fields[kTime]);
    record.utcTime = time->addSecs(-kLoggedTimeShiftSeconds);
    record.timeText = fields[kTime];

    if (!unsignedDegrees(fields[kLatitude], 90)) return fieldProblem(QStringLiteral("纬度"), fields[kLatitude]);
    const auto latitude = signedLatitude(fields[kLatitude], fields[kLatitudeHemisphere]);
    if (!latitude) return fieldProblem(QStringLiteral("纬度方向"), fields[kLatitudeHemisphere]);
    if (!unsignedDegrees(fields[kLongitude], 180)) return fieldProblem(QStringLiteral("经度"), fields[kLongitude]);
    const auto longitude = signedLongitude(fields[kLongitude], fields[kLongitudeHemisphere]);
    if (!longitude) return fieldProblem(QStringLiteral("经度方向"), fields[kLongitudeHemisphere]);
    record.latitude = *latitude;
    record.longitude = *longitude;
    record.latitudeText = fields[kLatitude];
    record.latitudeHemisphere = fields[kLatitudeHemisphere];
    record.longitudeText = fields[kLongitude];
    record.longitudeHemisphere = fields[kLongitudeHemisphere];

    const auto distance = number(fields[kDistance]);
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

std::optional<double> signedLatitude(const QString& text, const QString& hemisphere) {
    return signedDegrees(text, hemisphere, 90, u'N', u'S');
}

std::optional<double> signedLongitude(const QString& text, const QString& hemisphere) {
    return signedDegrees(text, hemisphere, 180, u'E', u'W');
}

std::optional<double> targetMetres(const QString& text) {
    bool readable = true;
    return depthMetres(text, readable);
}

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
    LoggedTimeReader times(settings);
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
        const QString problem = readRow(lines[index], times, record);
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
