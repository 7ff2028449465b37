#include "platform/services.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace norvik {

QString Services::dateTimeText(const QDateTime& moment) const {
    const QString date = moment.date().toString(settings.shortDateFormat);
    if (moment.time() == QTime(0, 0)) return date;
    return date + u' ' + moment.time().toString(settings.longTimeFormat);
}

QString Services::longTimeText(const QDateTime& moment) const {
    return moment.time().toString(settings.longTimeFormat);
}

QString writableDataFolder(const QString& appDir) {
    if (QFileInfo(appDir).isWritable()) return appDir;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(folder);
    return folder;
}

}  // namespace norvik
