#include <QVBoxLayout>

#include "app/main_form.h"
#include "app/replay_bar.h"
#include "app/survey_data_panel.h"
#include "map/history_replay.h"
#include "map/live_track.h"
#include "platform/single_box.h"

namespace norvik {

void TMainForm::setUpReplay() {
    replayBar_ = new ReplayBar(services_);
    // Under the map, above the marks.
    static_cast<QVBoxLayout*>(Panel2->layout())->insertWidget(1, replayBar_);
    connect(replayBar_, &ReplayBar::keepLiveTrackChanged, this, &TMainForm::keepLiveTrackChanged);
    connect(replayBar_, &ReplayBar::clearRequested, this, [this] {
        page_->call(QStringLiteral("clear_replay"), {}, [this](const PageCallResult& result) {
            if (!result.ok) pageErrorBox_->show(result.error);
        });
    });
}

void TMainForm::Button11Click() {
    const QPointer<HistoryReplay> previous = replay_;
    HistoryReplay* replay = HistoryReplay::start(this, services_, *page_, {replayBar_->keepLiveTrack()});
    if (!replay) return;
    // One replay on the map at a time: the one before draws nothing more.
    if (previous) previous->stop();
    replay->setErrorDisplay([this](const QString& text) { pageErrorBox_->show(text); });
    replay_ = replay;
    replayBar_->attach(replay);
    connect(replay, &HistoryReplay::loaded, this, [this, replay] { replayLoaded(replay); });
}

void TMainForm::replayLoaded(HistoryReplay* replay) {
    surveyData_->showLogSummary(replay->fileName(), replay->log().contents);
}

void TMainForm::keepLiveTrackChanged(bool keep) {
    // The track is the window's own record, so it can come back whole.
    if (keep) {
        if (!track_.empty()) liveTrack_->redraw(track_);
        return;
    }
    if (!replay_ && !replayBar_->isVisible()) return;
    page_->call(QStringLiteral("remove_overlay"), {PageArgument::omitted()}, [this](const PageCallResult& result) {
        if (!result.ok) pageErrorBox_->show(result.error);
    });
}

}  // namespace norvik
