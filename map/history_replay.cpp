#include "map/history_replay.h"

#include <QPointer>
#include <QWidget>

#include <algorithm>

#include "platform/background.h"

namespace norvik {

ReplayPace replayPace(int stepMs, ReplaySpeed speed) {
    const int multiplier = std::max(1, static_cast<int>(speed));
    stepMs = std::max(1, stepMs);
    // Real time looks at the clock every tick and draws what is due.
    if (realTimeFactor(speed) > 0) return {std::min(stepMs, 40), 0};
    const int shortestTick = std::min(stepMs, 40);
    const int tickMs = std::max(stepMs / multiplier, shortestTick);
    const int segments = std::max(1, (tickMs * multiplier + stepMs / 2) / stepMs);
    return {tickMs, segments};
}

HistoryReplay* HistoryReplay::start(QWidget* parent, const Services& services, MapPage& page, Options options) {
    const QString fileName =
        services.dialogs->openPositionLogs(parent, services.dataFolder() + QStringLiteral("/GPS_Data_LOG"), false).value(0);
    if (fileName.isEmpty()) return nullptr;
    return startFile(parent, services, page, fileName, options);
}

HistoryReplay* HistoryReplay::startFile(QWidget* parent, const Services& services, MapPage& page,
                                        const QString& fileName, Options options) {
    auto* replay = new HistoryReplay(parent, services, page, fileName, options);
    // The map is cleared before the file is read, whatever the file holds;
    // a previous replay goes in any case.
    if (options.keepLiveTrack) {
        replay->callPage(QStringLiteral("clear_replay"), {}, [replay] { replay->readFile(); });
    } else {
        replay->callPage(QStringLiteral("remove_overlay"), {PageArgument::omitted()}, [replay] {
            replay->callPage(QStringLiteral("clear_replay"), {}, [replay] { replay->readFile(); });
        });
    }
    return replay;
}

HistoryReplay::HistoryReplay(QWidget* parent, const Services& services, MapPage& page, QString fileName,
                             Options options)
    : QObject(parent),
      services_(services),
      page_(page),
      fileName_(std::move(fileName)),
      options_(options),
      log_(std::make_shared<ReplayLog>()),
      speed_(options.speed) {
    connect(&paceTimer_, &QTimer::timeout, this, &HistoryReplay::tick);
}

void HistoryReplay::callPage(const QString& function, const QList<PageArgument>& arguments, Step next) {
    // The replay may be gone (its window closed) before the page answers.
    QPointer<HistoryReplay> self(this);
    callOnItsWay_ = true;
    page_.call(function, arguments, [self, next = std::move(next)](const PageCallResult& result) {
        if (!self) return;
        self->callOnItsWay_ = false;
        if (self->ending_) return;
        if (!result.ok) return self->fail(result.error);
        next();
    });
}

void HistoryReplay::readFile() {
    runInBackground(
        this,
        [path = fileName_, settings = services_.settings] {
            ReplayLog log = loadReplayLog(path, settings);
            if (log.contents.outcome) log.summary = summarizeLog(log.contents);
            return log;
        },
        [this](ReplayLog log) { fileRead(std::move(log)); });
}

void HistoryReplay::fileRead(ReplayLog log) {
    if (ending_) return;
    if (!log.exists) return end(false);
    if (!log.outcome) return fail(log.outcome.error);
    log_ = std::make_shared<const ReplayLog>(std::move(log));
    emit loaded();
    if (log_->lineCount < 2) return end(false);
    const Track& track = log_->contents.track;
    if (track.empty()) return complete();
    // The start pin and the first segment come at once, the rest paced.
    target_ = speed_ == ReplaySpeed::Whole ? track.size() : std::min<size_t>(2, track.size());
    setState(State::Playing);
    anchorRealTime();
    restartPacing();
    pump();
}

std::optional<double> HistoryReplay::fixSeconds(size_t index) const {
    const Fix& fix = log_->contents.track[index];
    if (!fix.utcTime.isValid()) return std::nullopt;
    return fix.seconds();
}

void HistoryReplay::anchorRealTime() {
    if (realTimeFactor(speed_) == 0) return;
    const Track& track = log_->contents.track;
    anchorSeconds_.reset();
    // The last timed fix drawn or due; before any, the first timed one.
    for (size_t index = std::min(target_, track.size()); index > 0 && !anchorSeconds_; --index) {
        anchorSeconds_ = fixSeconds(index - 1);
    }
    for (size_t index = 0; index < track.size() && !anchorSeconds_; ++index) anchorSeconds_ = fixSeconds(index);
    anchorMoment_ = services_.clock->now();
}

void HistoryReplay::restartPacing() {
    if (state_ != State::Playing || speed_ == ReplaySpeed::Whole) {
        paceTimer_.stop();
        return;
    }
    paceTimer_.start(replayPace(services_.intervals.replayStepMs, speed_).tickMs);
}

void HistoryReplay::tick() {
    if (state_ != State::Playing) return;
    const Track& track = log_->contents.track;
    if (const int factor = realTimeFactor(speed_); factor > 0) {
        // Every fix whose time has come; a line without a time goes with the fix before it.
        if (!anchorSeconds_) {
            target_ = track.size();
        } else {
            const double due =
                *anchorSeconds_ + static_cast<double>(anchorMoment_.msecsTo(services_.clock->now())) / 1000.0 * factor;
            while (target_ < track.size()) {
                const std::optional<double> at = fixSeconds(target_);
                if (at && *at > due) break;
                ++target_;
            }
        }
        pump();
        return;
    }
    const size_t segments = static_cast<size_t>(replayPace(services_.intervals.replayStepMs, speed_).segmentsPerTick);
    target_ = std::min(track.size(), target_ + segments);
    pump();
}

void HistoryReplay::pump() {
    if (callOnItsWay_ || ending_) return;
    const Track& points = log_->contents.track;
    if (redrawFromStart_) {
        redrawFromStart_ = false;
        drawn_ = 0;
        emit progressed();
        callPage(QStringLiteral("clear_replay"), {}, [this] { pump(); });
        return;
    }
    if (drawn_ >= target_) {
        if (drawn_ == points.size()) complete();
        return;
    }
    if (drawn_ == 0) {
        const Fix& first = points.front();
        sending_ = 1;
        callPage(QStringLiteral("set_replay_start"),
                 {first.longitudeText, first.latitudeText, pageHemisphere(first.longitudeHemisphere),
                  pageHemisphere(first.latitudeHemisphere)},
                 [this] {
                     sending_ = 0;
                     drawn_ = 1;
                     emit progressed();
                     pump();
                 });
        return;
    }
    const size_t count = std::min(target_ - drawn_, kPointsPerCall);
    sending_ = count;
    callPage(QStringLiteral("add_replay_points"), {replayPointsJson(points, drawn_, count)}, [this, count] {
        sending_ = 0;
        drawn_ += count;
        emit progressed();
        pump();
    });
}

void HistoryReplay::pause() {
    if (state_ != State::Playing) return;
    setState(State::Paused);
    paceTimer_.stop();
    // What is due but not yet sent stays undrawn until play.
    target_ = std::min(target_, drawn_ + sending_);
}

void HistoryReplay::play() {
    if (state_ != State::Paused) return;
    setState(State::Playing);
    anchorRealTime();
    restartPacing();
    pump();
}

void HistoryReplay::setSpeed(ReplaySpeed speed) {
    speed_ = speed;
    if (state_ != State::Playing && state_ != State::Paused) return;
    if (speed == ReplaySpeed::Whole) {
        target_ = log_->contents.track.size();
        paceTimer_.stop();
        pump();
        return;
    }
    anchorRealTime();
    restartPacing();
}

void HistoryReplay::seek(size_t points) {
    if (state_ != State::Playing && state_ != State::Paused) return;
    points = std::clamp<size_t>(points, 1, log_->contents.track.size());
    // A call on its way will have drawn past target_ at most.
    if (points < drawn_ + sending_) redrawFromStart_ = true;
    target_ = points;
    anchorRealTime();
    pump();
}

void HistoryReplay::stop() {
    if (state_ == State::Ended || ending_) return;
    const bool anythingDrawn = drawn_ > 0 || callOnItsWay_;
    ending_ = true;
    paceTimer_.stop();
    if (!anythingDrawn) return end(false);
    // Comes after a call still on its way, in call order; nothing is drawn after it.
    QPointer<HistoryReplay> self(this);
    page_.call(QStringLiteral("fit_to_track"), {QStringLiteral("replay")}, [self](const PageCallResult&) {
        if (self) self->end(false);
    });
}

void HistoryReplay::complete() {
    paceTimer_.stop();
    if (drawn_ == 0) {
        services_.dialogs->message(window(), QStringLiteral("数据加载完成"));
        return end(true);
    }
    ending_ = true;
    QPointer<HistoryReplay> self(this);
    page_.call(QStringLiteral("fit_to_track"), {QStringLiteral("replay")}, [self](const PageCallResult& result) {
        if (!self) return;
        if (!result.ok) return self->fail(result.error);
        self->services_.dialogs->message(self->window(), QStringLiteral("数据加载完成"));
        self->end(true);
    });
}

void HistoryReplay::fail(const QString& error) {
    if (errorDisplay_) {
        errorDisplay_(error);
    } else {
        services_.dialogs->error(window(), error);
    }
    end(false);
}

void HistoryReplay::end(bool completed) {
    if (state_ == State::Ended) return;
    paceTimer_.stop();
    ending_ = true;
    setState(State::Ended);
    emit finished(completed);
    deleteLater();
}

void HistoryReplay::setState(State state) {
    if (state_ == state) return;
    state_ = state;
    emit stateChanged();
}

QWidget* HistoryReplay::window() const { return qobject_cast<QWidget*>(parent()); }

}  // namespace norvik
