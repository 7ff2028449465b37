#include <QLineEdit>

#include "app/main_form.h"
#include "app/survey_data_panel.h"
#include "map/section_map_view.h"
#include "app/survey/discharge_form.h"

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

RecordedTrack TMainForm::liveRecordedTrack() const {
    RecordedTrack live;
    live.source = QStringLiteral("实时轨迹");
    for (const TrackPoint& fix : track_.points()) {
        const auto latitude = signedLatitude(fix.wd, fix.wd_dir);
        const auto longitude = signedLongitude(fix.jd, fix.jd_dir);
        if (!latitude || !longitude) continue;
        // The same moments as the marks: the fix's date and time of day taken as UTC.
        const QDateTime time(fix.time.date(), fix.time.time(), Qt::UTC);
        live.fixes.push_back({time.toMSecsSinceEpoch() / 1000.0, {*latitude, *longitude}, std::nullopt});
    }
    return live;
}

TDischargeForm* TMainForm::dischargeForm() const { return dischargeForm_.data(); }

void TMainForm::openDischargeForm() {
    if (!dischargeForm_) {
        DischargeFormLinks links;
        links.map = sectionView_.get();
        links.marks = [this] { return surveyData_->marks(); };
        links.liveTrack = [this] { return liveRecordedTrack(); };
        dischargeForm_ = new TDischargeForm(services_, this, std::move(links));
        dischargeForm_->setAttribute(Qt::WA_DeleteOnClose);
    }
    dischargeForm_->show();
    dischargeForm_->raise();
    dischargeForm_->activateWindow();
}

}  // namespace norvik
