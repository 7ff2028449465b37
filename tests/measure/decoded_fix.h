#pragma once

#include <QDateTime>
#include <QString>

#include "measure/gps_decode.h"
#include "platform/clock.h"

namespace norvik::testing {

// What decode_gps_info produced for one position text. The outputs start
// stale, so a test sees whether decoding cleared them.
struct DecodedFix {
    bool decoded = false;
    QDateTime time;
    QString jd, wd, jd_dir, wd_dir, labelInfo;
};

inline DecodedFix decodeFix(const QString& text, const Clock& clock) {
    DecodedFix fix;
    fix.jd = fix.wd = fix.jd_dir = fix.wd_dir = fix.labelInfo = QStringLiteral("stale");
    fix.time = QDateTime(QDate(2000, 1, 1), QTime(1, 2, 3));
    fix.decoded = decode_gps_info(text, clock, fix.time, fix.jd, fix.wd, fix.jd_dir, fix.wd_dir, fix.labelInfo);
    return fix;
}

}  // namespace norvik::testing
