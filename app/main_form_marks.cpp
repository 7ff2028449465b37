#include <QDockWidget>
#include <QLineEdit>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include "app/main_form.h"
#include "app/survey_data_panel.h"
#include "record/measurement_log.h"
#include "map/section_map_view.h"
#include "app/survey/discharge_form.h"
#include "app/station/station_tools.h"
#include "record/logged_time.h"

namespace norvik {

std::optional<Mark> TMainForm::latestMark(const QString& station, const QString& note) const {
    if (track_.empty()) return std::nullopt;
    return markOfFix(track_.back(), LabelZQ->text(), Edit3->text(), station, note);
}

SurveyDataPanel::CurrentTrack TMainForm::currentTrack() const {
    SurveyDataPanel::CurrentTrack current;
    // The track since 开启定位, named by its first fix as the logs show its time.
    if (track_.empty()) return current;
    const QDateTime first = track_.front().utcTime.toUTC().addSecs(kLoggedTimeShiftSeconds);
    current.fixes.name = logFileStamp(QDateTime(first.date(), first.time())) + QStringLiteral("_track");
    current.fixes.track = track_;
    // Positions and times, as the window's fixes have always been exported.
    current.fixes.depths = false;
    return current;
}

TDischargeForm* TMainForm::dischargeForm() const { return dischargeForm_.data(); }

void TMainForm::buildDischargeDock() {
    dischargeDock_ = new QDockWidget(QStringLiteral("测流"), this);
    dischargeDock_->setObjectName(QStringLiteral("DockDischarge"));
    dischargeDock_->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    dischargeDock_->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                                QDockWidget::DockWidgetFloatable);
    addDockWidget(Qt::RightDockWidgetArea, dischargeDock_);
    dischargeDock_->hide();
    // Beside the map the form takes one column; floating, it has room for two.
    connect(dischargeDock_, &QDockWidget::topLevelChanged, this, [this](bool floating) {
        if (dischargeForm_) dischargeForm_->setCompact(!floating);
        if (!floating) return;
        if (const QScreen* screen = dischargeDock_->screen()) {
            dischargeDock_->resize(QSize(1100, 760).boundedTo(screen->availableGeometry().size() * 9 / 10));
        }
    });
}

void TMainForm::ensureDischargeForm() {
    if (dischargeForm_) return;
    DischargeFormLinks links;
    links.map = sectionView_.get();
    links.marks = [this] { return surveyData_->marks(); };
    links.liveTrack = [this]() -> const Track& { return track_; };
    stationTools_->lendTo(links);
    dischargeForm_ = new TDischargeForm(services_, dischargeDock_, std::move(links));
    // A panel's content, not a window of its own (the dock is the window when it floats).
    dischargeForm_->setWindowFlags(Qt::Widget);
    dischargeForm_->setCompact(!dischargeDock_->isFloating());
    dischargeDock_->setWidget(dischargeForm_);
}

void TMainForm::openDischargeForm() {
    ensureDischargeForm();
    const bool opening = dischargeDock_->isHidden();
    dischargeDock_->show();
    dischargeDock_->raise();
    if (!opening || dischargeDock_->isFloating() || dischargePlaced_) return;
    dischargePlaced_ = true;
    // Beside the map, which keeps at least half of the window's width.
    QTimer::singleShot(0, this, [this] {
        if (dischargeDock_->isFloating() || !dischargeDock_->isVisible()) return;
        const int side = width() - Panel2->width() - (dischargeDock_->isVisible() ? dischargeDock_->width() : 0);
        const int room = width() - (width() + 1) / 2 - side - 2 * style()->pixelMetric(QStyle::PM_DockWidgetSeparatorExtent);
        if (dischargeDock_->width() > room || dischargeDock_->width() < std::min(room, 340)) {
            resizeDocks({dischargeDock_}, {std::max(room, 260)}, Qt::Horizontal);
        }
    });
}

}  // namespace norvik
