#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class QWidget;

namespace norvik {

class MapPage;
class Track;
struct Services;

// The live track: decoded positions are handed over here, and two one-shot
// timers carry them to the map page, the start point through
// SetStartPointTimer and segments through DrawLineTimer. Reports that arrive
// before a line tick fold into one segment from the last drawn position to the
// latest report.
//
// Page calls complete asynchronously, so a tick that comes due while its own
// previous call is still on the page waits for that call to finish and then
// runs; segments therefore stay contiguous and old_jd/old_wd always end where
// the last drawn segment ended.
class LiveTrack final : public QObject {
    Q_OBJECT
public:
    LiveTrack(MapPage& page, const Services& services, QWidget* dialogParent = nullptr, QObject* parent = nullptr);

    // First report of a new track: it becomes the start point.
    void handOverStartPoint(const QString& jd, const QString& wd);
    // Every later report; a segment is drawn to it only if queued.
    void setNewPosition(const QString& jd, const QString& wd);
    // The hemisphere letters of the report being handed over. The texts stay
    // unsigned; the page is told the signs (S and W negative) whenever they
    // change, before anything of that report is drawn.
    void setHemisphere(const QString& jd_dir, const QString& wd_dir);
    void queueSegment();

    // Draws the whole track again on a page that lost it (a reloaded page):
    // cleared, its start point, then all its points in one call. Live
    // segments continue from its last point.
    void redraw(const Track& track);

    // Where failed page calls are reported; the application's default error
    // display unless set.
    void setErrorDisplay(std::function<void(const QString&)> display) { errorDisplay_ = std::move(display); }

    // The last position put on the map; the track metrics measure from it.
    QString oldJd() const { return old_jd; }
    QString oldWd() const { return old_wd; }
    QString newJd() const { return new_jd; }
    QString newWd() const { return new_wd; }

    void SetStartPointTimerTimer();
    void DrawLineTimerTimer();

    QTimer& SetStartPointTimer() { return startPointTimer_; }
    QTimer& DrawLineTimer() { return lineTimer_; }

    // The page function that draws a run of points as one line continuing
    // the track: its argument is a JSON array of [longitude, latitude] texts.
    static QString drawTrackFunction() { return QStringLiteral("add_track"); }

private:
    void reportError(const QString& text) const;
    void drawStartPoint();
    void finishStartPoint();
    void finishLine();

    MapPage& page_;
    const Services& services_;
    QWidget* dialogParent_;

    QString old_jd;
    QString old_wd;
    QString new_jd;
    QString new_wd;

    std::function<void(const QString&)> errorDisplay_;

    QTimer startPointTimer_;
    QTimer lineTimer_;

    bool startPointCallInFlight_ = false;
    bool startPointTickDeferred_ = false;
    bool lineCallInFlight_ = false;
    bool lineTickDeferred_ = false;
    // Counts start points handed over, so that a segment that was on its way
    // when a new track began does not move the new track's start.
    quint64 trackNumber_ = 0;
    // The signs the page draws with; a fresh page draws positive.
    int pageLongitudeSign_ = 1;
    int pageLatitudeSign_ = 1;
};

}  // namespace norvik
