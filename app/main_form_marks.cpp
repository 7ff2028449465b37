#include <QLineEdit>

#include "app/main_form.h"
#include "app/survey_data_panel.h"

namespace norvik {

std::optional<Mark> TMainForm::latestMark(const QString& station, const QString& note) const {
    if (track_.empty()) return std::nullopt;
    const TrackPoint& fix = track_.last();
    return markOfFix(fix.time, fix.jd, fix.wd, fix.jd_dir, fix.wd_dir, LabelZQ->text(), Edit3->text(), station, note);
}

SurveyDataPanel::CurrentTrack TMainForm::currentTrack() const {
    SurveyDataPanel::CurrentTrack current;
    if (bEnableRecord) current.logPath = log_.positionLogPath();
    current.fixes.name = strLogFileName() + QStringLiteral("_track");
    for (const TrackPoint& fix : track_.points()) {
        const auto latitude = signedLatitude(fix.wd, fix.wd_dir);
        const auto longitude = signedLongitude(fix.jd, fix.jd_dir);
        if (!latitude || !longitude) continue;
        // The fix time is the device's time of day on a calendar date, with no zone.
        current.fixes.points.push_back(
            {QDateTime(fix.time.date(), fix.time.time(), Qt::UTC), *latitude, *longitude, std::nullopt, std::nullopt});
    }
    return current;
}

}  // namespace norvik
