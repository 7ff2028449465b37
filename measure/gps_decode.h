#pragma once

#include <QDateTime>
#include <QString>

#include "platform/clock.h"

namespace norvik {

// Decodes one position text (the "context" of a "gps" message):
// "hhmmss.ss,ddmm.mmmm,N,dddmm.mmmm,E,status,satellites,...", at least nine
// comma-separated fields; a comma at the very end opens no further field.
//
// labelInfo is the text for LabelInfo and is written as decoding goes: emptied
// first, then set to "卫星数：<field 6>,状态:<field 5>" once the nine fields are
// there, before the time and coordinates are checked. So the caller sees it
// after a true result, after a false one and after a throw alike, and should
// show it in all three cases.
//
// Returns true when currentDT, jd, wd, jd_dir and wd_dir were all produced:
// currentDT is the device's time of day (no zone shift, 0 ms) on the local
// date of yesterday, today or tomorrow that puts it nearest the clock's
// moment (nearestFixTime); jd and wd are decimal-degree
// texts ("%.6f", always unsigned); the letters are passed on as sent. Returns
// false, silently, for an empty text, fewer than nine fields, a time field
// that is not nine characters long or whose digits are not integers, and a
// coordinate that means "no position" or lacks its parts. On false and on a
// throw the four texts are empty and currentDT is null.
//
// Throws MeasureError for a time of day that does not exist (hour 25), and
// for the coordinate faults of convert_jd_to_jwd.
bool decode_gps_info(const QString& strIN, const Clock& clock, QDateTime& currentDT, QString& jd, QString& wd,
                     QString& jd_dir, QString& wd_dir, QString& labelInfo);

// The same, dated against `now` (the clock read once for the message), and
// with the values of the two texts, read once as they are printed:
// `longitude` and `latitude` are what decimalNumber gives for jd and wd.
bool decode_gps_info(const QString& strIN, const QDateTime& now, QDateTime& currentDT, QString& jd, QString& wd,
                     QString& jd_dir, QString& wd_dir, QString& labelInfo, double& longitude, double& latitude);

// The device's time of day on whichever of the computer's local yesterday,
// today and tomorrow lies nearest `now` (today on a tie). A `now` given with
// its offset from UTC (as the system clock gives it) dates the fix with the
// same offset, sparing the C library a time-zone lookup; only its date and
// time of day are meant.
QDateTime nearestFixTime(const QDateTime& now, const QTime& timeOfDay);

// One degrees-and-minutes text ("3639.91962") as decimal degrees with six
// decimals ("36.665327"). Empty for an empty text, for a text containing
// "0000.0000" (no position), for a text without a "." inside it ("3640",
// "3640.") and for fewer than two digits before the ".". Pieces after a
// second "." are ignored. Throws MeasureError when the degrees part (all but
// the last two characters before the ".") is empty or not an integer, or the
// minutes are not a number.
QString convert_jd_to_jwd(const QString& strIN);

}  // namespace norvik
