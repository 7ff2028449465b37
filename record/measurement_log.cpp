#include "record/measurement_log.h"

#include "record/logged_time.h"
#include "record/record_writer.h"

#include <QDir>
#include <QMutexLocker>
#include <QStringList>

namespace norvik {

namespace {

QString metres(double value) { return QString::number(value, 'f', 2); }

// Device and window texts go into the rows as they came; a line break or a
// comma inside one would split the row or shift its columns.
QString field(QString text) {
    for (QChar& c : text) {
        if (c == u'\r' || c == u'\n' || c == u',') c = u' ';
    }
    return text;
}

QString joinRow(QStringList fields) {
    for (QString& text : fields) text = field(std::move(text));
    return fields.join(u',');
}

// The shift is calendar arithmetic on the date and time as shown; done in
// local time it would gain or lose an hour across a daylight-saving change.
QDateTime shiftedFixTime(const QDateTime& optDT) {
    return QDateTime(optDT.date(), optDT.time(), Qt::UTC).addSecs(kLoggedTimeShiftSeconds);
}

}  // namespace

QString logFileStamp(const QDateTime& moment) {
    const QDate date = moment.date();
    const QTime time = moment.time();
    return QString::asprintf("%.4d%.2d%.2d_%.2d%.2d%.2d%.2d", date.year(), date.month(), date.day(), time.hour(),
                             time.minute(), time.second(), time.msec());
}

QString positionRow(const Services& services, const QDateTime& optDT, const QString& jd, const QString& wd,
                    const QString& jd_dir, const QString& wd_dir, double distance, qint32 sec_interval, bool isvalid,
                    const QString& water, const QString& ydsd, const QString& xzls) {
    return joinRow({services.dateTimeText(shiftedFixTime(optDT)),
                       wd,
                       wd_dir,
                       jd,
                       jd_dir,
                       metres(distance),
                       QString::number(sec_interval),
                       isvalid ? QStringLiteral("是") : QStringLiteral("否"),
                       water,
                       ydsd,
                    xzls});
}

QString echoRow(const Services& services, const QDateTime& optDT, std::optional<double> zj, std::optional<double> zq,
                std::optional<double> zy) {
    const auto range = [](std::optional<double> value) { return value ? metres(*value) : QString(); };
    return joinRow({services.dateTimeText(optDT), range(zj), range(zq), range(zy)});
}

QString MeasurementLog::strLogFileName() const {
    QMutexLocker lock(&stampMutex_);
    return stamp_;
}

void MeasurementLog::setStrLogFileName(const QString& stamp) {
    QMutexLocker lock(&stampMutex_);
    stamp_ = stamp;
}

QString MeasurementLog::folderPath() const { return services_.dataFolder() + QStringLiteral("/GPS_Data_LOG/"); }

QString MeasurementLog::positionLogPath() const { return folderPath() + strLogFileName() + QStringLiteral(".csv"); }

QString MeasurementLog::echoLogPath() const { return folderPath() + strLogFileName() + QStringLiteral("_SF0050.csv"); }

FileOutcome MeasurementLog::log_to_file(const QDateTime& optDT, const QString& jd, const QString& wd,
                                        const QString& jd_dir, const QString& wd_dir, double distance,
                                        qint32 sec_interval, bool isvalid, const QString& water, const QString& ydsd,
                                        const QString& xzls) {
    return appendRow(
        QStringLiteral(".csv"), kPositionLogHeader,
        positionRow(services_, optDT, jd, wd, jd_dir, wd_dir, distance, sec_interval, isvalid, water, ydsd, xzls));
}

FileOutcome MeasurementLog::log_to_file2(const QDateTime& optDT, std::optional<double> zj, std::optional<double> zq,
                                         std::optional<double> zy) {
    return appendRow(QStringLiteral("_SF0050.csv"), kEchoLogHeader, echoRow(services_, optDT, zj, zq, zy));
}

void MeasurementLog::setWriter(RecordWriter* writer, std::function<void(const QString&)> failed) {
    writer_ = writer;
    failed_ = std::move(failed);
}

FileOutcome MeasurementLog::appendRow(const QString& fileSuffix, const QString& header, const QString& row) {
    const QString folder = folderPath();
    // The stamp as it stands now: a row goes to the recording it was taken in.
    const QString path = folder + strLogFileName() + fileSuffix;
    auto write = [folder, path, row, header] {
        // One level only; a folder that cannot be made shows up at the file access.
        QDir().mkdir(folder);
        return appendLine(path, row, header);
    };
    if (!writer_) return write();
    writer_->write(std::move(write), [failed = failed_](const FileOutcome& outcome) {
        if (!outcome && failed) failed(outcome.error);
    });
    return FileOutcome::success();
}

}  // namespace norvik
