#pragma once

#include <QString>

#include "platform/services.h"
#include "record/text_file.h"

namespace norvik {

// The one-line summary of an accepted fix that a capture saves:
// "<present moment> : jd_dir, jd, wd_dir, wd, <strongest target text>".
QString captureLine(const Services& services, const QString& jd_dir, const QString& jd, const QString& wd_dir,
                    const QString& wd, const QString& strongestTargetText);
// The same with the present moment as read already.
QString captureLine(const Services& services, const QDateTime& now, const QString& jd_dir, const QString& jd,
                    const QString& wd_dir, const QString& wd, const QString& strongestTargetText);

QString captureFilePath(const Services& services);

// Adds strContext and a CR LF to CaptureGPS.txt beside the executable, like a
// log row: line breaks inside the text become spaces, a file without a final
// line break gets one first, and an existing file keeps its encoding and
// byte-order mark; a missing file is created in the ANSI code page. The line
// is on disk when this returns ok.
FileOutcome appendCapture(const Services& services, const QString& strContext);
FileOutcome appendCapture(const QString& captureFile, const QString& strContext);

}  // namespace norvik
