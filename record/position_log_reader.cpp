#include "record/position_log_reader.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <array>

#include "measure/number_text.h"
#include "net/codepage.h"
#include "record/measurement_log.h"
#include "record/logged_time.h"

namespace norvik {

namespace {

constexpr int kFieldCount = 11;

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

}  // namespace

// The readers of the time column are named (not file-local) because the
// reader's own state, declared in the header, derives from one.
namespace log_times {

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

    std::optional<QDateTime> read(QStringView text) {
        qsizetype cut = -1;
        for (qsizetype seen = 0; seen <= dateSpaces_; ++seen) {
            cut = text.indexOf(u' ', cut + 1);
            if (cut < 0) break;
        }
        const QStringView dateText = cut < 0 ? text : text.left(cut);
        const QDate date = readDate(dateText);
        if (!date.isValid()) return std::nullopt;
        QTime time(0, 0);
        if (cut >= 0) {
            time = readTime(text.mid(cut + 1));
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

}  // namespace log_times

namespace {

using log_times::LoggedTimeReader;

std::optional<double> unsignedDegrees(QStringView text, double limit) {
    const auto value = decimalNumber(text);
    if (!value || *value < 0 || *value > limit) return std::nullopt;
    return value;
}

// An empty field is no value; any other must be a number.
std::optional<double> optionalNumber(QStringView text, bool& readable) {
    readable = true;
    if (text.isEmpty()) return std::nullopt;
    const auto value = decimalNumber(text);
    readable = value.has_value();
    return value;
}

QString fieldProblem(const QString& name, QStringView text) {
    return QStringLiteral("%1无法识别：“%2”").arg(name, text);
}

// The fields of a row in place; false, with the count, when it has not eleven.
bool splitFields(QStringView row, std::array<QStringView, kFieldCount>& fields, qsizetype& count) {
    count = row.count(u',') + 1;
    if (count != kFieldCount) return false;
    qsizetype start = 0;
    for (int field = 0; field < kFieldCount; ++field) {
        const qsizetype comma = field + 1 < kFieldCount ? row.indexOf(u',', start) : row.size();
        fields[field] = row.sliced(start, comma - start);
        start = comma + 1;
    }
    return true;
}

// Fills `fix` from one row, or returns why it cannot be read.
QString readRow(QStringView row, LoggedTimeReader& times, Fix& fix) {
    std::array<QStringView, kFieldCount> fields;
    qsizetype count = 0;
    if (!splitFields(row, fields, count)) {
        return QStringLiteral("有 %1 个字段，应为 %2 个").arg(count).arg(kFieldCount);
    }
    const auto time = times.read(fields[kTime]);
    if (!time) return fieldProblem(QStringLiteral("时间"), fields[kTime]);
    fix.utcTime = time->addSecs(-kLoggedTimeShiftSeconds);

    if (!unsignedDegrees(fields[kLatitude], 90)) return fieldProblem(QStringLiteral("纬度"), fields[kLatitude]);
    const auto latitude = signedLatitude(fields[kLatitude], fields[kLatitudeHemisphere]);
    if (!latitude) return fieldProblem(QStringLiteral("纬度方向"), fields[kLatitudeHemisphere]);
    if (!unsignedDegrees(fields[kLongitude], 180)) return fieldProblem(QStringLiteral("经度"), fields[kLongitude]);
    const auto longitude = signedLongitude(fields[kLongitude], fields[kLongitudeHemisphere]);
    if (!longitude) return fieldProblem(QStringLiteral("经度方向"), fields[kLongitudeHemisphere]);
    fix.positioned = true;
    fix.latitude = *latitude;
    fix.longitude = *longitude;

    const auto distance = decimalNumber(fields[kDistance]);
    if (!distance || *distance < 0) return fieldProblem(QStringLiteral("距离"), fields[kDistance]);
    fix.distance = *distance;
    const auto interval = decimalInteger(fields[kInterval]);
    if (!interval || *interval < 0) return fieldProblem(QStringLiteral("时间间隔"), fields[kInterval]);
    fix.interval = *interval;

    if (fields[kValid] == QStringLiteral("是")) {
        fix.valid = true;
    } else if (fields[kValid] == QStringLiteral("否")) {
        fix.valid = false;
    } else {
        return fieldProblem(QStringLiteral("是否有效"), fields[kValid]);
    }

    // "3.45 m" as the strongest target is shown; empty before the first reading.
    fix.depth = targetMetres(fields[kDepth]);
    if (!fields[kDepth].isEmpty() && !fix.depth) return fieldProblem(QStringLiteral("水深"), fields[kDepth]);
    bool readable = true;
    fix.speed = optionalNumber(fields[kSpeed], readable);
    if (!readable) return fieldProblem(QStringLiteral("运动速度"), fields[kSpeed]);
    fix.correctedFlow = optionalNumber(fields[kCorrectedFlow], readable);
    if (!readable) return fieldProblem(QStringLiteral("校正流速"), fields[kCorrectedFlow]);

    // Kept only once the row is read whole: a long log holds these texts for every fix.
    fix.timeText = fields[kTime].toString();
    fix.latitudeText = fields[kLatitude].toString();
    fix.latitudeHemisphere = hemisphereLetter(fields[kLatitudeHemisphere]);
    fix.longitudeText = fields[kLongitude].toString();
    fix.longitudeHemisphere = hemisphereLetter(fields[kLongitudeHemisphere]);
    fix.depthText = fields[kDepth].toString();
    return {};
}

// Hands every fix of the lines to `take`, from any source of lines.
template <typename Lines>
PositionLogReading readLines(Lines& lines, const Settings& settings, const TakeFix& take) {
    PositionLogReading reading;
    QStringView line;
    bool ended = false;
    const bool any = lines.next(line, ended);
    reading.outcome = PositionLogReader::header(any ? std::optional(line) : std::nullopt);
    if (!reading.outcome) return reading;
    PositionLogReader reader(settings);
    for (int number = 2; lines.next(line, ended); ++number) {
        Fix fix;
        QString problem = reader.read(line, number, ended, fix);
        if (problem.isEmpty()) {
            take(std::move(fix));
        } else {
            reading.skipped.push_back({number, std::move(problem)});
        }
    }
    return reading;
}

// Why a file whose first line is no header may still be a log: its bytes
// read as GBK made no sense. Says what the bytes are, when that tells why.
std::optional<FileOutcome> encodingProblem(const QByteArray& fileStart) {
    if (encodingOf(fileStart) != TextEncoding::Ansi) return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString asUtf8 = utf8(fileStart);
    const QStringView firstLine = QStringView(asUtf8).left(asUtf8.indexOf(u'\n')).trimmed();
    if (!utf8.hasError() && firstLine == kPositionLogHeader) {
        return FileOutcome::failure(
            QStringLiteral("文件是没有字节顺序标记的 UTF-8 编码；位置记录应为 GBK 编码，或带字节顺序标记的 UTF-8"
                           "（表头应为：%1）")
                .arg(kPositionLogHeader));
    }
    if (codepage::fromAnsi(fileStart).contains(QChar::ReplacementCharacter)) {
        return FileOutcome::failure(
            QStringLiteral("文件的字节不是 GBK 编码%1；位置记录应为 GBK 编码，或带字节顺序标记的 UTF-8"
                           "（表头应为：%2）")
                .arg(utf8.hasError() ? QString() : QStringLiteral("（看来是 UTF-8）"), kPositionLogHeader));
    }
    return std::nullopt;
}

FileOutcome openForReading(QFile& file) {
    if (!file.open(QIODevice::ReadOnly)) return FileOutcome::failure(file.errorString());
    return FileOutcome::success();
}

}  // namespace

class PositionLogReader::Times : public log_times::LoggedTimeReader {
public:
    using log_times::LoggedTimeReader::LoggedTimeReader;
};

PositionLogReader::PositionLogReader(const Settings& settings) : times_(std::make_unique<Times>(settings)) {}

PositionLogReader::~PositionLogReader() = default;

FileOutcome PositionLogReader::header(std::optional<QStringView> firstLine) {
    if (!firstLine) return FileOutcome::failure(QStringLiteral("文件是空的，不是位置记录文件"));
    if (*firstLine != kPositionLogHeader) {
        return FileOutcome::failure(
            QStringLiteral("第 1 行不是位置记录的表头，不是位置记录文件（表头应为：%1）").arg(kPositionLogHeader));
    }
    return FileOutcome::success();
}

QString PositionLogReader::read(QStringView line, int lineNumber, bool ended, Fix& fix) {
    if (line.isEmpty()) return QStringLiteral("空行");
    if (!ended) return QStringLiteral("最后一行没有行尾，写入时可能被中断");
    fix.source = FixSource::PositionLog;
    fix.line = lineNumber;
    return readRow(line, *times_, fix);
}

PositionLogReading readPositionLog(QIODevice& file, const Settings& settings, const TakeFix& take, qint64 blockBytes) {
    const qint64 start = file.pos();
    TextFileLines lines(file, blockBytes);
    bool tookAny = false;
    PositionLogReading reading = readLines(lines, settings, [&](Fix&& fix) {
        tookAny = true;
        take(std::move(fix));
    });
    if (!lines.outcome()) {
        reading.outcome = lines.outcome();
    } else if (!reading.outcome && !tookAny && reading.skipped.empty() && !file.isSequential() && file.seek(start)) {
        // The first line was no header: the file's first bytes may say why.
        if (const auto problem = encodingProblem(file.read(4096))) reading.outcome = *problem;
    }
    return reading;
}

PositionLogReading readPositionLog(const QString& path, const Settings& settings, const TakeFix& take) {
    QFile file(path);
    if (const FileOutcome opened = openForReading(file); !opened) return {opened, {}};
    return readPositionLog(file, settings, take);
}

std::size_t expectedFixes(qint64 fileBytes) {
    constexpr qint64 kMostExpected = 1 << 20;
    return static_cast<std::size_t>(std::clamp<qint64>(fileBytes / 64, 0, kMostExpected));
}

PositionLogContents readPositionLog(const QString& path, const Settings& settings) {
    PositionLogContents contents;
    QFile file(path);
    contents.outcome = openForReading(file);
    if (!contents.outcome) return contents;
    contents.track.reserve(expectedFixes(file.size()));
    PositionLogReading reading =
        readPositionLog(file, settings, [&contents](Fix&& fix) { contents.track.append(std::move(fix)); });
    contents.outcome = reading.outcome;
    if (!contents.outcome) {
        contents.track = Track();
        return contents;
    }
    contents.skipped = std::move(reading.skipped);
    return contents;
}

PositionLogContents parsePositionLog(const QString& text, const Settings& settings) {
    PositionLogContents contents;
    LineCursor lines(text);
    PositionLogReading reading =
        readLines(lines, settings, [&contents](Fix&& fix) { contents.track.append(std::move(fix)); });
    contents.outcome = reading.outcome;
    contents.skipped = std::move(reading.skipped);
    return contents;
}

}  // namespace norvik
