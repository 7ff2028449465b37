#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

#include "map/map_page.h"
#include "platform/services.h"

class QWidget;

namespace norvik {

// Field 3 (longitude) and field 1 (latitude) of a recorded line, split at every
// comma with no quoting or trimming; false when the line has fewer than four
// fields.
bool replayPosition(const QString& line, QString& longitude, QString& latitude);

// Replays a recorded measurement file onto the map: the first data line
// becomes the start point and every later one adds a segment from the line
// before, one segment per replay step so the track visibly grows. The wait
// between segments is a timer, so the window keeps working meanwhile, and a
// second replay started then runs on its own lines and working values.
class HistoryReplay final : public QObject {
    Q_OBJECT

public:
    // Asks for a file; when one is chosen, clears the map and starts replaying
    // it. The replay is a child of `parent` and deletes itself when it ends.
    // Returns nullptr, having done nothing, when the dialog is cancelled.
    static HistoryReplay* start(QWidget* parent, const Services& services, MapPage& page);

    const QString& fileName() const { return fileName_; }

    // Where a failed page call or file error is reported; the application's
    // default error display unless set.
    void setErrorDisplay(std::function<void(const QString&)> display) { errorDisplay_ = std::move(display); }

signals:
    // Emitted once, however the replay ends, just before it deletes itself.
    void finished();

private:
    HistoryReplay(QWidget* parent, const Services& services, MapPage& page, QString fileName);

    using Step = void (HistoryReplay::*)();
    void callPage(const QString& function, const QList<PageArgument>& arguments, Step next);
    void readFile();
    void drawStartPoint();
    void drawNextSegment();
    void segmentDrawn();
    bool takeNextPosition();
    void complete();
    void fail(const QString& error);
    void end();
    QWidget* window() const;

    const Services& services_;
    MapPage& page_;
    std::function<void(const QString&)> errorDisplay_;
    QString fileName_;
    QStringList lines_;
    qsizetype nextLine_ = 1;  // line 0 is the header, skipped by position
    QTimer stepTimer_;
    QString temp_src_jd;
    QString temp_src_wd;
    QString temp_src_old_jd;
    QString temp_src_old_wd;
};

}  // namespace norvik
