#include "platform/services.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace norvik {

namespace {

QString formattedDateTime(const Settings& settings, const QDateTime& moment) {
    const QString date = moment.date().toString(settings.shortDateFormat);
    if (moment.time() == QTime(0, 0)) return date;
    return date + u' ' + moment.time().toString(settings.longTimeFormat);
}

}  // namespace

QString Services::dateTimeText(const QDateTime& moment) const {
    // Every fix's capture line and log row write the time; at many fixes a
    // second the text of one second is kept rather than formatted again.
    // Formats with milliseconds are formatted each time.
    struct Kept {
        QDate date;
        int second = -1;
        QString dateFormat, timeFormat, text;
    };
    thread_local Kept kept;
    const QDate day = moment.date();
    const QTime time = moment.time();
    // The day's first second is not kept: its exact midnight shows the date alone.
    const int second = time.isValid() ? time.msecsSinceStartOfDay() / 1000 : -1;
    const bool keepable = !settings.shortDateFormat.contains(u'z') && !settings.longTimeFormat.contains(u'z');
    if (keepable && second > 0 && kept.second == second && kept.date == day &&
        kept.dateFormat == settings.shortDateFormat && kept.timeFormat == settings.longTimeFormat) {
        return kept.text;
    }
    QString text = formattedDateTime(settings, moment);
    if (keepable && second > 0) kept = {day, second, settings.shortDateFormat, settings.longTimeFormat, text};
    return text;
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
