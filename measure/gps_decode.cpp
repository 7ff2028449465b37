#include "measure/gps_decode.h"

#include <QStringBuilder>
#include <QVarLengthArray>

#include <charconv>
#include <cstdlib>

#include "measure/calendar_time.h"
#include "measure/measure_error.h"
#include "measure/number_text.h"

namespace norvik {

namespace {

constexpr qsizetype kMinimumFields = 9;
constexpr qsizetype kTimeFieldLength = 9;

// The comma-separated fields as views into the text, cut as splitPieces cuts.
using Fields = QVarLengthArray<QStringView, 16>;
Fields splitFields(QStringView text) {
    Fields fields;
    qsizetype start = 0;
    for (;;) {
        const qsizetype comma = text.indexOf(u',', start);
        if (comma < 0) break;
        fields.append(text.sliced(start, comma - start));
        start = comma + 1;
    }
    if (start < text.size()) fields.append(text.sliced(start));
    return fields;
}

// convert_jd_to_jwd of a view, with the value of the text it gives.
QString convertToDegrees(QStringView strIN, double& value) {
    if (strIN.isEmpty()) return {};
    if (strIN.contains(u"0000.0000")) return {};
    const qsizetype point = strIN.indexOf(u'.');
    // Piece 1 runs to the next point; a point at the very end opens no piece.
    if (point < 0 || point + 1 >= strIN.size()) return {};
    const QStringView whole = strIN.first(point);
    if (whole.size() < 2) return {};
    const qsizetype next = strIN.indexOf(u'.', point + 1);
    const QStringView fraction = strIN.sliced(point + 1, (next < 0 ? strIN.size() : next) - point - 1);
    // Built in place: this runs for both coordinates of every fix.
    QVarLengthArray<QChar, 32> minutesChars;
    minutesChars.append(whole.last(2).data(), 2);
    minutesChars.append(u'.');
    minutesChars.append(fraction.data(), fraction.size());
    const QStringView minutesText(minutesChars.data(), minutesChars.size());
    const QStringView degreesText = whole.first(whole.size() - 2);
    const auto minutes = decimalNumber(minutesText);
    if (!minutes) {
        throw MeasureError(QStringLiteral("'%1': the minutes '%2' are not a valid number").arg(strIN, minutesText));
    }
    const auto degrees = decimalInteger(degreesText);
    if (!degrees) {
        throw MeasureError(
            QStringLiteral("'%1': the degrees '%2' are not a valid integer").arg(strIN, degreesText));
    }
    // The value is the one the text shows, so files and figures agree.
    char digits[64];
    const auto written = std::to_chars(digits, digits + sizeof digits, *degrees + *minutes / 60.0,
                                       std::chars_format::fixed, 6);
    std::from_chars(digits, written.ptr, value);
    return QString::fromLatin1(digits, written.ptr - digits);
}

}  // namespace

QDateTime nearestFixTime(const QDateTime& now, const QTime& timeOfDay) {
    // The device's clock and the computer's cross midnight at different
    // moments (a device on UTC beside a computer on UTC+8 does so every day
    // at 08:00); the day that puts the fix nearest the computer's moment is
    // the one it was taken on.
    const qint64 reference = calendarMilliseconds(now);
    QDate best = now.date();
    qint64 bestGap = -1;
    for (const int offset : {0, -1, 1}) {
        const QDate candidate = now.date().addDays(offset);
        const qint64 gap = std::llabs(calendarMilliseconds(candidate, timeOfDay) - reference);
        if (bestGap < 0 || gap < bestGap) {
            best = candidate;
            bestGap = gap;
        }
    }
    // A moment with a fixed offset (UTC included) keeps it: building a local
    // time would read the zone file for every fix.
    if (now.timeSpec() != Qt::LocalTime) return QDateTime(best, timeOfDay, Qt::OffsetFromUTC, now.offsetFromUtc());
    return QDateTime(best, timeOfDay);
}

QString convert_jd_to_jwd(const QString& strIN) {
    double value = 0;
    return convertToDegrees(strIN, value);
}

bool decode_gps_info(const QString& strIN, const Clock& clock, QDateTime& currentDT, QString& jd, QString& wd,
                     QString& jd_dir, QString& wd_dir, QString& labelInfo) {
    double longitude = 0, latitude = 0;
    return decode_gps_info(strIN, clock.now(), currentDT, jd, wd, jd_dir, wd_dir, labelInfo, longitude, latitude);
}

bool decode_gps_info(const QString& strIN, const QDateTime& now, QDateTime& currentDT, QString& jd, QString& wd,
                     QString& jd_dir, QString& wd_dir, QString& labelInfo, double& longitude, double& latitude) {
    currentDT = QDateTime();
    jd.clear();
    wd.clear();
    jd_dir.clear();
    wd_dir.clear();
    labelInfo.clear();

    if (strIN.isEmpty()) return false;
    const Fields fields = splitFields(strIN);
    if (fields.size() < kMinimumFields) return false;

    labelInfo = QStringLiteral("卫星数：") % fields[6] % QStringLiteral(",状态:") % fields[5];

    const QStringView timeField = fields[0];
    if (timeField.size() != kTimeFieldLength) return false;
    const auto hour = decimalInteger(timeField.mid(0, 2));
    const auto minute = decimalInteger(timeField.mid(2, 2));
    const auto second = decimalInteger(timeField.mid(4, 2));
    if (!hour || !minute || !second) return false;
    if (!QTime::isValid(*hour, *minute, *second, 0)) {
        throw MeasureError(QStringLiteral("'%1' is not a valid time of day").arg(timeField));
    }
    const QDateTime fixTime = nearestFixTime(now, QTime(*hour, *minute, *second));

    double latitudeValue = 0, longitudeValue = 0;
    const QString latitudeText = convertToDegrees(fields[1], latitudeValue);
    if (latitudeText.isEmpty()) return false;
    const QString longitudeText = convertToDegrees(fields[3], longitudeValue);
    if (longitudeText.isEmpty()) return false;

    currentDT = fixTime;
    wd = latitudeText;
    jd = longitudeText;
    wd_dir = fields[2].toString();
    jd_dir = fields[4].toString();
    latitude = latitudeValue;
    longitude = longitudeValue;
    return true;
}

}  // namespace norvik
