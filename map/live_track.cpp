#include "map/live_track.h"

#include <QPointer>

#include <nlohmann/json.hpp>

#include "map/map_page.h"
#include "track/track.h"
#include "platform/services.h"

namespace norvik {

namespace {

// A pending hand-over is not queued twice, and arming it again must not push
// its tick further away either.
void enable(QTimer& timer) {
    if (!timer.isActive()) timer.start();
}

}  // namespace

LiveTrack::LiveTrack(MapPage& page, const Services& services, QWidget* dialogParent, QObject* parent)
    : QObject(parent),
      page_(page),
      services_(services),
      dialogParent_(dialogParent),
      startPointTimer_(this),
      lineTimer_(this) {
    startPointTimer_.setObjectName(QStringLiteral("SetStartPointTimer"));
    lineTimer_.setObjectName(QStringLiteral("DrawLineTimer"));
    for (QTimer* timer : {&startPointTimer_, &lineTimer_}) {
        timer->setSingleShot(true);
        timer->setInterval(services_.intervals.mapHandOverMs);
    }
    connect(&startPointTimer_, &QTimer::timeout, this, &LiveTrack::SetStartPointTimerTimer);
    connect(&lineTimer_, &QTimer::timeout, this, &LiveTrack::DrawLineTimerTimer);
}

void LiveTrack::reportError(const QString& text) const {
    if (errorDisplay_) {
        errorDisplay_(text);
    } else if (services_.dialogs) {
        services_.dialogs->error(dialogParent_, text);
    }
}

void LiveTrack::redraw(const Track& track) {
    // The page that lost the track lost its signs too.
    pageLongitudeSign_ = pageLatitudeSign_ = 1;
    if (track.empty()) return;
    const Fix& first = track.front();
    nlohmann::json points = nlohmann::json::array();
    for (const Fix& point : track) {
        points.push_back({point.longitudeText.toStdString(), point.latitudeText.toStdString()});
    }
    const QString pointsText = QString::fromStdString(points.dump());
    // From here on segments start where the redrawn track ends, and any that
    // were on their way to the lost page count as drawn.
    old_jd = new_jd = track.back().longitudeText;
    old_wd = new_wd = track.back().latitudeText;
    ++trackNumber_;
    QPointer<LiveTrack> self(this);
    const auto report = [self](const PageCallResult& result) {
        if (self && !result.ok) self->reportError(result.error);
    };
    setHemisphere(track.back().longitudeHemisphere, track.back().latitudeHemisphere);
    page_.call(QStringLiteral("remove_overlay"), {PageArgument::omitted()}, report);
    page_.call(QStringLiteral("set_start_point"), {first.longitudeText, first.latitudeText}, report);
    if (track.size() > 1) page_.call(drawTrackFunction(), {pointsText}, report);
}

void LiveTrack::handOverStartPoint(const QString& jd, const QString& wd) {
    old_jd = jd;
    old_wd = wd;
    ++trackNumber_;
    enable(startPointTimer_);
}

void LiveTrack::setNewPosition(const QString& jd, const QString& wd) {
    new_jd = jd;
    new_wd = wd;
}

void LiveTrack::queueSegment() { enable(lineTimer_); }

void LiveTrack::setHemisphere(const QString& jd_dir, const QString& wd_dir) {
    const int longitudeSign = jd_dir.trimmed().compare(QLatin1String("W"), Qt::CaseInsensitive) == 0 ? -1 : 1;
    const int latitudeSign = wd_dir.trimmed().compare(QLatin1String("S"), Qt::CaseInsensitive) == 0 ? -1 : 1;
    if (longitudeSign == pageLongitudeSign_ && latitudeSign == pageLatitudeSign_) return;
    pageLongitudeSign_ = longitudeSign;
    pageLatitudeSign_ = latitudeSign;
    // Page calls run in the order they are made, so every later drawing call
    // already finds the new signs.
    QPointer<LiveTrack> self(this);
    page_.call(QStringLiteral("set_hemisphere"), {jd_dir, wd_dir}, [self](const PageCallResult& result) {
        if (self && !result.ok) self->reportError(result.error);
    });
}

void LiveTrack::SetStartPointTimerTimer() {
    startPointTimer_.stop();
    if (startPointCallInFlight_) {
        startPointTickDeferred_ = true;
        return;
    }
    startPointCallInFlight_ = true;
    QPointer<LiveTrack> self(this);
    page_.call(QStringLiteral("remove_overlay"), {PageArgument::omitted()}, [self](const PageCallResult& result) {
        if (!self) return;
        if (!result.ok) {
            self->reportError(result.error);
            self->finishStartPoint();
            return;
        }
        self->drawStartPoint();
    });
}

void LiveTrack::drawStartPoint() {
    QPointer<LiveTrack> self(this);
    page_.call(QStringLiteral("set_start_point"), {old_jd, old_wd}, [self](const PageCallResult& result) {
        if (!self) return;
        if (!result.ok) self->reportError(result.error);
        self->finishStartPoint();
    });
}

void LiveTrack::finishStartPoint() {
    startPointCallInFlight_ = false;
    if (startPointTickDeferred_) {
        startPointTickDeferred_ = false;
        SetStartPointTimerTimer();
    }
}

void LiveTrack::DrawLineTimerTimer() {
    lineTimer_.stop();
    if (lineCallInFlight_) {
        lineTickDeferred_ = true;
        return;
    }
    lineCallInFlight_ = true;
    const QString drawnJd = new_jd;
    const QString drawnWd = new_wd;
    const quint64 track = trackNumber_;
    QPointer<LiveTrack> self(this);
    page_.call(QStringLiteral("add_line"), {old_jd, old_wd, drawnJd, drawnWd},
               [self, drawnJd, drawnWd, track](const PageCallResult& result) {
                   if (!self) return;
                   if (!result.ok) {
                       self->reportError(result.error);
                   } else if (track == self->trackNumber_) {
                       self->old_jd = drawnJd;
                       self->old_wd = drawnWd;
                   }
                   self->finishLine();
               });
}

void LiveTrack::finishLine() {
    lineCallInFlight_ = false;
    if (lineTickDeferred_) {
        lineTickDeferred_ = false;
        DrawLineTimerTimer();
    }
}

}  // namespace norvik
