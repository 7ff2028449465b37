#include "record/marks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringList>

#include <cmath>

#include "measure/number_text.h"
#include "record/logged_time.h"

namespace norvik {

namespace {

const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
const QString kLineBreak = QStringLiteral("\r\n");
constexpr qsizetype kMarkFieldCount = 7;

// A cell a spreadsheet would take for a formula: it begins with one of the
// characters that start one (or with an apostrophe before such a text, so
// that the apostrophe the writer adds can always be told from one typed).
bool looksLikeFormula(QStringView text) {
    while (!text.isEmpty() && text.front() == u'\'') text = text.mid(1);
    if (text.isEmpty()) return false;
    const QChar first = text.front();
    return first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' || first == u'\r';
}

// Typed text is written as text: a cell that would start a formula gets an
// apostrophe before it, as spreadsheet-injection guidance advises.
QString asText(const QString& typed) { return looksLikeFormula(typed) ? u'\'' + typed : typed; }

// The typed text back, without the apostrophe asText added.
QString typedText(const QString& cell) {
    return cell.startsWith(u'\'') && looksLikeFormula(QStringView(cell).mid(1)) ? cell.mid(1) : cell;
}

// Quoted as spreadsheets expect when the text would otherwise split the row
// or lose its blanks.
QString csvField(const QString& text) {
    const bool needsQuotes = text.contains(u',') || text.contains(u'"') || text.contains(u'\n') ||
                             text.contains(u'\r') || text.trimmed() != text;
    if (!needsQuotes) return text;
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

struct CsvRecord {
    int line = 0;
    QStringList fields;
};

// Comma-separated records with double-quoted fields, which may hold commas,
// quotes (doubled) and line breaks.
std::vector<CsvRecord> csvRecords(const QString& text) {
    std::vector<CsvRecord> records;
    CsvRecord record{1, {}};
    QString field;
    bool quoted = false;
    bool fieldStarted = false;
    int line = 1;
    const auto endRecord = [&] {
        record.fields << field;
        records.push_back(record);
        record = {line, {}};
        field.clear();
        fieldStarted = false;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar character = text[i];
        if (quoted) {
            if (character == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (character == u'"') {
                quoted = false;
            } else {
                if (character == u'\n' || (character == u'\r' && !(i + 1 < text.size() && text[i + 1] == u'\n'))) {
                    ++line;
                }
                field += character;
            }
            continue;
        }
        if (character == u'"' && !fieldStarted) {
            quoted = true;
            fieldStarted = true;
        } else if (character == u',') {
            record.fields << field;
            field.clear();
            fieldStarted = false;
        } else if (character == u'\r' || character == u'\n') {
            if (character == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            ++line;
            endRecord();
        } else {
            field += character;
            fieldStarted = true;
        }
    }
    if (fieldStarted || !record.fields.isEmpty()) endRecord();
    return records;
}

// The file is written in UTF-8 with a mark; one saved again without the mark
// is still UTF-8 when it decodes as such, and otherwise in the ANSI code page.
QString marksText(const QByteArray& bytes) {
    if (encodingOf(bytes) != TextEncoding::Ansi) return decodeText(bytes);
    QStringDecoder utf8(QStringConverter::Utf8);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError()) return text;
    return decodeText(bytes);
}

std::optional<QDateTime> utcTimeOf(const QString& text) {
    const QStringList parts = text.split(u' ');
    if (parts.size() != 2) return std::nullopt;
    const QDate date = QDate::fromString(parts[0], QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(parts[1], QStringLiteral("HH:mm:ss"));
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

std::optional<double> optionalNumber(const QString& text, bool& readable) {
    readable = true;
    if (text.isEmpty()) return std::nullopt;
    const auto value = decimalNumber(text);
    readable = value.has_value();
    return value;
}

QString readMarkRow(const QStringList& fields, Mark& mark) {
    if (fields.size() != kMarkFieldCount) {
        return QStringLiteral("有 %1 个字段，应为 %2 个").arg(fields.size()).arg(kMarkFieldCount);
    }
    const auto time = utcTimeOf(fields[0]);
    if (!time) return QStringLiteral("时间无法识别：“%1”").arg(fields[0]);
    const auto latitude = decimalNumber(fields[1]);
    if (!latitude || *latitude < -90 || *latitude > 90) return QStringLiteral("纬度无法识别：“%1”").arg(fields[1]);
    const auto longitude = decimalNumber(fields[2]);
    if (!longitude || *longitude < -180 || *longitude > 180) {
        return QStringLiteral("经度无法识别：“%1”").arg(fields[2]);
    }
    bool readable = true;
    mark.depth = optionalNumber(fields[3], readable);
    if (!readable) return QStringLiteral("水深无法识别：“%1”").arg(fields[3]);
    mark.speed = optionalNumber(fields[4], readable);
    if (!readable) return QStringLiteral("运动速度无法识别：“%1”").arg(fields[4]);
    mark.utcTime = *time;
    mark.latitude = *latitude;
    mark.longitude = *longitude;
    mark.station = typedText(fields[5]);
    mark.note = typedText(fields[6]);
    return {};
}

}  // namespace

std::optional<Mark> markOfFix(const Fix& fix, const QString& strongestTargetText, const QString& speedText,
                              const QString& station, const QString& note) {
    if (!fix.utcTime.isValid() || !fix.positioned) return std::nullopt;
    Mark mark;
    mark.utcTime = fix.utcTime;
    mark.latitude = fix.latitude;
    mark.longitude = fix.longitude;
    mark.depth = targetMetres(strongestTargetText);
    mark.speed = decimalNumber(speedText);
    mark.station = station.trimmed();
    mark.note = note.trimmed();
    return mark;
}

QString coordinateText(double degrees) {
    QString text = QString::number(degrees, 'f', 6);
    if (text == QStringLiteral("-0.000000")) text.remove(0, 1);
    return text;
}

QString markLine(const Mark& mark, int number, const Services& services) {
    QStringList parts{QString::number(number) + u'.'};
    if (!mark.station.isEmpty()) parts << mark.station;
    parts << services.dateTimeText(mark.utcTime.toUTC().addSecs(kLoggedTimeShiftSeconds));
    parts << coordinateText(std::abs(mark.latitude)) + (mark.latitude < 0 ? u'S' : u'N') + u',' +
                 coordinateText(std::abs(mark.longitude)) + (mark.longitude < 0 ? u'W' : u'E');
    if (mark.depth) parts << QStringLiteral("水深 %1 m").arg(QString::number(*mark.depth, 'f', 2));
    if (mark.speed) parts << QStringLiteral("速度 %1 m/s").arg(QString::number(*mark.speed, 'f', 3));
    if (!mark.note.isEmpty()) parts << mark.note;
    return parts.join(u' ');
}

QString marksFilePath(const Services& services) {
    // Beside the logs, where the program may write (an installed program's own folder is not such a place).
    return services.dataFolder() + QStringLiteral("/GPS_Data_LOG/") + kMarksFileName;
}

QString markRow(const Mark& mark) {
    return QStringList{mark.utcTime.toUTC().toString(kTimeFormat),
                       coordinateText(mark.latitude),
                       coordinateText(mark.longitude),
                       mark.depth ? QString::number(*mark.depth, 'f', 2) : QString(),
                       mark.speed ? QString::number(*mark.speed, 'f', 3) : QString(),
                       csvField(asText(mark.station)),
                       csvField(asText(mark.note))}
        .join(u',');
}

FileOutcome appendMark(const QString& path, const Mark& mark) {
    // One level, as for the logs; a folder that cannot be made shows up at the file.
    QDir().mkdir(QFileInfo(path).absolutePath());
    const QFileInfo file(path);
    if (!file.exists() || file.size() == 0) {
        const QString text = kMarksHeader + kLineBreak + markRow(mark) + kLineBreak;
        return appendBytes(path, byteOrderMark(TextEncoding::Utf8) + encodeText(text, TextEncoding::Utf8));
    }
    return appendLine(path, markRow(mark));
}

QString nextStation(const QString& station) {
    qsizetype digits = 0;
    while (digits < station.size() && station[station.size() - 1 - digits].isDigit() &&
           station[station.size() - 1 - digits].unicode() < 128) {
        ++digits;
    }
    if (digits == 0) return station;
    const QString number = station.right(digits);
    QString next = number;
    // Decimal addition on the text, so a number of any length goes up by one.
    qsizetype at = next.size() - 1;
    for (; at >= 0; --at) {
        if (next[at] != u'9') {
            next[at] = QChar(next[at].unicode() + 1);
            break;
        }
        next[at] = u'0';
    }
    if (at < 0) next.prepend(u'1');
    return station.left(station.size() - digits) + next;
}

FileOutcome writeMarks(const QString& path, const std::vector<Mark>& marks) {
    QDir().mkdir(QFileInfo(path).absolutePath());
    QString text = kMarksHeader + kLineBreak;
    for (const Mark& mark : marks) text += markRow(mark) + kLineBreak;
    const QByteArray bytes = byteOrderMark(TextEncoding::Utf8) + encodeText(text, TextEncoding::Utf8);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return FileOutcome::failure(file.errorString());
    if (file.write(bytes) != bytes.size() || !file.commit()) return FileOutcome::failure(file.errorString());
    return FileOutcome::success();
}

MarksContents readMarks(const QString& path) {
    MarksContents contents;
    QFile file(path);
    if (!file.exists()) return contents;
    if (!file.open(QIODevice::ReadOnly)) {
        contents.outcome = FileOutcome::failure(file.errorString());
        return contents;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        contents.outcome = FileOutcome::failure(file.errorString());
        return contents;
    }
    const QString text = marksText(bytes);
    const bool lastRowEnded = text.endsWith(u'\n') || text.endsWith(u'\r');
    const std::vector<CsvRecord> records = csvRecords(text);
    if (records.empty()) return contents;
    if (records.front().fields.join(u',') != kMarksHeader) {
        contents.outcome = FileOutcome::failure(QStringLiteral("第 1 行不是标记文件的表头，不是标记文件"));
        return contents;
    }
    for (size_t index = 1; index < records.size(); ++index) {
        const CsvRecord& record = records[index];
        if (record.fields.size() == 1 && record.fields.first().isEmpty()) {
            contents.skipped.push_back({record.line, QStringLiteral("空行")});
            continue;
        }
        if (index == records.size() - 1 && !lastRowEnded) {
            contents.skipped.push_back({record.line, QStringLiteral("最后一行没有行尾，写入时可能被中断")});
            continue;
        }
        Mark mark;
        const QString problem = readMarkRow(record.fields, mark);
        if (problem.isEmpty()) {
            contents.marks.push_back(mark);
        } else {
            contents.skipped.push_back({record.line, problem});
        }
    }
    return contents;
}

}  // namespace norvik
