#include "measure/gps_decode.h"

#include <QStringList>

#include <cstdlib>

#include "measure/calendar_time.h"
#include "measure/measure_error.h"
#include "measure/number_text.h"

namespace norvik {

namespace {

// Empty pieces between separators count; a separator at the very end does
// not open a further piece.
QStringList splitPieces(const QString& text, QChar separator) {
    QStringList pieces = text.split(separator, Qt::KeepEmptyParts);
    if (text.endsWith(separator)) pieces.removeLast();
    return pieces;
}

constexpr qsizetype kMinimumFields = 9;
constexpr qsizetype kTimeFieldLength = 9;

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
    return QDateTime(best, timeOfDay);
}

QString convert_jd_to_jwd(const QString& strIN) {
    if (strIN.isEmpty()) return {};
    if (strIN.contains(u"0000.0000")) return {};
    const QStringList pieces = splitPieces(strIN, u'.');
    if (pieces.size() < 2 || pieces[0].size() < 2) return {};

    const QString minutesText = pieces[0].right(2) + u'.' + pieces[1];
    const QString degreesText = pieces[0].left(pieces[0].size() - 2);
    const auto minutes = decimalNumber(minutesText);
    if (!minutes) {
        throw MeasureError(QStringLiteral("'%1': the minutes '%2' are not a valid number").arg(strIN, minutesText));
    }
    const auto degrees = decimalInteger(degreesText);
    if (!degrees) {
        throw MeasureError(
            QStringLiteral("'%1': the degrees '%2' are not a valid integer").arg(strIN, degreesText));
    }
    return QString::number(*degrees + *minutes / 60.0, 'f', 6);
}

bool decode_gps_info(const QString& strIN, const Clock& clock, QDateTime& currentDT, QString& jd, QString& wd,
                     QString& jd_dir, QString& wd_dir, QString& labelInfo) {
    currentDT = QDateTime();
    jd.clear();
    wd.clear();
    jd_dir.clear();
    wd_dir.clear();
    labelInfo.clear();

    if (strIN.isEmpty()) return false;
    const QStringList fields = splitPieces(strIN, u',');
    if (fields.size() < kMinimumFields) return false;

    labelInfo = QStringLiteral("卫星数：%1,状态:%2").arg(fields[6], fields[5]);

    const QDateTime now = clock.now();

    const QString& timeField = fields[0];
    if (timeField.size() != kTimeFieldLength) return false;
    const auto hour = decimalInteger(QStringView(timeField).mid(0, 2));
    const auto minute = decimalInteger(QStringView(timeField).mid(2, 2));
    const auto second = decimalInteger(QStringView(timeField).mid(4, 2));
    if (!hour || !minute || !second) return false;
    if (!QTime::isValid(*hour, *minute, *second, 0)) {
        throw MeasureError(QStringLiteral("'%1' is not a valid time of day").arg(timeField));
    }
    const QDateTime fixTime = nearestFixTime(now, QTime(*hour, *minute, *second));

    const QString latitude = convert_jd_to_jwd(fields[1]);
    if (latitude.isEmpty()) return false;
    const QString longitude = convert_jd_to_jwd(fields[3]);
    if (longitude.isEmpty()) return false;

    currentDT = fixTime;
    wd = latitude;
    jd = longitude;
    wd_dir = fields[2];
    jd_dir = fields[4];
    return true;
}

}  // namespace norvik
