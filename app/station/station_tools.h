#pragma once

// The station's record in the main window: the catalogue opened at start
// with a scan of the log folder in the background, every recording, mark and
// saved measurement indexed as it is written, the station of the field day,
// and the windows of the record: 资料库, the station's page, the team sync
// and its conflicts.

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "record/marks.h"
#include "station/catalogue.h"
#include "station/catalogue_scan.h"
#include "station/team_sync.h"
#include "survey/measurement.h"

class QLabel;
class QToolButton;

namespace norvik {

struct Services;
struct DischargeFormLinks;
class CatalogueWorker;
class TMainForm;
class TLibraryForm;
class TStationForm;
class TStationChooser;
class TConflictForm;

class StationTools final : public QObject {
    Q_OBJECT
public:
    // Without a catalogue path in `services` it keeps no record and shows nothing.
    StationTools(Services& services, TMainForm& form);
    ~StationTools() override;

    bool enabled() const { return writer_ != nullptr; }
    CatalogueWorker* writer() const { return writer_.get(); }
    CatalogueWorker* reader() const { return reader_.get(); }

    // The station of today's field work, chosen once a day; none when not chosen today.
    std::optional<Station> station() const;
    void setStation(const Station& station);

    // Hooks where the main window and the 测流 window write their files.
    void recordingStarted(const QString& positionLog, const QString& echoLog);
    void recordingEnded();
    void lendTo(DischargeFormLinks& links);
    void measurementSaved(const QString& path, const Measurement& measurement, const MeasurementResult& result);
    // The measurement's deviation from the station's curve of its day, as
    // the 测流 window shows it; empty without a station or a curve.
    QString deviationText(const Measurement& measurement, const MeasurementResult& result) const;

    TLibraryForm* openLibrary();
    TStationForm* openStationPage();
    TStationChooser* chooseStation();
    TConflictForm* openConflicts();
    // Starts a sync with the team database of the settings; false when one runs or none is set.
    bool sync();
    bool syncing() const;

    QToolButton* ButtonLibrary = nullptr;
    QToolButton* ButtonStation = nullptr;
    QToolButton* ButtonSync = nullptr;
    QLabel* StatusCatalogue = nullptr;

    // The last outcome of each, for the windows' tests.
    const std::optional<ScanReport>& lastScan() const { return lastScan_; }
    const std::optional<SyncOutcome>& lastSync() const { return lastSync_; }

signals:
    void scanned();
    // A recording, mark or measurement went into the catalogue (or failed to).
    void indexed();
    void synced();
    void stationChanged();
    // The station's curves were read (for the deviation of a new measurement).
    void curvesLoaded();

private:
    void opened(bool ok, const QString& error);
    void startScan();
    void loadCurves();
    void showStatus(const QString& text);
    void refreshWindows();
    void indexLogs(const QStringList& paths, bool ended);
    void marksChanged();

    Services& services_;
    TMainForm& form_;
    std::unique_ptr<CatalogueWorker> writer_;
    std::unique_ptr<CatalogueWorker> reader_;
    std::unique_ptr<TeamSyncRunner> runner_;
    std::optional<Station> station_;
    std::vector<CurveRecord> curves_;  // the station's, for a deviation at once
    QStringList recording_;            // the files of the recording under way
    QString recordingLogUid_;
    size_t marksSeen_ = 0;
    std::optional<ScanReport> lastScan_;
    std::optional<SyncOutcome> lastSync_;
    QPointer<TLibraryForm> library_;
    QPointer<TStationForm> stationPage_;
    QPointer<TStationChooser> chooser_;
    QPointer<TConflictForm> conflicts_;
};

}  // namespace norvik
