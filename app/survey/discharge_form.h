#pragma once

#include <QDialog>
#include <QStringList>
#include <QTimer>

#include <functional>

#include "record/marks.h"
#include "survey/measurement.h"

class QChart;
class QChartView;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QSplitter;
class QScrollArea;
class QGridLayout;
class QKeyEvent;

namespace norvik {

struct Services;
class SectionMap;

// What the main window lends the 测流 window: its map, to pick the middle
// line's points on and to show the sections, and its marks and live track,
// to take float runs from. Any part may be missing.
struct DischargeFormLinks {
    SectionMap* map = nullptr;
    std::function<std::vector<Mark>()> marks;
    std::function<const Track&()> liveTrack;  // the accepted fixes of the current track
    // Told of every measurement file saved, with what was computed from it.
    std::function<void(const QString& path, const Measurement&, const MeasurementResult&)> saved;
    // Shown beside the discharge: how far it is from the station's curve.
    std::function<QString(const Measurement&, const MeasurementResult&)> deviation;
};

// A drawing that fills its widget, redrawn from the data on every paint.
class TDrawingView : public QWidget {
    Q_OBJECT
public:
    using Draw = std::function<void(QPainter&, const QRectF&)>;
    explicit TDrawingView(Draw draw, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Draw draw_;
};

// The 测流 window: one discharge measurement by the float method. Every
// change of an input recomputes at once; the figures come from survey/, the
// same code norvik-discharge runs. Logs are read on a worker thread.
class TDischargeForm : public QDialog {
    Q_OBJECT
public:
    explicit TDischargeForm(Services& services, QWidget* parent = nullptr, DischargeFormLinks links = {});

    const Measurement& measurement() const { return measurement_; }
    const MeasurementResult& result() const { return result_; }
    // The floats' passages of a new section are being found off the window's
    // thread; the figures follow when they are.
    bool findingPassages() const { return passagesBeingFound_.has_value(); }

    // What the buttons do once their file dialog has given a path. A failure
    // is shown in a message box with its reason; the file operations return
    // false then.
    void loadSounding(const QString& path);
    void addFloats(const QStringList& paths);
    bool openFile(const QString& path);
    bool saveFile(const QString& path);
    bool exportReport(const QString& path);
    bool exportTable(const QString& path);

    // Lists the main window's marks again (after one was added there).
    void refreshMarks();

    // Whether the measurement differs from the one last saved or opened.
    bool hasUnsavedChanges() const;
    // Where the form's state is kept while it has unsaved changes, for the
    // next opening after a crash: in the data folder.
    QString recoveryPath() const;
    // Closing (or Esc) with unsaved changes asks 保存 / 不保存 / 取消.
    void reject() override;
    // The same question without closing; true when the measurement may go
    // (and then nothing is kept for recovery).
    bool closeMeasurement();
    // One column, inputs over results, for a panel beside the map; side by
    // side for a window of its own.
    void setCompact(bool compact);
    bool compact() const { return compact_; }

signals:
    // After every recomputation, and after a log has been read (or failed).
    void recomputed();
    void logsRead();
    // After the recovery file has been written or removed on its worker.
    void recoveryKept();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildLayout();
    void placeResults(bool compact);
    QString logFolder() const;  // where the recordings are
    // The section lines on the main window's map, as the measurement has them now.
    void showSectionsOnMap();
    void pickSectionPoint(int which);
    void sectionPointPicked(int which, std::optional<GeoPoint> point);
    void endPicking(const QString& state);
    void recompute();
    void showMeasurement();  // writes measurement_ into the controls
    void showResult();
    void readLogs(const QStringList& paths, bool sounding);
    void tracksRead(const std::vector<SurveyTrack>& tracks, const QStringList& problems, bool sounding);

    void ButtonPickSectionClick();
    void ButtonAddLiveFloatClick();
    void ButtonSoundingClick();
    void ButtonAddFloatClick();
    void ButtonRemoveFloatClick();
    void ButtonOpenClick();
    void ButtonSaveClick();
    void ButtonReportClick();
    void ButtonTableClick();
    void ButtonStandardMethodClick();
    void ListWarningsClicked();
    // Where a save dialog starts: the data folder, named after the measurement.
    QString suggestedPath(const QString& extension) const;
    // Asks for a path and saves; false when the operator gave up or it failed.
    bool saveThroughDialog();
    // With unsaved changes, 保存 / 不保存 / 取消; true when the measurement may go.
    bool mayDiscard(const QString& action);
    // The measurement as it stands is what was last saved or opened.
    void markSaved(const QString& path);
    void keepRecovery();
    void offerRecovery();
    // The field a problem names, marked red; none when the problem names none.
    void markProblemField(const QString& problem);

    Services& services_;
    DischargeFormLinks links_;
    std::vector<Mark> marks_;  // as the mark lists show them
    bool picking_ = false;
    bool sectionRead_ = false;  // every field of the section lines is a number
    Measurement measurement_;
    MeasurementResult result_;
    bool showing_ = false;  // controls being filled from a file: no recompute per field
    // The floats' passages through a newly typed section, found off the
    // interface thread when the logs are long; the section being worked on.
    bool findPassagesFirst(const Measurement& m);
    std::optional<SectionLines> passagesBeingFound_;
    int pendingReads_ = 0;
    QByteArray savedInputs_;  // the inputs as last saved or opened
    QString savedPath_;
    QTimer* recoveryTimer_ = nullptr;
    bool recoveryOffered_ = false;
    bool recoveryChecked_ = false;
    QWidget* problemField_ = nullptr;
    bool compact_ = false;
    QSplitter* splitter_ = nullptr;
    QScrollArea* inputScroll_ = nullptr;
    QScrollArea* resultsScroll_ = nullptr;
    QGridLayout* resultsLayout_ = nullptr;
    QWidget* figuresPanel_ = nullptr;

    QLineEdit* EditName;
    QLineEdit* EditSite;
    QLineEdit* EditDate;
    QLineEdit* EditObserver;
    QLineEdit* EditWaterLevel;
    QLineEdit* EditLat1;
    QLineEdit* EditLon1;
    QLineEdit* EditLat2;
    QLineEdit* EditLon2;
    QLineEdit* EditUpper;
    QLineEdit* EditLower;
    QPushButton* ButtonPickSection;
    QLabel* LabelPick;
    QLabel* LabelSounding;
    QLabel* LabelSoundingRows;
    QPushButton* ButtonSounding;
    QLineEdit* EditBand;
    QLineEdit* EditBin;
    QCheckBox* CheckUseTable;
    QPlainTextEdit* MemoTable;
    QLineEdit* EditFirstEdge;
    QLineEdit* EditFirstEdgeDepth;
    QLineEdit* EditSecondEdge;
    QLineEdit* EditSecondEdgeDepth;
    QListWidget* ListFloats;
    QPushButton* ButtonAddFloat;
    QPushButton* ButtonRemoveFloat;
    QComboBox* ComboMarkFrom;
    QComboBox* ComboMarkTo;
    QPushButton* ButtonAddLiveFloat;
    QLineEdit* EditCoefficient;
    QComboBox* ComboBankCoefficient1;
    QComboBox* ComboBankCoefficient2;
    QComboBox* ComboInterpolation;
    QLabel* LabelMethod;
    QPushButton* ButtonStandardMethod;
    QCheckBox* CheckCorrection;
    QLineEdit* Edita;
    QLineEdit* Editb;
    QLineEdit* Editc;
    QPushButton* ButtonOpen;
    QPushButton* ButtonSave;
    QPushButton* ButtonReport;
    QPushButton* ButtonTable;

    QLabel* LabelProblem;
    QLabel* LabelDischarge;
    QLabel* LabelUncertainty;
    QLabel* LabelDeviation;
    QLabel* LabelVirtualDischarge;
    QLabel* LabelArea;
    QLabel* LabelWidth;
    QLabel* LabelMeanDepth;
    QLabel* LabelMaxDepth;
    QLabel* LabelMeanVelocity;
    QLabel* LabelMaxVelocity;
    QLabel* LabelValidFloats;
    QLabel* LabelWarnings;
    QListWidget* ListWarnings;
    QTableWidget* TableFloats;
    QTableWidget* TableVerticals;
    QTabWidget* Tables;
    TDrawingView* MapView;
    QChartView* ProfileView;
    QChartView* VelocityView;
};

}  // namespace norvik
