#pragma once

#include <QObject>
#include <QString>
#include <QDateTime>
#include <QTimer>

#include <algorithm>

#include <functional>
#include <memory>
#include <optional>

#include "map/map_page.h"
#include "map/replay_log.h"
#include "platform/services.h"

class QWidget;

namespace norvik {

// How fast a replay goes: Normal is one segment per replay step (200 ms), Ten
// and Hundred ten and a hundred times that, Whole draws all that is left at
// once. The real-time speeds play the log by its own fix times, once, ten
// times or a hundred times as fast as it was recorded.
enum class ReplaySpeed {
    Normal = 1,
    Ten = 10,
    Hundred = 100,
    Whole = 0,
    RealTime = -1,
    RealTimeTen = -10,
    RealTimeHundred = -100
};

// How many times as fast as recorded a real-time speed plays; 0 for the others.
inline int realTimeFactor(ReplaySpeed speed) { return std::max(0, -static_cast<int>(speed)); }

// The timer tick of a replay and the segments each tick adds. A fast replay
// ticks no more often than every 40 ms (or every step, when steps are
// shorter) and adds several segments a tick, so the page gets few calls with
// many points instead of one call per segment.
struct ReplayPace {
    int tickMs = 0;
    int segmentsPerTick = 0;
};
ReplayPace replayPace(int stepMs, ReplaySpeed speed);

// Replays a recorded file onto the map: the first line with a position is
// the replay's start pin, every later one adds a segment from the one before,
// drawn in the replay's own colour on a layer of its own. The file is read
// and decoded on a worker thread; the segments come on a timer, so the
// window keeps working meanwhile. It can be paused, sped up, moved to any
// point and stopped; when it has drawn everything it fits the view to the
// replayed track and says "数据加载完成".
class HistoryReplay final : public QObject {
    Q_OBJECT

public:
    // Points sent in one page call at most.
    static constexpr size_t kPointsPerCall = 20000;

    struct Options {
        // Leave the live track on the map beside the replay; otherwise the
        // map is cleared first.
        bool keepLiveTrack = false;
        ReplaySpeed speed = ReplaySpeed::Normal;
    };

    enum class State { Loading, Playing, Paused, Ended };

    // Asks for a file; when one is chosen, clears the map and starts replaying
    // it. The replay is a child of `parent` and deletes itself when it ends.
    // Returns nullptr, having done nothing, when the dialog is cancelled.
    static HistoryReplay* start(QWidget* parent, const Services& services, MapPage& page, Options options);
    static HistoryReplay* start(QWidget* parent, const Services& services, MapPage& page) {
        return start(parent, services, page, Options{});
    }
    // The same with a file already chosen.
    static HistoryReplay* startFile(QWidget* parent, const Services& services, MapPage& page, const QString& fileName,
                                    Options options);

    const QString& fileName() const { return fileName_; }
    State state() const { return state_; }
    ReplaySpeed speed() const { return speed_; }
    // The file as read, once loaded; empty while loading.
    const ReplayLog& log() const { return *log_; }
    // Its track, for the views that show it beyond the replay's end.
    std::shared_ptr<const Track> track() const { return {log_, &log_->contents.track}; }
    // Points on the map (the start pin counts as one).
    size_t drawn() const { return drawn_; }
    // Points that should be on the map by now; the page catches up to it.
    size_t target() const { return target_; }

    void pause();
    void play();
    void setSpeed(ReplaySpeed speed);
    // Shows the track up to `points` points (at least the start pin),
    // drawing the rest at once going forward and drawing again from the
    // start going back; a playing replay goes on from there.
    void seek(size_t points);
    // Ends the replay where it is: nothing more is drawn, and no message.
    void stop();

    // Where a failed page call or file error is reported; the application's
    // default error display unless set.
    void setErrorDisplay(std::function<void(const QString&)> display) { errorDisplay_ = std::move(display); }

signals:
    // The file has been read; log() holds it.
    void loaded();
    // drawn() has changed.
    void progressed();
    void stateChanged();
    // Emitted once, however the replay ends, just before it deletes itself;
    // `completed` when every point was drawn.
    void finished(bool completed);

private:
    HistoryReplay(QWidget* parent, const Services& services, MapPage& page, QString fileName, Options options);

    using Step = std::function<void()>;
    void callPage(const QString& function, const QList<PageArgument>& arguments, Step next);
    void readFile();
    void fileRead(ReplayLog log);
    void tick();
    void pump();
    void restartPacing();
    void complete();
    // Real time: from here on, the fix times are measured from this point and this moment.
    void anchorRealTime();
    std::optional<double> fixSeconds(size_t index) const;
    void fail(const QString& error);
    void end(bool completed);
    void setState(State state);
    QWidget* window() const;

    const Services& services_;
    MapPage& page_;
    std::function<void(const QString&)> errorDisplay_;
    QString fileName_;
    Options options_;
    std::shared_ptr<const ReplayLog> log_;
    State state_ = State::Loading;
    ReplaySpeed speed_;
    QTimer paceTimer_;
    size_t drawn_ = 0;
    size_t target_ = 0;
    bool callOnItsWay_ = false;
    size_t sending_ = 0;  // points in the call on its way
    bool redrawFromStart_ = false;
    bool ending_ = false;
    std::optional<double> anchorSeconds_;  // the log's time at the anchor
    QDateTime anchorMoment_;               // the clock's at the anchor
};

}  // namespace norvik
