#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "station/catalogue.h"
#include "station/rating_curve.h"

class QChartView;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace norvik {

struct Services;
class CatalogueWorker;

// The station's rating curve from its measurements: what the page fits and
// checks. Plain data, so the page and its tests read the same figures.
struct StationCurveState {
    std::vector<MeasurementRecord> measurements;  // with a water level and a discharge, by time
    std::vector<RatingPoint> points;               // index-aligned with measurements
    std::optional<RatingFit> fit;
    QString problem;  // why there is no fit
};

// A station's page: its measurements (date, water level, discharge,
// uncertainty, method, who), its rating curve with the 95 % band and each
// measurement's deviation, the checks of the fit; points left out with a
// reason; the curve saved with its period of validity; the measurements and
// the curve exported as CSV.
class TStationForm final : public QWidget {
    Q_OBJECT
public:
    TStationForm(Services& services, CatalogueWorker& reader, CatalogueWorker& writer,
                 std::function<void(const QString& path)> openMeasurement, QWidget* parent = nullptr);

    // Shows the station (reading its records again).
    void showStation(const QString& stationUid);
    QString stationUid() const;
    const StationCurveState& state() const { return state_; }

    // Leaves the measurement of this row out of the fit with the reason, or takes it back.
    void exclude(int row, bool excluded, const QString& reason);
    bool saveCurve();
    bool exportMeasurements(const QString& path);
    bool exportCurve(const QString& path);

    QComboBox* ComboStation;
    QTableWidget* TableMeasurements;
    QChartView* CurveView;
    QLabel* LabelCurve;
    QLabel* LabelChecks;
    QLineEdit* EditValidFrom;
    QLineEdit* EditValidTo;
    QPushButton* ButtonSaveCurve;
    QPushButton* ButtonExportMeasurements;
    QPushButton* ButtonExportCurve;
    QPushButton* ButtonOpenMeasurement;

    enum Column { Time, WaterLevel, Discharge, Uncertainty, Method, Observer, Deviation, Excluded, Reason, ColumnCount };

signals:
    // The measurements were read and fitted (or could not be).
    void fitted();
    // A curve was saved for the station.
    void curveSaved(const QString& stationUid);

private:
    // Writes the lines as a UTF-8 CSV file and tells the user how it went.
    bool saveCsv(const QString& path, const QStringList& lines);
    void loadStations();
    void load();
    void refit();
    void showTable();
    void showChart();
    void showChecks();
    void tableItemChanged(int row, int column);

    Services& services_;
    CatalogueWorker& reader_;
    CatalogueWorker& writer_;
    std::function<void(const QString&)> openMeasurement_;
    QString wanted_;  // the station to show once the list is there
    StationCurveState state_;
    quint64 generation_ = 0;
    bool filling_ = false;
};

}  // namespace norvik
