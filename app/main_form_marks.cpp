#include <QLineEdit>

#include "app/main_form.h"
#include "app/survey_data_panel.h"
#include "record/record_writer.h"
#include "map/section_map_view.h"
#include "app/survey/discharge_form.h"

namespace norvik {

std::optional<Mark> TMainForm::latestMark(const QString& station, const QString& note) const {
    if (track_.empty()) return std::nullopt;
    return markOfFix(track_.back(), LabelZQ->text(), Edit3->text(), station, note);
}

SurveyDataPanel::CurrentTrack TMainForm::currentTrack() const {
    SurveyDataPanel::CurrentTrack current;
    if (bEnableRecord) {
        // The export reads the file: the rows handed to the writer go first
        // (a few at most, so the wait is short).
        writer_->flush();
        current.logPath = log_.positionLogPath();
    }
    current.fixes.name = strLogFileName() + QStringLiteral("_track");
    current.fixes.track = track_;
    // Positions and times, as the window's fixes have always been exported.
    current.fixes.depths = false;
    return current;
}

RecordedTrack TMainForm::liveRecordedTrack() const {
    RecordedTrack live;
    live.source = QStringLiteral("实时轨迹");
    for (const Fix& fix : track_) {
        if (!fix.positioned) continue;
        live.fixes.push_back({fix.seconds(), {fix.latitude, fix.longitude}, std::nullopt});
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
