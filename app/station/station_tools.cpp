#include "app/station/station_tools.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QStatusBar>
#include <QToolButton>

#include "app/main_form.h"
#include "app/station/catalogue_worker.h"
#include "app/station/conflict_form.h"
#include "app/station/library_form.h"
#include "app/station/station_chooser.h"
#include "app/station/station_form.h"
#include "app/survey/discharge_form.h"
#include "app/survey_data_panel.h"
#include "platform/services.h"
#include "platform/user_settings.h"
#include "station/measurement_index.h"

namespace norvik {

namespace {

// The station of the field day, kept with the day it was chosen on.
constexpr char kStationKey[] = "station/uid";
constexpr char kStationDayKey[] = "station/day";

QString stationButtonText(const std::optional<Station>& station) {
    return station ? QStringLiteral("测站：%1").arg(station->name) : QStringLiteral("测站：未选");
}

int total(const std::map<QString, int>& counts) {
    int sum = 0;
    for (const auto& [table, count] : counts) sum += count;
    return sum;
}

}  // namespace

StationTools::StationTools(Services& services, TMainForm& form) : QObject(&form), services_(services), form_(form) {
    if (services_.cataloguePath.isEmpty()) return;

    auto button = [](const QString& caption, const char* name, const QString& tip) {
        auto* b = new QToolButton;
        b->setObjectName(QString::fromLatin1(name));
        b->setText(caption);
        b->setToolTip(tip);
        return b;
    };
    ButtonLibrary = button(QStringLiteral("资料库"), "ButtonLibrary", QStringLiteral("按测站、日期、种类、标签和文字查找记录与测流成果"));
    ButtonStation = button(stationButtonText(std::nullopt), "ButtonStation",
                           QStringLiteral("今天的测站；点此更换。测站页：测流成果与水位流量关系曲线"));
    ButtonSync = button(QStringLiteral("同步"), "ButtonSync", QStringLiteral("与设置中的团队数据库交换测站资料"));
    auto* header = static_cast<QHBoxLayout*>(form_.Panel5->layout());
    for (QToolButton* b : {ButtonLibrary, ButtonStation, ButtonSync}) {
        header->insertWidget(header->indexOf(form_.ButtonSettings), b, 0, Qt::AlignVCenter);
        b->setEnabled(false);
    }
    // The station button opens the page; its arrow changes the day's station.
    auto* stationMenu = new QMenu(ButtonStation);
    stationMenu->addAction(QStringLiteral("测站页…"), this, [this] { openStationPage(); });
    stationMenu->addAction(QStringLiteral("更换今天的测站…"), this, [this] { chooseStation(); });
    ButtonStation->setMenu(stationMenu);
    ButtonStation->setPopupMode(QToolButton::MenuButtonPopup);
    connect(ButtonLibrary, &QToolButton::clicked, this, [this] { openLibrary(); });
    connect(ButtonStation, &QToolButton::clicked, this, [this] { openStationPage(); });
    connect(ButtonSync, &QToolButton::clicked, this, [this] { sync(); });

    StatusCatalogue = new QLabel;
    StatusCatalogue->setObjectName(QStringLiteral("StatusCatalogue"));
    StatusCatalogue->setTextFormat(Qt::PlainText);
    StatusCatalogue->setContentsMargins(6, 0, 6, 0);
    form_.statusBar()->addPermanentWidget(StatusCatalogue);
    showStatus(QStringLiteral("资料库：正在打开"));

    if (SurveyDataPanel* panel = form_.surveyDataPanel()) {
        marksSeen_ = panel->marks().size();
        connect(panel->ButtonMark, &QPushButton::clicked, this, &StationTools::marksChanged);
    }
    runner_ = std::make_unique<TeamSyncRunner>();
    writer_ = std::make_unique<CatalogueWorker>(services_.cataloguePath);
    connect(writer_.get(), &CatalogueWorker::opened, this, &StationTools::opened);
    connect(writer_.get(), &CatalogueWorker::failed, this, [this](const QString& error) { showStatus(error); });
}

StationTools::~StationTools() {
    // A sync, a scan or a write in progress stops at its next step; what it did stays.
    runner_.reset();
    reader_.reset();
    writer_.reset();
}

void StationTools::showStatus(const QString& text) {
    if (StatusCatalogue) StatusCatalogue->setText(text);
}

void StationTools::opened(bool ok, const QString& error) {
    if (!ok) {
        showStatus(QStringLiteral("资料库无法使用"));
        StatusCatalogue->setToolTip(error);
        return;
    }
    reader_ = std::make_unique<CatalogueWorker>(services_.cataloguePath);
    for (QToolButton* b : {ButtonLibrary, ButtonStation, ButtonSync}) b->setEnabled(true);

    // The day's station, if it was chosen today.
    const UserSettings remembered(services_.userSettingsFile);
    const QString uid = remembered.text(kStationKey);
    const QDate day = QDate::fromString(remembered.text(kStationDayKey), Qt::ISODate);
    if (!uid.isEmpty() && day == services_.clock->now().date()) {
        writer_->ask(
            this, [uid](Catalogue& catalogue) { return catalogue.station(uid); },
            [this](std::optional<Station> station) {
                if (!station) return;
                station_ = std::move(station);
                ButtonStation->setText(stationButtonText(station_));
                loadCurves();
                emit stationChanged();
            });
    }
    startScan();
}

void StationTools::startScan() {
    const QString folder = services_.dataFolder() + QStringLiteral("/GPS_Data_LOG");
    struct Outcome {
        std::optional<ScanReport> report;
        qint64 logs = 0;
    };
    CatalogueWorker* worker = writer_.get();
    QPointer<StationTools> self(this);
    writer_->ask(
        this,
        [folder, settings = services_.settings, worker, self](Catalogue& catalogue) {
            Outcome outcome;
            if (QFileInfo(folder).isDir()) {
                ScanOptions options;
                options.progress = [worker, self](int done, int total) {
                    const int step = std::max(1, total / 50);
                    if (done == total || done % step == 0) {
                        QMetaObject::invokeMethod(
                            worker,
                            [self, done, total] {
                                if (self) self->showStatus(QStringLiteral("资料库：正在检索记录 %1/%2").arg(done).arg(total));
                            },
                            Qt::QueuedConnection);
                    }
                    return !worker->stopping();
                };
                outcome.report = scanLogFolder(catalogue, folder, settings, options);
            }
            outcome.logs = catalogue.countLogs({});
            return outcome;
        },
        [this](Outcome outcome) {
            lastScan_ = outcome.report.value_or(ScanReport{});
            QString text = QStringLiteral("资料库：%1 条记录").arg(outcome.logs);
            if (outcome.report && outcome.report->added > 0) text += QStringLiteral("（新增 %1）").arg(outcome.report->added);
            showStatus(text);
            if (outcome.report && !outcome.report->skipped.empty()) {
                QStringList skipped;
                for (const auto& file : outcome.report->skipped) skipped << file.path + QStringLiteral("：") + file.reason;
                StatusCatalogue->setToolTip(QStringLiteral("未收入的文件：\n") + skipped.join(u'\n'));
            }
            refreshWindows();
            emit scanned();
        },
        [this](const QString& error) {
            lastScan_ = ScanReport{};
            showStatus(QStringLiteral("资料库：检索记录出错"));
            StatusCatalogue->setToolTip(error);
            emit scanned();
        });
}

std::optional<Station> StationTools::station() const { return station_; }

void StationTools::setStation(const Station& station) {
    station_ = station;
    UserSettings remembered(services_.userSettingsFile);
    remembered.setValue(kStationKey, station.stamp.uid);
    remembered.setValue(kStationDayKey, services_.clock->now().date().toString(Qt::ISODate));
    if (ButtonStation) ButtonStation->setText(stationButtonText(station_));
    loadCurves();
    refreshWindows();
    emit stationChanged();
}

void StationTools::loadCurves() {
    if (!station_ || !writer_) return;
    const QString uid = station_->stamp.uid;
    writer_->ask(
        this, [uid](Catalogue& catalogue) { return catalogue.curves(uid); },
        [this, uid](std::vector<CurveRecord> curves) {
            if (!station_ || station_->stamp.uid != uid) return;
            curves_ = std::move(curves);
            emit curvesLoaded();
        });
}

void StationTools::recordingStarted(const QString& positionLog, const QString& echoLog) {
    if (!enabled()) return;
    recording_ = {QFileInfo(positionLog).absoluteFilePath(), QFileInfo(echoLog).absoluteFilePath()};
    recordingLogUid_.clear();
    if (!station_) chooseStation();
    // Once its first rows are on disk the recording is in the catalogue, while it goes on.
    QTimer::singleShot(2000, this, [this, files = recording_] {
        if (recording_ == files) indexLogs(files, false);
    });
}

void StationTools::recordingEnded() {
    if (!enabled() || recording_.isEmpty()) return;
    indexLogs(recording_, true);
    recording_.clear();
}

void StationTools::indexLogs(const QStringList& paths, bool ended) {
    ScanOptions options;
    if (station_) options.stationUid = station_->stamp.uid;
    writer_->ask(
        this,
        [paths, options, settings = services_.settings](Catalogue& catalogue) {
            QString positionUid;
            for (const QString& path : paths) {
                if (!QFileInfo(path).isFile()) continue;
                const LogRecord log = indexLogFile(catalogue, path, settings, options);
                if (log.kind == LogKind::Position) positionUid = log.stamp.uid;
            }
            // The marks made during the recording now find its log.
            if (!paths.isEmpty()) indexFolderMarks(catalogue, QFileInfo(paths.front()).absolutePath(), options);
            return positionUid;
        },
        [this, ended](const QString& positionUid) {
            if (!ended) recordingLogUid_ = positionUid;
            refreshWindows();
            emit indexed();
        },
        [this](const QString& error) {
            showStatus(error);
            emit indexed();
        });
}

void StationTools::marksChanged() {
    SurveyDataPanel* panel = form_.surveyDataPanel();
    if (!enabled() || !panel || panel->marks().size() == marksSeen_) return;
    marksSeen_ = panel->marks().size();
    ScanOptions options;
    if (station_) options.stationUid = station_->stamp.uid;
    const QString folder = QFileInfo(marksFilePath(services_)).absolutePath();
    writer_->ask(
        this, [folder, options](Catalogue& catalogue) { return indexFolderMarks(catalogue, folder, options); },
        [this](int) {
            refreshWindows();
            emit indexed();
        },
        [this](const QString& error) {
            showStatus(error);
            emit indexed();
        });
}

void StationTools::lendTo(DischargeFormLinks& links) {
    if (!enabled()) return;
    links.saved = [this](const QString& path, const Measurement& measurement, const MeasurementResult& result) {
        measurementSaved(path, measurement, result);
    };
    links.deviation = [this](const Measurement& measurement, const MeasurementResult& result) {
        return deviationText(measurement, result);
    };
}

void StationTools::measurementSaved(const QString& path, const Measurement& measurement,
                                    const MeasurementResult& result) {
    if (!enabled() || !result.discharge) return;
    const QString file = QFileInfo(path).absoluteFilePath();
    const QString stationUid = station_ ? station_->stamp.uid : QString();
    writer_->ask(
        this,
        [file, stationUid, measurement, result](Catalogue& catalogue) {
            MeasurementRecord record = catalogue.measurementByFile(file).value_or(MeasurementRecord{});
            if (record.stationUid.isEmpty()) record.stationUid = stationUid;
            return catalogue.saveMeasurement(indexedMeasurement(file, std::move(record), measurement, result));
        },
        [this](const MeasurementRecord&) {
            refreshWindows();
            emit indexed();
        },
        [this](const QString& error) {
            showStatus(error);
            emit indexed();
        });
}

QString StationTools::deviationText(const Measurement& measurement, const MeasurementResult& result) const {
    if (!station_ || !result.discharge || curves_.empty()) return {};
    if (!measurement.waterLevel) return QStringLiteral("填写水位后与本站关系曲线比较");
    const QDateTime time = measurementTime(measurement);
    const QDate day = time.isValid() ? time.toLocalTime().date() : services_.clock->now().date();
    // Of the curves valid that day, the one that starts last (as the catalogue chooses).
    const CurveRecord* chosen = nullptr;
    for (const CurveRecord& curve : curves_) {
        if (!curve.curve.validOn(day)) continue;
        if (!chosen || curve.curve.validFrom > chosen->curve.validFrom ||
            (curve.curve.validFrom == chosen->curve.validFrom && curve.fitted > chosen->fitted)) {
            chosen = &curve;
        }
    }
    if (!chosen) return QStringLiteral("本站没有适用于 %1 的关系曲线").arg(day.toString(Qt::ISODate));
    const auto deviation = chosen->curve.deviationPercent(*measurement.waterLevel, result.discharge->discharge);
    if (!deviation) return QStringLiteral("水位在关系曲线的零流量水位以下");
    return QStringLiteral("偏离本站关系曲线 %1%2%")
        .arg(*deviation >= 0 ? QStringLiteral("+") : QString(), QString::number(*deviation, 'f', 1));
}

void StationTools::refreshWindows() {
    if (library_) library_->refresh();
    if (stationPage_) stationPage_->showStation(stationPage_->stationUid());
}

TLibraryForm* StationTools::openLibrary() {
    if (!reader_) return nullptr;
    if (!library_) {
        LibraryActions actions;
        actions.replay = [this](const QString& path) {
            form_.replayLogFile(path, false);
            form_.raise();
            form_.activateWindow();
        };
        actions.showOnMap = [this](const QString& path) {
            form_.replayLogFile(path, true);
            form_.raise();
            form_.activateWindow();
        };
        actions.addToMeasurement = [this](const QString& path, bool sounding) {
            form_.openDischargeForm();
            if (TDischargeForm* discharge = form_.dischargeForm()) {
                if (sounding) {
                    discharge->loadSounding(path);
                } else {
                    discharge->addFloats({path});
                }
            }
        };
        actions.openMeasurement = [this](const QString& path) {
            form_.openDischargeForm();
            TDischargeForm* discharge = form_.dischargeForm();
            if (!discharge) return;
            if (discharge->hasUnsavedChanges() &&
                !services_.dialogs->question(discharge, QStringLiteral("询问"),
                                             QStringLiteral("测流窗口中的改动尚未保存，打开另一次测流将放弃这些改动。继续吗？"))) {
                return;
            }
            discharge->openFile(path);
        };
        library_ = new TLibraryForm(services_, *reader_, std::move(actions), &form_);
        library_->setAttribute(Qt::WA_DeleteOnClose);
    }
    library_->show();
    library_->raise();
    library_->activateWindow();
    return library_;
}

TStationForm* StationTools::openStationPage() {
    if (!reader_) return nullptr;
    if (!stationPage_) {
        stationPage_ = new TStationForm(
            services_, *reader_, *writer_,
            [this](const QString& path) {
                form_.openDischargeForm();
                if (TDischargeForm* discharge = form_.dischargeForm()) {
                    if (!discharge->hasUnsavedChanges() ||
                        services_.dialogs->question(discharge, QStringLiteral("询问"),
                                                   QStringLiteral("测流窗口中的改动尚未保存，打开另一次测流将放弃这些改动。继续吗？"))) {
                        discharge->openFile(path);
                    }
                }
            },
            &form_);
        stationPage_->setAttribute(Qt::WA_DeleteOnClose);
        connect(stationPage_, &TStationForm::curveSaved, this, [this](const QString& uid) {
            if (station_ && station_->stamp.uid == uid) loadCurves();
        });
    }
    if (station_) stationPage_->showStation(station_->stamp.uid);
    stationPage_->show();
    stationPage_->raise();
    stationPage_->activateWindow();
    return stationPage_;
}

TStationChooser* StationTools::chooseStation() {
    if (!reader_) return nullptr;
    if (!chooser_) {
        chooser_ = new TStationChooser(services_, *reader_, *writer_, station_ ? station_->stamp.uid : QString(), &form_);
        chooser_->setAttribute(Qt::WA_DeleteOnClose);
        connect(chooser_, &TStationChooser::chosen, this, &StationTools::setStation);
    }
    chooser_->open();
    return chooser_;
}

TConflictForm* StationTools::openConflicts() {
    if (!writer_ || !writer_->isOpen()) return nullptr;
    if (!conflicts_) {
        conflicts_ = new TConflictForm(services_, *writer_, &form_);
        conflicts_->setAttribute(Qt::WA_DeleteOnClose);
        connect(conflicts_, &TConflictForm::resolved, this, [this] {
            loadCurves();
            refreshWindows();
        });
    } else {
        conflicts_->reload();
    }
    conflicts_->show();
    conflicts_->raise();
    return conflicts_;
}

bool StationTools::syncing() const { return runner_ && runner_->running(); }

bool StationTools::sync() {
    if (!writer_ || !writer_->isOpen() || syncing()) return false;
    const TeamDatabaseSettings& team = services_.settings.team;
    if (team.host.isEmpty() || team.database.isEmpty() || team.user.isEmpty()) {
        services_.dialogs->message(&form_, QStringLiteral("请先在“设置…”中填写团队数据库的主机、数据库名和用户"));
        return false;
    }
    TeamAddress address;
    address.host = team.host;
    address.port = quint16(team.port);
    address.database = team.database;
    address.user = team.user;
    SyncOptions options;
    options.settings = services_.settings;
    ButtonSync->setEnabled(false);
    showStatus(QStringLiteral("同步：正在连接 %1").arg(address.url()));
    return runner_->start(
        services_.cataloguePath, address, team.password, std::move(options),
        [this](const SyncProgress& progress) {
            if (progress.stage == SyncProgress::Stage::Connecting) return;
            showStatus(QStringLiteral("同步：%1 %2/%3")
                           .arg(progress.stage == SyncProgress::Stage::Pulling ? QStringLiteral("取回")
                                                                               : QStringLiteral("送出"))
                           .arg(progress.done)
                           .arg(progress.total));
        },
        [this](const SyncOutcome& outcome) {
            lastSync_ = outcome;
            ButtonSync->setEnabled(true);
            if (!outcome.report) {
                showStatus(QStringLiteral("同步失败"));
                StatusCatalogue->setToolTip(outcome.error);
                services_.dialogs->message(&form_, QStringLiteral("同步失败：%1").arg(outcome.error));
                emit synced();
                return;
            }
            const SyncReport& report = *outcome.report;
            QString text = QStringLiteral("同步完成：送出 %1 条记录，取回 %2 条记录（文件送出 %3 个，取回 %4 个）")
                               .arg(total(report.up))
                               .arg(total(report.down))
                               .arg(report.filesUp)
                               .arg(report.filesDown);
            if (report.openConflicts > 0) text += QStringLiteral("；%1 条记录有冲突，请选择保留的版本").arg(report.openConflicts);
            if (!report.problems.isEmpty()) text += QStringLiteral("；%1 条记录留待下次同步").arg(report.problems.size());
            showStatus(QStringLiteral("同步完成 %1").arg(services_.longTimeText(services_.clock->now())));
            StatusCatalogue->setToolTip(text + (report.problems.isEmpty() ? QString() : u'\n' + report.problems.join(u'\n')));
            services_.dialogs->message(&form_, text);
            loadCurves();
            refreshWindows();
            if (report.openConflicts > 0) openConflicts();
            emit synced();
        });
}

}  // namespace norvik
