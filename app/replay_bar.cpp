#include "app/replay_bar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <iterator>

#include "platform/services.h"
#include "platform/widgets.h"

namespace norvik {

namespace {

constexpr ReplaySpeed kSpeeds[] = {ReplaySpeed::Normal, ReplaySpeed::RealTime, ReplaySpeed::RealTimeTen,
                                   ReplaySpeed::RealTimeHundred, ReplaySpeed::Whole};
constexpr int kSpeedCount = static_cast<int>(std::size(kSpeeds));

}  // namespace

ReplayBar::ReplayBar(const Services& services, QWidget* parent) : QWidget(parent), services_(services) {
    setObjectName(QStringLiteral("ReplayBar"));
    ButtonReplayPlay = makeButton(QStringLiteral("暂停"), QStringLiteral("ButtonReplayPlay"));
    ButtonReplayStop = makeButton(QStringLiteral("停止"), QStringLiteral("ButtonReplayStop"));
    ComboReplaySpeed = new QComboBox;
    ComboReplaySpeed->setObjectName(QStringLiteral("ComboReplaySpeed"));
    ComboReplaySpeed->setAccessibleName(QStringLiteral("回放速度"));
    const QString step = QString::number(services.intervals.replayStepMs / 1000.0);
    ComboReplaySpeed->addItems({QStringLiteral("每段 %1 秒").arg(step), QStringLiteral("×1 实时"),
                                QStringLiteral("×10 实时"), QStringLiteral("×100 实时"), QStringLiteral("全部")});
    ComboReplaySpeed->setToolTip(QStringLiteral("每段 %1 秒：每 %1 秒画一段，不论记录的时间间隔；\n"
                                                "×1 / ×10 / ×100 实时：按记录中定位的时间回放，与记录时一样快或快 10 倍、100 倍；\n"
                                                "全部：立即画出整条轨迹")
                                     .arg(step));
    SliderReplay = new QSlider(Qt::Horizontal);
    SliderReplay->setObjectName(QStringLiteral("SliderReplay"));
    SliderReplay->setAccessibleName(QStringLiteral("回放位置"));
    SliderReplay->setMinimumWidth(120);
    LabelReplay = new QLabel;
    LabelReplay->setObjectName(QStringLiteral("LabelReplay"));
    LabelReplay->setTextFormat(Qt::PlainText);
    // The text is long; it never widens the window, and its tooltip has it whole.
    LabelReplay->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    LabelReplay->setMinimumWidth(80);
    CheckFollowReplay = new QCheckBox(QStringLiteral("跟随回放"));
    CheckFollowReplay->setObjectName(QStringLiteral("CheckFollowReplay"));
    CheckFollowReplay->setChecked(true);
    CheckFollowReplay->setToolTip(QStringLiteral("回放时地图跟随回放的轨迹；回放开始时地图不再跟随实时设备"));
    CheckKeepLive = new QCheckBox(QStringLiteral("保留实时轨迹"));
    CheckKeepLive->setObjectName(QStringLiteral("CheckKeepLive"));
    CheckKeepLive->setToolTip(QStringLiteral("回放时实时轨迹留在地图上；不选时回放前清除地图"));
    ButtonReplayClear = makeButton(QStringLiteral("清除回放"), QStringLiteral("ButtonReplayClear"));
    ButtonReplayClose = makeButton(QStringLiteral("关闭"), QStringLiteral("ButtonReplayClose"));
    ButtonReplayClose->setToolTip(QStringLiteral("收起回放栏，回放轨迹留在地图上"));

    // Two rows: the drawing controls with the slider, then where the replay
    // stands and what becomes of its track; one row would squeeze the figures.
    auto* controls = new QHBoxLayout;
    controls->setSpacing(4);
    controls->addWidget(new QLabel(QStringLiteral("回放")));
    for (QWidget* widget : {static_cast<QWidget*>(ButtonReplayPlay), static_cast<QWidget*>(ButtonReplayStop),
                            static_cast<QWidget*>(ComboReplaySpeed)}) {
        controls->addWidget(widget);
    }
    controls->addWidget(SliderReplay, 1);
    auto* status = new QHBoxLayout;
    status->setSpacing(4);
    status->addWidget(LabelReplay, 1);
    status->addWidget(CheckFollowReplay);
    status->addWidget(CheckKeepLive);
    status->addWidget(ButtonReplayClear);
    status->addWidget(ButtonReplayClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(2);
    layout->addLayout(controls);
    layout->addLayout(status);
    hide();

    connect(ButtonReplayPlay, &QPushButton::clicked, this, [this] {
        if (!replay_) return;
        if (replay_->state() == HistoryReplay::State::Playing) {
            replay_->pause();
        } else {
            replay_->play();
        }
    });
    connect(ButtonReplayStop, &QPushButton::clicked, this, [this] {
        if (replay_) replay_->stop();
    });
    connect(ComboReplaySpeed, &QComboBox::activated, this, [this](int index) {
        if (replay_ && index >= 0 && index < kSpeedCount) replay_->setSpeed(kSpeeds[index]);
    });
    connect(SliderReplay, &QSlider::sliderReleased, this, &ReplayBar::seekToSlider);
    connect(SliderReplay, &QSlider::valueChanged, this, [this] {
        // Dragging draws once, on release; a click or a key moves at once.
        if (!updatingSlider_ && !SliderReplay->isSliderDown()) seekToSlider();
    });
    connect(CheckKeepLive, &QCheckBox::toggled, this, &ReplayBar::keepLiveTrackChanged);
    connect(CheckFollowReplay, &QCheckBox::toggled, this, &ReplayBar::followReplayChanged);
    connect(ButtonReplayClear, &QPushButton::clicked, this, [this] {
        if (replay_) replay_->stop();
        hide();
        emit clearRequested();
    });
    connect(ButtonReplayClose, &QPushButton::clicked, this, &QWidget::hide);
}

bool ReplayBar::keepLiveTrack() const { return CheckKeepLive->isChecked(); }

ReplaySpeed ReplayBar::speed() const {
    return kSpeeds[std::clamp(ComboReplaySpeed->currentIndex(), 0, kSpeedCount - 1)];
}

bool ReplayBar::followReplay() const { return CheckFollowReplay->isChecked(); }

void ReplayBar::attach(HistoryReplay* replay) {
    replay_ = replay;
    ComboReplaySpeed->setCurrentIndex(0);
    updatingSlider_ = true;
    SliderReplay->setRange(0, 0);
    updatingSlider_ = false;
    LabelReplay->setText(QStringLiteral("%1 正在读取……").arg(QFileInfo(replay->fileName()).fileName()));
    connect(replay, &HistoryReplay::loaded, this, [this] {
        updatingSlider_ = true;
        SliderReplay->setRange(1, static_cast<int>(std::max<size_t>(1, replay_->log().contents.track.size())));
        updatingSlider_ = false;
        showProgress();
    });
    connect(replay, &HistoryReplay::progressed, this, &ReplayBar::showProgress);
    connect(replay, &HistoryReplay::stateChanged, this, &ReplayBar::showState);
    connect(replay, &HistoryReplay::finished, this, [this, replay] {
        // A later replay may already have taken the bar over.
        if (replay_ == replay) showState();
    });
    showState();
    show();
}

void ReplayBar::showProgress() {
    if (!replay_) return;
    updatingSlider_ = true;
    if (!SliderReplay->isSliderDown()) SliderReplay->setValue(static_cast<int>(replay_->drawn()));
    updatingSlider_ = false;
    LabelReplay->setText(replayProgressText(replay_->log(), replay_->drawn(), services_.settings.longTimeFormat));
    LabelReplay->setToolTip(LabelReplay->text());
    SliderReplay->setToolTip(QStringLiteral("第 %1 / %2 点").arg(replay_->drawn()).arg(replay_->log().contents.track.size()));
}

void ReplayBar::showState() {
    const bool running = replay_ && replay_->state() != HistoryReplay::State::Ended;
    const bool playing = running && replay_->state() != HistoryReplay::State::Paused;
    ButtonReplayPlay->setText(playing ? QStringLiteral("暂停") : QStringLiteral("继续"));
    ButtonReplayPlay->setEnabled(running && replay_->state() != HistoryReplay::State::Loading);
    ButtonReplayStop->setEnabled(running);
    ComboReplaySpeed->setEnabled(running);
    SliderReplay->setEnabled(running && replay_->state() != HistoryReplay::State::Loading);
}

void ReplayBar::seekToSlider() {
    if (replay_) replay_->seek(static_cast<size_t>(SliderReplay->value()));
}

}  // namespace norvik
