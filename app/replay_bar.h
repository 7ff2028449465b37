#pragma once

#include <QPointer>
#include <QWidget>

#include "map/history_replay.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

namespace norvik {

struct Services;

// The controls of a replay, under the map while a replay is on it: play and
// pause, stop, speed, a slider that shows and moves the position, and the
// time and distance replayed. It stays after the replay has ended, until the
// replayed track is cleared or the bar closed.
class ReplayBar final : public QWidget {
    Q_OBJECT
public:
    explicit ReplayBar(const Services& services, QWidget* parent = nullptr);

    // Shows the bar for a replay that has just started, at the replay step's pace.
    void attach(HistoryReplay* replay);
    HistoryReplay* replay() const { return replay_; }

    bool keepLiveTrack() const;
    // The map follows the replay rather than the live device.
    bool followReplay() const;
    ReplaySpeed speed() const;

    QPushButton* ButtonReplayPlay;
    QPushButton* ButtonReplayStop;
    QComboBox* ComboReplaySpeed;
    QSlider* SliderReplay;
    QLabel* LabelReplay;
    QCheckBox* CheckFollowReplay;
    QCheckBox* CheckKeepLive;
    QPushButton* ButtonReplayClear;
    QPushButton* ButtonReplayClose;

signals:
    // The operator changed whether the live track stays beside the replay.
    void keepLiveTrackChanged(bool keep);
    void followReplayChanged(bool follow);
    // The operator asked to take the replayed track off the map.
    void clearRequested();

private:
    void showProgress();
    void showState();
    void seekToSlider();

    const Services& services_;
    QPointer<HistoryReplay> replay_;
    bool updatingSlider_ = false;
};

}  // namespace norvik
