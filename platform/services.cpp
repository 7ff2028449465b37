#include "platform/services.h"

namespace norvik {

QString Services::dateTimeText(const QDateTime& moment) const {
    const QString date = moment.date().toString(settings.shortDateFormat);
    if (moment.time() == QTime(0, 0)) return date;
    return date + u' ' + moment.time().toString(settings.longTimeFormat);
}

QString Services::longTimeText(const QDateTime& moment) const {
    return moment.time().toString(settings.longTimeFormat);
}

}  // namespace norvik
