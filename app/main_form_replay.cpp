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
#include "measure/number_text.h"
#include "platform/services.h"
#include "platform/single_box.h"
#include "record/position_log_reader.h"

namespace norvik {

namespace {

std::optional<double> shownNumber(const QString& text) {
    if (text.trimmed().isEmpty()) return std::nullopt;
    return decimalNumber(text);
}

}  // namespace

void TMainForm::setUpReplay() {
    replayBar_ = new ReplayBar(services_);
    // Right under the map.
    static_cast<QVBoxLayout*>(mapColumn_->layout())->addWidget(replayBar_);
    connect(replayBar_, &ReplayBar::keepLiveTrackChanged, this, &TMainForm::keepLiveTrackChanged);
    connect(replayBar_, &ReplayBar::clearRequested, this, [this] {
        replayChart_.clear();
        charts_->setSource(TrackChartView::Source::Live);
        page_->call(QStringLiteral("clear_replay"), {}, [this](const PageCallResult& result) {
            if (!result.ok) pageErrorBox_->show(result.error);
        });
    });

    charts_ = new TrackChartView(liveChart_, replayChart_, services_.intervals.displayRefreshMs);
    charts_->hide();
    charts_->setMinimumHeight(180);
    mapSplitter_->insertWidget(1, charts_);
    connect(charts_, &TrackChartView::samplePicked, this, &TMainForm::showChartCursor);
    ButtonCharts = new QToolButton;
    ButtonCharts->setObjectName(QStringLiteral("ButtonCharts"));
    ButtonCharts->setText(QStringLiteral("曲线图"));
    ButtonCharts->setToolTip(QStringLiteral("速度、校正流速和水深随时间或距离的曲线"));
    ButtonCharts->setCheckable(true);
    auto* header = static_cast<QHBoxLayout*>(Panel5->layout());
    header->insertWidget(header->indexOf(ButtonSettings), ButtonCharts, 0, Qt::AlignVCenter);
    connect(ButtonCharts, &QToolButton::toggled, this, [this](bool shown) {
        charts_->setVisible(shown);
        if (!shown) return;
        // The marks give up what they can spare; map and charts share the rest.
        const int marks = surveyData_->minimumSizeHint().height();
        const int rest = std::max(0, mapSplitter_->height() - marks - 2 * mapSplitter_->handleWidth());
        mapSplitter_->setSizes({rest - rest * 2 / 5, rest * 2 / 5, marks});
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
    replayChart_.clear();
    for (const ReplayPoint& point : replay->log().points) {
        if (!point.utcTime) continue;  // a row of the position log only
        replayChart_.append({*point.utcTime, point.distance, point.speed, point.correctedFlow, point.depth,
                             point.longitude, point.latitude,
                             std::pair{point.longitudeHemisphere, point.latitudeHemisphere}});
    }
    charts_->setSource(TrackChartView::Source::Replay);
    charts_->dataChanged();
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

void TMainForm::addLiveChartSample() {
    const TrackPoint& fix = track_.last();
    if (track_.points().size() == 1) liveChart_.clear();
    liveChart_.append({QDateTime(fix.time.date(), fix.time.time(), Qt::UTC), metrics_.yd_distance(),
                       track_.points().size() > 1 ? shownNumber(panel_.text(Edit3)) : std::nullopt,
                       shownNumber(panel_.text(EditJZLS)), targetMetres(panel_.text(LabelZQ)), fix.jd, fix.wd,
                       std::nullopt});
    charts_->dataChanged();
}

void TMainForm::showChartCursor(const ChartSample& sample) {
    // One call on the page at a time; a pointer sweeping the chart sends the latest pick only.
    if (cursorCallOnItsWay_) {
        nextCursor_ = sample;
        return;
    }
    QList<PageArgument> arguments{sample.longitude, sample.latitude};
    if (sample.hemispheres) arguments << sample.hemispheres->first << sample.hemispheres->second;
    cursorCallOnItsWay_ = true;
    page_->call(QStringLiteral("show_cursor"), arguments, [this, guard = QPointer<TMainForm>(this)](const PageCallResult& result) {
        if (!guard) return;
        cursorCallOnItsWay_ = false;
        if (!result.ok) pageErrorBox_->show(result.error);
        if (nextCursor_) {
            const ChartSample next = *nextCursor_;
            nextCursor_.reset();
            showChartCursor(next);
        }
    });
}

}  // namespace norvik
