#pragma once

#include <QDateTime>
#include <QMutex>
#include <QString>

#include <functional>
#include <optional>

#include "platform/services.h"
#include "record/text_file.h"

namespace norvik {

inline const QString kPositionLogHeader =
    QStringLiteral("时间,纬度,纬度方向,经度,经度方向,距离(米),时间间隔(秒),是否有效,水深,运动速度,校正流速");
inline const QString kEchoLogHeader = QStringLiteral("时间,最近,最强,最远");

// The stamp that names a pair of log files: "%.4d%.2d%.2d_%.2d%.2d%.2d%.2d" of
// year, month, day, hour, minute, second and millisecond, so the milliseconds
// take two digits below 100 and three from 100 on (17 or 18 characters).
QString logFileStamp(const QDateTime& moment);

// The rows as written, without the line break. The position row's time is the
// fix time plus 480 minutes of wall-clock time. A line break or comma inside
// a field becomes a space, so every row stays one line of the same columns.
QString positionRow(const Services& services, const QDateTime& optDT, const QString& jd, const QString& wd,
                    const QString& jd_dir, const QString& wd_dir, double distance, qint32 sec_interval, bool isvalid,
                    const QString& water, const QString& ydsd, const QString& xzls);
// A target the reading did not hold is an empty field.
QString echoRow(const Services& services, const QDateTime& optDT, std::optional<double> zj, std::optional<double> zq,
                std::optional<double> zy);

// The position and echo-sounder logs of the current recording, in the folder
// GPS_Data_LOG beside the executable. Nothing is held open: every row is
// appended to its file and on disk before the call returns, so a crash keeps
// every row already written. A row that fails is reported and lost; the next
// one tries the same file again.
class RecordWriter;

class MeasurementLog {
public:
    explicit MeasurementLog(const Services& services) : services_(services) {}

    // Hands the rows to `writer`, which writes them in order on a thread of
    // its own, instead of writing each before the call returns: the log
    // operations then answer success at once, and a row that could not be
    // written is reported to `failed` (with the system's reason) on the
    // writer's thread of birth.
    void setWriter(RecordWriter* writer, std::function<void(const QString&)> failed);

    // The stamp naming the files; set when positioning or recording starts.
    QString strLogFileName() const;
    void setStrLogFileName(const QString& stamp);

    QString folderPath() const;  // ends with "/"
    QString positionLogPath() const;
    QString echoLogPath() const;

    // Appends one position row. The caller passes 0 as `distance` for the first
    // fix of a track, where no segment ends; the log writes what it is given.
    FileOutcome log_to_file(const QDateTime& optDT, const QString& jd, const QString& wd, const QString& jd_dir,
                            const QString& wd_dir, double distance, qint32 sec_interval, bool isvalid,
                            const QString& water, const QString& ydsd, const QString& xzls);

    // Appends one echo-sounder row: nearest, strongest, farthest target in
    // metres, each empty when the reading did not hold it.
    FileOutcome log_to_file2(const QDateTime& optDT, std::optional<double> zj, std::optional<double> zq,
                             std::optional<double> zy);

private:
    FileOutcome appendRow(const QString& fileSuffix, const QString& header, const QString& row);

    const Services& services_;
    RecordWriter* writer_ = nullptr;
    std::function<void(const QString&)> failed_;
    mutable QMutex stampMutex_;  // the stamp may be replaced while a row is written
    QString stamp_;
};

}  // namespace norvik
