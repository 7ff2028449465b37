#include "record/log_label.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace norvik {

QString logLabelPath(const QString& positionLogPath) {
    const QFileInfo log(positionLogPath);
    return log.absolutePath() + u'/' + log.completeBaseName() + QStringLiteral(".label");
}

QString readLogLabel(const QString& positionLogPath) {
    QFile file(logLabelPath(positionLogPath));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QString text = QString::fromUtf8(file.read(4096));
    return text.section(u'\n', 0, 0).trimmed();
}

FileOutcome writeLogLabel(const QString& positionLogPath, const QString& label) {
    const QString path = logLabelPath(positionLogPath);
    // One line: a typed line break would only cut the label short when read.
    const QString line = label.simplified();
    if (line.isEmpty()) {
        if (QFile::exists(path) && !QFile::remove(path)) return FileOutcome::failure(QStringLiteral("无法删除 %1").arg(path));
        return FileOutcome::success();
    }
    QDir().mkdir(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return FileOutcome::failure(file.errorString());
    const QByteArray bytes = line.toUtf8() + "\n";
    if (file.write(bytes) != bytes.size() || !file.commit()) return FileOutcome::failure(file.errorString());
    return FileOutcome::success();
}

}  // namespace norvik
