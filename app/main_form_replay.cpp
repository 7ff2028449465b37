#include <QCheckBox>
#include <QHBoxLayout>
#include <QLayout>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/main_form.h"
#include "app/replay_bar.h"
#include "app/survey_data_panel.h"
#include "charts/track_chart_view.h"
#include "map/history_replay.h"
#include "map/live_track.h"
#include "map/replay_log.h"
#include "platform/services.h"
#include "platform/single_box.h"
#include "platform/user_settings.h"

namespace norvik {

void TMainForm::setUpReplay() {
    replayBar_ = new ReplayBar(services_);
    // Right under the map.
    static_cast<QVBoxLayout*>(mapColumn_->layout())->addWidget(replayBar_);
    connect(replayBar_, &ReplayBar::keepLiveTrackChanged, this, &TMainForm::keepLiveTrackChanged);
    replayBar_->CheckFollowReplay->setChecked(remembered_->value(remembered::followReplay).toString() != u"false");
    connect(replayBar_, &ReplayBar::followReplayChanged, this, [this](bool follow) {
        remembered_->setValue(remembered::followReplay, follow ? QStringLiteral("true") : QStringLiteral("false"));
        if (replay_) followReplay(follow);
    });
    connect(replayBar_, &ReplayBar::clearRequested, this, [this] {
        charts_->setReplay(nullptr);
        charts_->setSource(TrackChartView::Source::Live);
        page_->call(QStringLiteral("clear_replay"), {}, [this](const PageCallResult& result) {
            if (!result.ok) pageErrorBox_->show(result.error);
        });
    });

    charts_ = new TrackChartView(track_, services_.intervals.displayRefreshMs);
    charts_->hide();
    charts_->setMinimumHeight(180);
    mapSplitter_->insertWidget(1, charts_);
    connect(charts_, &TrackChartView::fixPicked, this, &TMainForm::showChartCursor);
    ButtonCharts = new QToolButton;
    ButtonCharts->setObjectName(QStringLiteral("ButtonCharts"));
    ButtonCharts->setText(QStringLiteral("曲线图"));
    ButtonCharts->setToolTip(QStringLiteral("速度、校正流速和水深随时间或距离的曲线"));
    ButtonCharts->setCheckable(true);
    auto* header = static_cast<QHBoxLayout*>(Panel5->layout());
    header->insertWidget(header->indexOf(ButtonSettings), ButtonCharts, 0, Qt::AlignVCenter);
    connect(ButtonCharts, &QToolButton::toggled, this, [this](bool shown) {
        charts_->setVisible(shown);
        shareMapColumn();
    });
}

void TMainForm::shareMapColumn() {
    // With the charts, the marks give up what they can spare.
    const bool charts = charts_->isVisibleTo(this);
    // Its size hint asks for more than its maximum: the splitter would leave
    // the difference empty below it.
    const int marks = std::min(charts ? surveyData_->minimumSizeHint().height() : surveyData_->sizeHint().height(),
                               surveyData_->maximumHeight());
    const int rest = std::max(0, mapSplitter_->height() - marks - 2 * mapSplitter_->handleWidth());
    mapSplitter_->setSizes({charts ? rest - rest * 2 / 5 : rest, charts ? rest * 2 / 5 : 0, marks});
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
    // The replay is what the operator looks at now: the map stops following
    // the live device, and the chart's readout and its ring of the live track go.
    followReplay(replayBar_->followReplay());
    charts_->clearPick();
    nextCursor_.reset();
    page_->call(QStringLiteral("hide_cursor"), {}, [this](const PageCallResult& result) {
        if (!result.ok) pageErrorBox_->show(result.error);
    });
    connect(replay, &HistoryReplay::loaded, this, [this, replay] { replayLoaded(replay); });
}

void TMainForm::replayLoaded(HistoryReplay* replay) {
    surveyData_->showLogSummary(replay->fileName(), replay->log().contents.outcome, replay->log().summary);
    charts_->setReplay(replay->track());
    charts_->setSource(TrackChartView::Source::Replay);
    charts_->dataChanged();
}

void TMainForm::followReplay(bool follow) {
    page_->call(QStringLiteral("set_replay_follow"), {follow ? QStringLiteral("1") : QStringLiteral("0")},
                [this](const PageCallResult& result) {
                    if (!result.ok) pageErrorBox_->show(result.error);
                });
}

void TMainForm::keepLiveTrackChanged(bool keep) {
    // The track is the window's own record, so it can come back whole.
    if (keep) {
        if (!track_.empty()) liveTrack_->redraw(track_);
        return;
    }
    page_->call(QStringLiteral("remove_overlay"), {PageArgument::omitted()}, [this](const PageCallResult& result) {
        if (!result.ok) pageErrorBox_->show(result.error);
    });
}

void TMainForm::showChartCursor(int index) {
    const Fix& fix = charts_->track()[static_cast<size_t>(index)];
    // Where the track was drawn: a live fix with the signs the page already
    // has, a replayed one with the letters the replay drew it with.
    QList<PageArgument> arguments{fix.longitudeText, fix.latitudeText};
    if (charts_->source() == TrackChartView::Source::Replay) {
        arguments << pageHemisphere(fix.longitudeHemisphere) << pageHemisphere(fix.latitudeHemisphere);
    }
    callShowCursor(std::move(arguments));
}

void TMainForm::callShowCursor(QList<PageArgument> arguments) {
    // One call on the page at a time; a pointer sweeping the chart sends the latest pick only.
    if (cursorCallOnItsWay_) {
        nextCursor_ = std::move(arguments);
        return;
    }
    cursorCallOnItsWay_ = true;
    page_->call(QStringLiteral("show_cursor"), arguments, [this, guard = QPointer<TMainForm>(this)](const PageCallResult& result) {
        if (!guard) return;
        cursorCallOnItsWay_ = false;
        if (!result.ok) pageErrorBox_->show(result.error);
        if (nextCursor_) {
            QList<PageArgument> next = std::move(*nextCursor_);
            nextCursor_.reset();
            callShowCursor(std::move(next));
        }
    });
}

void TMainForm::replayLogFile(const QString& path, bool wholeAtOnce) {
    const QPointer<HistoryReplay> previous = replay_;
    HistoryReplay::Options options{replayBar_->keepLiveTrack()};
    if (wholeAtOnce) options.speed = ReplaySpeed::Whole;
    HistoryReplay* replay = HistoryReplay::startFile(this, services_, *page_, path, options);
    if (previous) previous->stop();
    replay->setErrorDisplay([this](const QString& text) { pageErrorBox_->show(text); });
    replay_ = replay;
    replayBar_->attach(replay);
    connect(replay, &HistoryReplay::loaded, this, [this, replay] { replayLoaded(replay); });
}

}  // namespace norvik
