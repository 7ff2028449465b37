#include <QLineEdit>

#include "app/main_form.h"

namespace norvik {

std::optional<Mark> TMainForm::latestMark(const QString& station, const QString& note) const {
    // LabelGPS shows the latest decoded fix as "当前:jd,jd_dir,wd,wd_dir" and
    // the metrics hold its time; before the first fix neither has one.
    const QString prefix = QStringLiteral("当前:");
    const QString shown = LabelGPS->text();
    if (!shown.startsWith(prefix)) return std::nullopt;
    const QStringList parts = shown.mid(prefix.size()).split(u',');
    if (parts.size() != 4) return std::nullopt;
    return markOfFix(metrics_.yd_preDT(), parts[0], parts[2], parts[1], parts[3], LabelZQ->text(), Edit3->text(),
                     station, note);
}

}  // namespace norvik
