#pragma once

#include <QDateTime>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <memory>
#include <mutex>

#include "app/panel_updates.h"
#include "app/work_status.h"
#include "map/history_replay.h"
#include "measure/track_metrics.h"
#include "net/message_framer.h"
#include "app/survey_data_panel.h"
#include "record/marks.h"
#include "record/measurement_log.h"
#include "track/track.h"

class QComboBox;
class QDockWidget;
class QFrame;
class QLineEdit;
class QPlainTextEdit;
class QSplitter;
class QPushButton;
class QToolButton;

namespace norvik {

struct Services;
class Message;
class RemoteContext;
class TLoginForm;
class TChooseForm;
class MapHost;
class LiveTrack;
class TestActions;
class MapPage;
class UserSettings;
class LinkWatch;
class SingleBox;
class MapSectionView;
class TDischargeForm;
class ReplayBar;
class TrackChartView;
class StationTools;
class RecordWriter;

// A filled circle: the positioning lamp.
class TShape : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor brushColor READ brushColor WRITE setBrushColor)
public:
    explicit TShape(QWidget* parent = nullptr);
    QColor brushColor() const { return color_; }
    void setBrushColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_ = Qt::red;
};

// A label that reports clicks (the power label).
class TClickLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    bool afterDoubleClick_ = false;
};

// The main window. All of its handlers, the message handler included, run on
// the user-interface thread: the link hands each message over with a queued
// call, so no window field is shared with another thread.
class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    // `page` stands in for the browser's map page when given (tests).
    explicit TMainForm(Services& services, QWidget* parent = nullptr, MapPage* page = nullptr);
    ~TMainForm() override;

    // The window's client size when the screen has room for it.
    static constexpr QSize kClientSize{1069, 875};

    // Start-up and tear-down.
    void FormCreate();
    void FormShow();
    bool FormCloseQuery();
    void FormDestroy();
    // The set-up for work once login and choice are done: the hand-over of the
    // link, the heartbeat, the memo line, the emptied labels and the map page.
    void startWorking();
    void close_connect();
    void OnContextConnected(RemoteContext& context);

    // Device commands and heartbeat.
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Label1Click();
    void ComboBox1Change();
    void ComboBox2Change();
    void hbTimerTimer();

    // Incoming messages.
    void OnRecvdBuffer3(const Delivery& delivery);

    // Recording, capture and replay.
    void ButtonStartRecordClick();
    void ButtonStopRecordClick();
    void Button12Click();
    void Button11Click();

    // The settings dialog: server host and formats for this user.
    void ButtonSettingsClick();

    // The 测流 window, one at a time, lent the map, the marks and the live track.
    void openDischargeForm();
    TDischargeForm* dischargeForm() const;
    // The panel that holds it, docked at the right beside the map, or floating.
    QDockWidget* dischargeDock() const { return dischargeDock_; }
    MapSectionView* sectionView() const { return sectionView_.get(); }
    // The accepted fixes of the current track, signed, timed like the marks.

    // Fields.
    int map_type = 0;
    bool start_gps_function = false;
    bool bEnableRecord = false;
    bool first_run = false;
    int speed_mode = 1;
    quint32 gps_data_records = 0;
    quint16 year = 0, month = 0, day = 0, hour = 0, min = 0, sec = 0, msec = 0;
    QString strContext;
    QString strLogFileName() const { return log_.strLogFileName(); }

    TLoginForm* LoginForm = nullptr;
    TChooseForm* ChooseForm = nullptr;

    // Controls, by their designer names.
    QFrame* Panel5;
    QLabel* Label14;
    QLabel* Label15;
    QToolButton* ButtonSettings;
    QFrame* Panel1;
    QFrame* Panel2;
    QFrame* Panel4;
    QPushButton* Button1;
    QPushButton* ButtonStartRecord;
    QPushButton* Button3;
    QPushButton* Button2;
    QPushButton* ButtonStopRecord;
    QLineEdit* EditRecordLabel;  // the recording's optional label, kept beside its log
    TShape* Shape1;
    QLabel* LabelLamp;  // what the lamp's colour means, beside it
    TShape* Shape2;
    TShape* Shape3;
    QPushButton* Button11;
    QLineEdit* Edit1;
    QLineEdit* Edit2;
    QComboBox* ComboBox2;
    QLineEdit* Edit3;
    QLabel* Label11;
    QPushButton* Button12;
    QComboBox* ComboBox1;
    QLabel* LabelInfo;
    QLabel* LabelGPS;
    TClickLabel* Label1;
    QLabel* Label10;
    QLabel* Label12;
    QLabel* LabelZJ;
    QLabel* LabelZQ;
    QLabel* LabelZY;
    QLineEdit* Edita;
    QLineEdit* Editb;
    QLineEdit* Editc;
    QLineEdit* EditJZLS;
    QPlainTextEdit* Memo1;
    QTimer hbTimer;

    // The status bar: link, device, fix, recording, rejected data, warning.
    QLabel* StatusLink;
    QLabel* StatusDevice;
    QLabel* StatusFix;
    QLabel* StatusRecord;
    QLabel* StatusRejected;
    QLabel* StatusWarning;
    QLabel* StatusPosition;  // the latest fix as a surveyor reads it
    QLabel* StatusPick;      // while picking on the map: what the next click does
    const WorkStatus& workStatus() const { return status_; }
    // Incoming data reaches the side panel through here, at most every displayRefreshMs.
    PanelUpdates& panelUpdates() { return panel_; }
    // Brings the status bar and the lamp up to date (also every statusTickMs).
    void refreshStatus();

    MapHost* mapHost() const { return mapHost_.get(); }
    MapPage& mapPage() const { return *page_; }
    LiveTrack* liveTrack() const { return liveTrack_.get(); }
    TestActions* testActions() const { return testActions_.get(); }
    SurveyDataPanel* surveyDataPanel() const { return surveyData_; }
    ReplayBar* replayBar() const { return replayBar_; }
    TrackChartView* chartView() const { return charts_; }
    QToolButton* ButtonCharts = nullptr;
    // The replay running or last started, while it exists.
    HistoryReplay* replay() const { return replay_; }
    // Replays a log chosen elsewhere (资料库); `wholeAtOnce` draws it all at once.
    void replayLogFile(const QString& path, bool wholeAtOnce);
    // The station's record: catalogue, 资料库, station page, team sync.
    StationTools* stationTools() const { return stationTools_; }
    const TrackMetrics& metrics() const { return metrics_; }
    // The live track: the fixes accepted since positioning started, which the
    // map, the charts, the marks, the exports and the 测流 window take.
    const Track& track() const { return track_; }
    MeasurementLog& measurementLog() { return log_; }
    // Writes the rows and the captures off this thread, in order.
    RecordWriter& recordWriter() { return *writer_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Esc gives up a pick on the map wherever the focus is.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildLayout();
    QWidget* buildControlPanel();
    // The commands, the lamp and the recording's label, above the scrolling part of the panel.
    QWidget* buildCommandPanel();
    void buildDischargeDock();
    void ensureDischargeForm();
    void buildStatusBar();
    void placeOnScreen(const QMargins& frame);
    // The operator's values of the last run: coefficients, period, speed mode, geometry.
    void restoreRemembered();
    void rememberAsChanged();
    void appendMemo(const QString& line);
    bool sendCommand(const QString& context, const QString& ext);
    void restartHeartbeat();
    void takeStamp();  // the run's or recording's start moment, naming the log files
    void keepRecordLabel();  // the label typed, beside the recording's position log

    void transReceived(const Message& message);
    void powerBranch();
    void positionBranch();
    void echoReading();
    void showDataError(const QString& text);
    // The latest accepted fix of the track as a mark, with the depth and speed shown now.
    std::optional<Mark> latestMark(const QString& station, const QString& note) const;
    // The track being measured, for its export.
    SurveyDataPanel::CurrentTrack currentTrack() const;
    // The replay bar under the map and what a replay hands the other views.
    void setUpReplay();
    // The marks keep what they need; the map (sharing with the charts when
    // they are shown) takes the rest of the column's height.
    void shareMapColumn();
    void replayLoaded(HistoryReplay* replay);
    void keepLiveTrackChanged(bool keep);
    // The map follows the replay, or neither; never the live device while a replay is started.
    void followReplay(bool follow);
    // The map's cursor on the fix the chart's cursor stands on.
    void showChartCursor(int index);
    void callShowCursor(QList<PageArgument> arguments);

    Services& services_;
    std::unique_ptr<UserSettings> remembered_;
    WorkStatus status_;
    PanelUpdates panel_;
    QTimer statusTimer_;
    LinkWatch* linkWatch_ = nullptr;
    std::mutex cs;  // serialises the window's sends on the link
    std::atomic<int> FSpinLock{0};
    bool shownOnce_ = false;
    TrackMetrics metrics_;
    Track track_;
    // The values of the latest accepted fix's texts, which the next segment is measured from.
    double previousLatitude_ = 0;
    double previousLongitude_ = 0;
    // Data errors (bad messages, rows that cannot be written) and map page
    // failures each show one box at a time.
    SingleBox* dataErrorBox_ = nullptr;
    SingleBox* pageErrorBox_ = nullptr;
    MeasurementLog log_;
    std::unique_ptr<RecordWriter> writer_;
    std::unique_ptr<MapHost> mapHost_;
    MapPage* page_ = nullptr;
    std::unique_ptr<LiveTrack> liveTrack_;
    std::unique_ptr<TestActions> testActions_;
    SurveyDataPanel* surveyData_ = nullptr;
    QPointer<HistoryReplay> replay_;
    ReplayBar* replayBar_ = nullptr;
    QWidget* mapColumn_ = nullptr;
    QSplitter* mapSplitter_ = nullptr;
    TrackChartView* charts_ = nullptr;
    bool cursorCallOnItsWay_ = false;
    std::optional<QList<PageArgument>> nextCursor_;  // the latest pick while a call is on its way
    std::unique_ptr<MapSectionView> sectionView_;
    QPointer<TDischargeForm> dischargeForm_;
    QDockWidget* dischargeDock_ = nullptr;
    bool picking_ = false;
    bool dischargePlaced_ = false;  // given its width beside the map this run
    StationTools* stationTools_ = nullptr;
};

}  // namespace norvik
