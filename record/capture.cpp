#include "record/capture.h"

#include <QStringBuilder>


namespace norvik {

QString captureLine(const Services& services, const QString& jd_dir, const QString& jd, const QString& wd_dir,
                    const QString& wd, const QString& strongestTargetText) {
    return captureLine(services, services.clock->now(), jd_dir, jd, wd_dir, wd, strongestTargetText);
}

QString captureLine(const Services& services, const QDateTime& now, const QString& jd_dir, const QString& jd,
                    const QString& wd_dir, const QString& wd, const QString& strongestTargetText) {
    // Concatenated in one allocation: the line is built for every fix.
    const QLatin1String comma(", ");
    return services.dateTimeText(now) % QLatin1String(" : ") % jd_dir % comma % jd % comma % wd_dir % comma % wd %
           comma % strongestTargetText;
}

QString captureFilePath(const Services& services) { return services.dataFolder() + QStringLiteral("/CaptureGPS.txt"); }

FileOutcome appendCapture(const Services& services, const QString& strContext) {
    return appendCapture(captureFilePath(services), strContext);
}

FileOutcome appendCapture(const QString& captureFile, const QString& strContext) {
    // The saved text may be raw device data; a line break inside it would
    // start a line that is no capture.
    QString line = strContext;
    line.replace(u'\r', u' ').replace(u'\n', u' ');
    return appendLine(captureFile, line);
}

}  // namespace norvik
