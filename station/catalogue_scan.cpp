#include "station/catalogue_scan.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "record/marks.h"
#include "station/log_figures.h"
#include "station/station_error.h"

namespace norvik {

QString sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString fileSha256(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) return {};
    return QString::fromLatin1(hash.result().toHex());
}

namespace {

// Files written in one commit: a folder of thousands of logs is not
// thousands of disk syncs, and a scan stopped half-way keeps whole batches.
constexpr int kFilesPerCommit = 100;

void applyFigures(LogRecord& log, const LogFigures& figures) {
    log.kind = figures.kind;
    log.start = figures.start;
    log.end = figures.end;
    log.rows = figures.rows;
    log.lengthMetres = figures.lengthMetres;
    log.depthMin = figures.depthMin;
    log.depthMax = figures.depthMax;
    log.bounds = figures.bounds;
}

void applyFile(LogRecord& log, const QFileInfo& file, const QString& sha256) {
    log.path = file.absoluteFilePath();
    log.fileSize = file.size();
    log.fileModified = file.lastModified().toUTC();
    log.fileSha256 = sha256;
    log.missing = false;
}

bool optionsChange(const LogRecord& log, const ScanOptions& options) {
    return (!options.stationUid.isEmpty() && log.stationUid != options.stationUid) ||
           (!options.label.isEmpty() && log.label != options.label);
}

void applyOptions(LogRecord& log, const ScanOptions& options) {
    if (!options.stationUid.isEmpty()) log.stationUid = options.stationUid;
    if (!options.label.isEmpty()) log.label = options.label;
}

// Indexes one log file; returns what happened to the report.
void indexFile(Catalogue& catalogue, const QFileInfo& file, LogKind kind, const Settings& settings,
               const ScanOptions& options, ScanReport& report) {
    const QString path = file.absoluteFilePath();
    std::optional<LogRecord> existing = catalogue.logByPath(path);
    if (existing && !logFileChanged(*existing)) {
        if (existing->missing) {
            catalogue.updateLogFile(existing->stamp.uid, {existing->path, existing->fileSize, existing->fileModified,
                                                          existing->fileSha256, false});
        }
        if (optionsChange(*existing, options)) {
            applyOptions(*existing, options);
            catalogue.saveLog(*existing);
            ++report.updated;
        } else {
            ++report.unchanged;
        }
        return;
    }
    const QString sha256 = fileSha256(path);
    if (!existing) {
        for (const LogRecord& candidate : catalogue.logsWithDigest(sha256)) {
            if (QFileInfo::exists(candidate.path)) continue;
            LogRecord moved = candidate;
            applyFile(moved, file, sha256);
            catalogue.updateLogFile(moved.stamp.uid,
                                    {moved.path, moved.fileSize, moved.fileModified, moved.fileSha256, false});
            if (optionsChange(moved, options)) {
                applyOptions(moved, options);
                catalogue.saveLog(moved);
            }
            ++report.moved;
            return;
        }
    }
    const LogFigures figures = readLogFigures(path, kind, settings);
    LogRecord log = existing.value_or(LogRecord{});
    applyFigures(log, figures);
    applyFile(log, file, sha256);
    applyOptions(log, options);
    catalogue.saveLog(log);
    ++(existing ? report.updated : report.added);
}

void indexMarks(Catalogue& catalogue, const QString& folder, const ScanOptions& options, ScanReport& report) {
    QString marksPath;
    for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files)) {
        if (file.fileName().compare(kMarksFileName, Qt::CaseInsensitive) == 0) marksPath = file.absoluteFilePath();
    }
    if (marksPath.isEmpty()) return;
    const MarksContents contents = readMarks(marksPath);
    if (!contents.outcome) {
        report.skipped.push_back({marksPath, contents.outcome.error});
        return;
    }
    std::vector<LogRecord> positionLogs;
    for (LogRecord& log : catalogue.logsInFolder(folder)) {
        if (log.kind == LogKind::Position && log.start.isValid()) positionLogs.push_back(std::move(log));
    }
    catalogue.inTransaction([&] {
        const auto logDuring = [&](const QDateTime& time) -> const LogRecord* {
            for (const LogRecord& log : positionLogs) {
                if (log.start <= time && time <= log.end) return &log;
            }
            return nullptr;
        };
        for (const Mark& mark : contents.marks) {
            if (auto indexed = catalogue.markFromFile(marksPath, mark.utcTime, mark.latitude, mark.longitude)) {
                // A mark made while its recording was under way finds the log once it is indexed.
                const LogRecord* log = indexed->logUid.isEmpty() ? logDuring(mark.utcTime) : nullptr;
                if (log) {
                    indexed->logUid = log->stamp.uid;
                    if (indexed->stationUid.isEmpty()) indexed->stationUid = log->stationUid;
                    catalogue.saveMark(*indexed);
                }
                continue;
            }
            MarkRecord record;
            record.time = mark.utcTime;
            record.latitude = mark.latitude;
            record.longitude = mark.longitude;
            record.depth = mark.depth;
            record.speed = mark.speed;
            record.number = mark.station;
            record.note = mark.note;
            record.sourcePath = marksPath;
            if (const LogRecord* log = logDuring(mark.utcTime)) {
                record.logUid = log->stamp.uid;
                record.stationUid = log->stationUid;
            }
            if (!options.stationUid.isEmpty()) record.stationUid = options.stationUid;
            catalogue.saveMark(record);
            ++report.marksAdded;
        }
    });
}

}  // namespace

ScanReport scanLogFolder(Catalogue& catalogue, const QString& folder, const Settings& settings,
                         const ScanOptions& options) {
    const QDir directory(folder);
    if (!directory.exists()) throw StationError(QStringLiteral("文件夹 %1 不存在").arg(folder));
    if (!QFileInfo(folder).isReadable()) throw StationError(QStringLiteral("无法读取文件夹 %1").arg(folder));
    const QString absoluteFolder = QDir::cleanPath(directory.absolutePath());

    ScanReport report;
    std::vector<std::pair<QFileInfo, LogKind>> logs;
    for (const QFileInfo& file : directory.entryInfoList(QDir::Files | QDir::Readable, QDir::Name)) {
        if (file.suffix().compare(QStringLiteral("csv"), Qt::CaseInsensitive) != 0) continue;
        if (file.fileName().compare(kMarksFileName, Qt::CaseInsensitive) == 0) continue;
        const auto kind = logKindOfFile(file.absoluteFilePath());
        if (!kind) {
            report.skipped.push_back({file.absoluteFilePath(), QStringLiteral("不是位置记录或测深记录")});
            continue;
        }
        if (options.kind && *kind != *options.kind) continue;
        logs.emplace_back(file, *kind);
    }

    const int total = int(logs.size());
    for (int first = 0; first < total && !report.stopped; first += kFilesPerCommit) {
        const int last = std::min(total, first + kFilesPerCommit);
        int done = first;
        catalogue.inTransaction([&] {
            for (; done < last; ++done) {
                const auto& [file, kind] = logs[size_t(done)];
                try {
                    indexFile(catalogue, file, kind, settings, options, report);
                } catch (const StationError& error) {
                    report.skipped.push_back({file.absoluteFilePath(), error.text()});
                }
                ++report.files;
                if (options.progress && !options.progress(done + 1, total)) {
                    report.stopped = true;
                    ++done;
                    break;
                }
            }
        });
    }
    if (report.stopped) return report;

    for (const LogRecord& log : catalogue.logsInFolder(absoluteFolder)) {
        if (log.missing || QFileInfo::exists(log.path)) continue;
        if (options.kind && log.kind != *options.kind) continue;
        catalogue.updateLogFile(log.stamp.uid, {log.path, log.fileSize, log.fileModified, log.fileSha256, true});
        ++report.missing;
    }
    indexMarks(catalogue, absoluteFolder, options, report);
    return report;
}

LogRecord indexLogFile(Catalogue& catalogue, const QString& path, const Settings& settings,
                       const ScanOptions& options) {
    const QFileInfo file(path);
    const auto kind = logKindOfFile(file.absoluteFilePath());
    if (!kind) throw StationError(QStringLiteral("%1 不是位置记录或测深记录").arg(path));
    ScanReport report;
    indexFile(catalogue, file, *kind, settings, options, report);
    const auto log = catalogue.logByPath(file.absoluteFilePath());
    if (!log) throw StationError(QStringLiteral("资料库中找不到刚收入的记录 %1").arg(path));
    return *log;
}

int indexFolderMarks(Catalogue& catalogue, const QString& folder, const ScanOptions& options) {
    ScanReport report;
    indexMarks(catalogue, QDir::cleanPath(QDir(folder).absolutePath()), options, report);
    return report.marksAdded;
}

}  // namespace norvik
