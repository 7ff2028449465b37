#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "record/log_summary.h"
#include "record/marks.h"
#include "record/position_log_reader.h"
#include "record/track_export.h"

class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace norvik {

class MapPage;
struct Services;

// The marks of this session and the exports of a recorded log, beside the
// main window's side panel. The marks go to the marks file first; the list
// and the map show what was saved.
class SurveyDataPanel final : public QWidget {
    Q_OBJECT
public:
    // The latest fix as a mark with the given station number and note, or
    // nothing when there is no fix yet.
    using LatestMark = std::function<std::optional<Mark>(const QString& station, const QString& note)>;

    // The track being measured: the position log being recorded, when there
    // is one, else the fixes the window holds (positions and times only).
    struct CurrentTrack {
        QString logPath;
        ExportedTrack fixes;  // named after the run's stamp
    };
    using CurrentTrackSource = std::function<CurrentTrack()>;

    SurveyDataPanel(Services& services, MapPage& page, LatestMark latestMark, CurrentTrackSource currentTrack,
                    QWidget* parent = nullptr);

    // Adds a mark of the latest fix (the button, or Ctrl+M anywhere in the window).
    void ButtonMarkClick();
    // Asks for a position log and writes its export beside it, reading it off
    // the interface thread.
    void exportChosenLog(ExportFormat format);
    // The same for the current track: its log as far as it is written while
    // recording, else the window's fixes, into GPS_Data_LOG.
    void exportCurrentTrack(ExportFormat format);

    // Shows the figures of a position log (times, length, speeds, depths,
    // rows read and skipped), reading it off the interface thread.
    void showLogSummary(const QString& logPath);
    // The same for a log already read and summed up (by a replay); no summary
    // when it could not be read as a position log (`outcome` says why).
    void showLogSummary(const QString& logPath, const FileOutcome& outcome, const std::optional<LogSummary>& summary);
    // Asks for a position log and shows its figures.
    void ButtonSummaryClick();

    // Draws every mark again on a page that lost them (a reloaded page).
    void redrawMarks();

    // The marks of the log folder: those of earlier runs (read from the
    // marks file when the window opens) and those added since.
    const std::vector<Mark>& marks() const { return marks_; }

    // Changes a mark's station and note, or deletes it (asking first); the
    // marks file is written anew with the change. False when nothing changed.
    bool editMark(int index, const QString& station, const QString& note);
    bool deleteMark(int index);
    // 编辑… and 删除… for a mark, at a place on the screen (the list's
    // context menu, a click on the mark on the map).
    void showMarkMenu(int index, const QPoint& globalPosition);
    // The station and note of a mark in a small dialog; saved on 确定.
    void openMarkEditor(int index);
    // A click on a mark on the map: selected in the list, with its menu.
    void markClickedOnMap(int index);

    QLineEdit* EditStation;
    QLineEdit* EditNote;
    QPushButton* ButtonMark;
    QListWidget* ListMarks;
    QPushButton* ButtonExport;
    QPushButton* ButtonSummary;
    QPlainTextEdit* MemoSummary;

signals:
    // A mark was added, changed or deleted, or the marks of earlier runs were read.
    void marksChanged();
    // The marks file has been read (whatever it held).
    void marksLoaded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void loadMarks();
    // A position log from the log list (or the file dialog); empty when none was chosen.
    QString choosePositionLog();
    void showMarks();  // the list and the map anew
    // Writes the marks file with `marks` in place of the ones shown; false (with a box) when it cannot.
    bool rewriteMarks(std::vector<Mark> marks);
    void drawMark(const Mark& mark, int number);
    void exportLogFile(const QString& logPath, ExportFormat format);
    void exportFixes(ExportedTrack fixes, ExportFormat format);

    Services& services_;
    MapPage& page_;
    LatestMark latestMark_;
    CurrentTrackSource currentTrack_;
    std::vector<Mark> marks_;
    QString marksProblem_;  // why the marks file may not be written anew; empty when it may
    quint64 summaryRequests_ = 0;  // only the latest request's figures are shown
};

}  // namespace norvik
