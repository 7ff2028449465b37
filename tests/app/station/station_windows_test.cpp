// The station's record as the operator meets it in the main window: the
// catalogue opened and the log folder scanned at start, 资料库 finding a
// field day's real logs by every filter and handing them to replay, export
// and the 测流 window, a recording, a mark and a measurement indexed as they
// are written, the station's page with its rating curve, and the team
// database set in the settings dialog and synced between two laptops
// through a real PostgreSQL server.
#include <QApplication>
#include <QChartView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScatterSeries>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>

#include "app/main_form.h"
#include "app/station/catalogue_worker.h"
#include "app/station/conflict_form.h"
#include "app/station/library_form.h"
#include "app/station/station_chooser.h"
#include "app/station/station_form.h"
#include "app/station/station_tools.h"
#include "app/survey/discharge_form.h"
#include "app/survey_data_panel.h"
#include "platform/secret_store.h"
#include "platform/settings_form.h"
#include "platform/user_settings.h"
#include "record/marks.h"
#include "session.h"
#include "station/catalogue.h"
#include "station/catalogue_scan.h"
#include "station/log_files.h"
#include "station/rating_points.h"
#include "support/postgres_server.h"
#include "survey/measurement_file.h"
#include "survey/position_track.h"
#include "tools/river_recording.h"

using namespace norvik;
using namespace norvik::testing;

namespace {

// The fields of an NMEA GGA sentence without its head: time 12:35:19, then latitude as degrees and
// minutes, so 3639.91962 is 36° 39.91962', about 36.66533°. The later fix below follows ten
// seconds after it.
const QString kFix = QStringLiteral("123519.00,3639.91962,N,11723.7738,E,1,08,0.9,545.4");
const QString kFixLater = QStringLiteral("123529.00,3639.91848,N,11723.96598,E,1,09,0.9,545.4");
const QString kEcho = QStringLiteral("00012C0000007B00004E20");

// One laptop: its data folder (logs beside the program, as run from a build),
// its catalogue, its settings and secrets, and the main window at work.
struct Laptop {
    // With open false no window is built, so that a test can fill the catalogue and the log folder
    // first and then call start(). The paths and the secret store are set before that call because
    // the window is constructed from these services.
    explicit Laptop(bool open = true) {
        test.services.cataloguePath = test.folder.filePath(QStringLiteral("share/catalogue.sqlite"));
        test.services.userSettingsFile = test.folder.filePath(QStringLiteral("config/norvik.conf"));
        test.services.secrets = &secrets;
        QDir().mkpath(logFolder());
        page.synchronous = true;
        if (open) start();
    }
    ~Laptop() {
        // The window goes before the globals are reset, so that it never closes over globals
        // already cleared. Members alone would be destroyed only after this body has run.
        form.reset();
        resetGlobals();
    }
    void start() {
        resetGlobals();
        form = std::make_unique<TMainForm>(test.services, nullptr, &page);
        form->startWorking();
        form->resize(1366, 740);
    }
    QString logFolder() const { return test.folder.filePath(QStringLiteral("GPS_Data_LOG")); }
    // Dereferences the window, so it may be called only after start().
    StationTools& tools() const { return *form->stationTools(); }
    // The scan started with the window runs on while events are handled. This waits up to 20
    // seconds for its result and returns false if none came, so callers assert it before they read
    // lastScan().
    bool scanned() const {
        return waitUntil([this] { return tools().lastScan().has_value(); }, 20000);
    }
    // Hands a message straight to the window's receiving slot, with no relay between. The two
    // texts are put into the JSON without escaping, so they must hold no quotes or backslashes.
    void receive(const QString& ext, const QString& context) {
        const QString text = QStringLiteral(R"({"action":"trans","ext":"%1","context":"%2"})").arg(ext, context);
        form->OnRecvdBuffer3(Delivery{text.toUtf8(), false});
    }
    // The catalogue as another program sees it, beside the window's.
    std::unique_ptr<Catalogue> catalogue() const { return std::make_unique<Catalogue>(test.services.cataloguePath); }

    TestServices test;
    MemorySecretStore secrets;
    RecordingMapPage page;
    // Declared last and so destroyed first, because the window works with the page, the services
    // and the secret store above.
    std::unique_ptr<TMainForm> form;
};

// The same measurement of the simulated river as the 测流 window saves it;
// the float coefficient makes it another day's discharge.
QString measurementFile(const QString& path, const RiverLogs& logs, double coefficient, std::optional<double> waterLevel) {
    const Settings settings;
    Measurement measurement;
    // The name comes from the file name without its last suffix: "测流 5月1日.json" gives "测流 5月1日".
    // It is stored inside the file, which lets a test tell later which measurement is open.
    measurement.name = QFileInfo(path).completeBaseName();
    measurement.date = QStringLiteral("2024-05-01");
    measurement.observer = QStringLiteral("王");
    measurement.waterLevel = waterLevel;
    // The middle section comes as one text of four numbers separated by commas: the first two are
    // one end of the section, the last two the other.
    const QStringList corners = logs.middle.split(u',');
    measurement.section = {{corners[0].toDouble(), corners[1].toDouble()}, {corners[2].toDouble(), corners[3].toDouble()}, 30, 30};
    measurement.sounding = trackFromPositionLog(logs.sounding, settings);
    for (const QString& file : logs.floats) measurement.floats.push_back(trackFromPositionLog(file, settings));
    measurement.options.floatCoefficient = coefficient;
    saveMeasurement(path, measurement);
    return path;
}

// With NORVIK_SCREENSHOT_DIR set, keeps a picture of the window as shown, to be looked at.
void keepScreenshot(QWidget* window, const QString& name) {
    const QString folder = qEnvironmentVariable("NORVIK_SCREENSHOT_DIR");
    // Without the variable the function returns before the wait, so an ordinary run loses no time
    // here.
    if (folder.isEmpty()) return;
    window->raise();
    // Waiting runs the event loop, which lets the window be laid out and painted before it is
    // grabbed.
    QTest::qWait(300);
    QDir().mkpath(folder);
    EXPECT_TRUE(window->grab().save(folder + u'/' + name));
}

// Records the simulated river once for the whole suite and lets the tests share the logs. The
// tests only read them, so their order does not matter; whatever a test writes goes into its
// laptop's own folder. Both statics also serve the derived suite, which fills them anew through
// the same set-up.
class StationWindows : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        river = new QTemporaryDir;
        ASSERT_TRUE(recordRiverMeasurement(river->path(), riverLogs));
    }
    static void TearDownTestSuite() {
        delete river;
        river = nullptr;
    }
    static QTemporaryDir* river;
    static RiverLogs riverLogs;
};

QTemporaryDir* StationWindows::river = nullptr;
RiverLogs StationWindows::riverLogs;

// The numbers expected here follow from the set-up: 11 river logs and 2 echo logs are in the
// catalogue before the window opens, and its scan adds 2 position logs from the log folder, which
// makes 15.
TEST_F(StationWindows, TheBrowserFindsAFieldDaysRealLogsByEveryFilterAndHandsThemOn) {
    Laptop laptop(false);
    // Before this run: the river's logs at 利津 with their label, two echo
    // logs at 泺口; in the log folder, logs the catalogue has not seen yet
    // and a CSV file that is no log.
    Station lijin, luokou;
    {
        auto catalogue = laptop.catalogue();
        // The station is saved with an empty stamp and comes back with its uid, which the scan
        // needs to tie the logs to it. Hence the returned copy is kept.
        lijin = catalogue->saveStation({{}, QStringLiteral("利津"), QStringLiteral("40101500"), 37.51, 118.3, 9.8, {}});
        luokou = catalogue->saveStation({{}, QStringLiteral("泺口"), QStringLiteral("40101100"), {}, {}, {}, {}});
        ScanOptions options;
        options.stationUid = lijin.stamp.uid;
        options.label = QStringLiteral("浮标");
        EXPECT_EQ(scanLogFolder(*catalogue, river->path(), Settings{}, options).added, 11);
        QTemporaryDir echoes;
        const QString echoFolder = laptop.test.folder.filePath(QStringLiteral("echo"));
        QDir().mkpath(echoFolder);
        // The file name carries local time and the content UTC, eight hours apart: 09000000 in the
        // name goes with 01:00 UTC. The position logs below keep the same rule, with 08000000 for
        // 00:00 UTC.
        ASSERT_TRUE(writeEchoLog(echoFolder + QStringLiteral("/20240601_09000000_SF0050.csv"),
                                 QDateTime(QDate(2024, 6, 1), QTime(1, 0), Qt::UTC), 30));
        ASSERT_TRUE(writeEchoLog(echoFolder + QStringLiteral("/20240602_09000000_SF0050.csv"),
                                 QDateTime(QDate(2024, 6, 2), QTime(1, 0), Qt::UTC), 40));
        options.stationUid = luokou.stamp.uid;
        options.label = QStringLiteral("测深");
        EXPECT_EQ(scanLogFolder(*catalogue, echoFolder, Settings{}, options).added, 2);
    }
    ASSERT_TRUE(writePositionLog(laptop.logFolder() + QStringLiteral("/20240715_08000000.csv"),
                                 {QDateTime(QDate(2024, 7, 15), QTime(0, 0), Qt::UTC), 30}));
    ASSERT_TRUE(writePositionLog(laptop.logFolder() + QStringLiteral("/20240716_08000000.csv"),
                                 {QDateTime(QDate(2024, 7, 16), QTime(0, 0), Qt::UTC), 90}));
    // This file makes the single skipped entry expected below, and its name must turn up in the
    // status label's tooltip.
    ASSERT_TRUE(writeFile(laptop.logFolder() + QStringLiteral("/notes.csv"), "a,b\r\n1,2\r\n"));

    laptop.start();
    StationTools& tools = laptop.tools();
    ASSERT_TRUE(tools.enabled());
    ASSERT_TRUE(laptop.scanned());
    EXPECT_EQ(tools.lastScan()->added, 2);
    ASSERT_EQ(tools.lastScan()->skipped.size(), 1u);
    EXPECT_EQ(tools.StatusCatalogue->text(), "资料库：15 条记录（新增 2）");
    EXPECT_TRUE(tools.StatusCatalogue->toolTip().contains("notes.csv"));

    tools.ButtonLibrary->click();
    auto* library = laptop.form->findChild<TLibraryForm*>(QStringLiteral("LibraryForm"));
    ASSERT_NE(library, nullptr);
    ASSERT_TRUE(waitUntil([&] { return library->model()->rowCount() == 15; }));
    EXPECT_EQ(library->LabelCount->text(), "共 15 条记录");
    // The newest first.
    EXPECT_EQ(QFileInfo(library->model()->log(0)->path).fileName(), "20240716_08000000.csv");

    // The steps build on each other, because a filter stays set until a later step changes it.
    // Station 利津 gives 11; adding the echo kind gives 0, since its logs hold no echo; dropping the
    // station leaves the 2 echo logs of 泺口. The kind must be reset before the label is set, or 浮标
    // would find nothing.
    const struct {
        const char* what;
        std::function<void()> set;
        int rows;
    } cases[] = {
        {"station", [&] { library->ComboStation->setCurrentIndex(library->ComboStation->findData(lijin.stamp.uid)); }, 11},
        {"station and kind", [&] { library->ComboKind->setCurrentIndex(library->ComboKind->findData("echo")); }, 0},
        {"kind", [&] { library->ComboStation->setCurrentIndex(0); }, 2},
        {"label", [&] {
             library->ComboKind->setCurrentIndex(0);
             library->ComboLabel->setCurrentIndex(library->ComboLabel->findData(QStringLiteral("浮标")));
         }, 11},
        {"no label", [&] { library->ComboLabel->setCurrentIndex(0); }, 15},
        {"text in a station's name", [&] { library->EditText->setText(QStringLiteral("泺口")); }, 2},
        {"text in a file name", [&] { library->EditText->setText(QStringLiteral("20240716")); }, 1},
        {"a date range", [&] {
             // The text is cleared first, or the file name of the step before would still narrow
             // the result. June holds just the 2 echo logs. With the end date cleared in the next
             // step the 2 July logs join them, which makes 4, while the river's logs are older
             // than the range.
             library->EditText->clear();
             library->EditFrom->setText(QStringLiteral("2024-06-01"));
             library->EditTo->setText(QStringLiteral("2024-06-30"));
         }, 2},
        {"an open end", [&] { library->EditTo->clear(); }, 4},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.what);
        // The spy is in place before the filter changes, so a query answered at once is not
        // missed. Both conditions are needed: the signal shows that a new query ran, and the row
        // count alone could still be that of the old result.
        QSignalSpy queried(library, &TLibraryForm::queried);
        item.set();
        ASSERT_TRUE(waitUntil([&] { return !queried.isEmpty() && library->model()->rowCount() == item.rows; }))
            << library->model()->rowCount();
    }
    // A day that is no date is marked and changes nothing.
    library->EditTo->setText(QStringLiteral("2024-13-01"));
    EXPECT_TRUE(library->EditTo->property("invalid").toBool());
    EXPECT_EQ(library->model()->rowCount(), 4);
    library->EditTo->clear();
    library->EditFrom->clear();
    ASSERT_TRUE(waitUntil([&] { return library->model()->rowCount() == 15; }));

    library->TableLogs->selectRow(3);
    keepScreenshot(library, QStringLiteral("station-browser.png"));

    // Sorted by rows, fewest first, by the catalogue.
    library->TableLogs->sortByColumn(LogTableModel::Rows, Qt::AscendingOrder);
    // Sorting leaves the number of rows at 15, so the wait has to look at what stands in the first
    // row.
    ASSERT_TRUE(waitUntil([&] { return library->model()->log(0)->rows == 30; }));
    EXPECT_EQ(library->model()->log(14)->rows, library->model()->logs().back().rows);
    for (int row = 1; row < 15; ++row) EXPECT_LE(library->model()->log(row - 1)->rows, library->model()->log(row)->rows);

    // An echo log cannot be replayed; a position log goes to the map, the
    // 测流 window and an export.
    library->TableLogs->selectRow(0);
    EXPECT_EQ(library->currentLog()->kind, LogKind::Echo);
    EXPECT_FALSE(library->ButtonReplay->isEnabled());
    // Row numbers follow the current sort, so the float's log is looked up by its path. The
    // filters have to be clear by now for it to be among the rows.
    int position = 0;
    while (library->model()->log(position)->path != riverLogs.floats[2]) ++position;
    library->TableLogs->selectRow(position);
    ASSERT_TRUE(library->ButtonReplay->isEnabled());
    library->ButtonReplay->click();
    ASSERT_NE(laptop.form->replay(), nullptr);
    EXPECT_EQ(laptop.form->replay()->fileName(), riverLogs.floats[2]);
    EXPECT_TRUE(laptop.page.calls.contains("clear_replay()"));

    library->ButtonAddFloat->click();
    TDischargeForm* discharge = laptop.form->dischargeForm();
    ASSERT_NE(discharge, nullptr);
    // The float's log is not necessarily read when the click returns, so its arrival is waited
    // for.
    ASSERT_TRUE(waitUntil([&] { return discharge->measurement().floats.size() == 1; }));
    EXPECT_EQ(discharge->measurement().floats[0].source, riverLogs.floats[2]);

    const QString exported = laptop.test.folder.filePath(QStringLiteral("float3.gpx"));
    QSignalSpy done(library, &TLibraryForm::exported);
    library->exportCurrentLog(exported);
    ASSERT_TRUE(done.wait(10000));
    // trkpt is the GPX element for one point of a track, so finding it shows that the file holds
    // positions and not just a frame.
    EXPECT_TRUE(fileBytes(exported).contains("<trkpt"));
    EXPECT_EQ(laptop.test.dialogs.messages().last(), QStringLiteral("导出完成：%1").arg(exported));
}

TEST_F(StationWindows, ARecordingAMarkAndAMeasurementAreIndexedAsTheyAreWritten) {
    Laptop laptop;
    StationTools& tools = laptop.tools();
    ASSERT_TRUE(laptop.scanned());
    EXPECT_EQ(tools.StatusCatalogue->text(), "资料库：0 条记录");

    // The day's station is asked for when the first recording starts, and
    // made there.
    laptop.form->ComboBox1->setEditText(QStringLiteral("1"));
    laptop.form->Button1->click();
    laptop.form->ButtonStartRecord->click();
    auto* chooser = laptop.form->findChild<TStationChooser*>(QStringLiteral("StationChooser"));
    ASSERT_NE(chooser, nullptr);
    ASSERT_TRUE(chooser->isVisible());
    chooser->EditName->setText(QStringLiteral("利津"));
    chooser->EditCode->setText(QStringLiteral("40101500"));
    chooser->EditGaugeDatum->setText(QStringLiteral("9.8"));
    QSignalSpy changed(&tools, &StationTools::stationChanged);
    chooser->ButtonOk->click();
    ASSERT_TRUE(changed.wait(5000));
    ASSERT_TRUE(tools.station());
    EXPECT_EQ(tools.ButtonStation->text(), "测站：利津");
    EXPECT_EQ(UserSettings(laptop.test.services.userSettingsFile).text("station/day"), "2024-05-01");

    // Two fixes with an echo between them: the position log is expected to count 2 rows, so the
    // echo adds none to it.
    laptop.receive("gps", kFix);
    laptop.receive("water", kEcho);
    laptop.receive("gps", kFixLater);
    laptop.form->surveyDataPanel()->EditNote->setText(QStringLiteral("起点"));
    QSignalSpy indexed(&tools, &StationTools::indexed);
    laptop.form->surveyDataPanel()->ButtonMark->click();
    ASSERT_TRUE(indexed.wait(5000));
    laptop.form->ButtonStopRecord->click();
    // The spy goes on counting from the mark above, so the second signal is found even if it came
    // during the click, which wait() would miss.
    ASSERT_TRUE(waitUntil([&] { return indexed.size() >= 2; }, 5000));

    {
        auto catalogue = laptop.catalogue();
        // The path is made absolute before the lookup, the form in which the catalogue is asked
        // for a log.
        const auto log = catalogue->logByPath(QFileInfo(laptop.form->measurementLog().positionLogPath()).absoluteFilePath());
        ASSERT_TRUE(log);
        EXPECT_EQ(log->stationUid, tools.station()->stamp.uid);
        EXPECT_EQ(log->rows, 2);
        EXPECT_TRUE(log->start.isValid());
        const auto marks = catalogue->marks(tools.station()->stamp.uid);
        ASSERT_EQ(marks.size(), 1u);
        EXPECT_EQ(marks[0].note, "起点");
        EXPECT_EQ(marks[0].logUid, log->stamp.uid);
    }

    // A curve for the station, then a measurement: its deviation shows at
    // once in the 测流 window, and saving it indexes it.
    {
        auto catalogue = laptop.catalogue();
        CurveRecord curve;
        curve.stationUid = tools.station()->stamp.uid;
        // Coefficient, stage of zero flow and exponent, valid from 1 January 2024 with no end: Q =
        // 50·(H - 8)^1.6. At the measured water level of 10.0 this is 50·2^1.6, about 151.57.
        curve.curve = {50, 8.0, 1.6, QDate(2024, 1, 1), {}};
        curve.fitted = QDateTime::currentDateTimeUtc();
        catalogue->saveCurve(curve);
    }
    QSignalSpy curves(&tools, &StationTools::curvesLoaded);
    tools.setStation(*tools.station());  // the curves are read again
    ASSERT_TRUE(curves.wait(5000));
    const QString file = measurementFile(laptop.test.folder.filePath(QStringLiteral("测流 5月1日.json")), riverLogs, 0.85, 10.0);
    laptop.form->openDischargeForm();
    TDischargeForm* discharge = laptop.form->dischargeForm();
    ASSERT_TRUE(waitUntil([&] { return discharge->openFile(file); }));
    // The river's floats hold enough fixes for their passages to be found off the window's thread.
    ASSERT_TRUE(waitUntil([&] { return !discharge->findingPassages(); }, 20000));
    ASSERT_TRUE(discharge->result().discharge);
    const double q = discharge->result().discharge->discharge;
    // The deviation is taken relative to the curve, not to the measurement. Against the curve's
    // 151.57 a discharge of 160 would give (160 - 151.57) / 151.57, shown as +5.6%.
    const double expected = (q - 50 * std::pow(10.0 - 8.0, 1.6)) / (50 * std::pow(10.0 - 8.0, 1.6)) * 100;
    auto* deviation = discharge->findChild<QLabel*>(QStringLiteral("LabelDeviation"));
    ASSERT_NE(deviation, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !deviation->text().isEmpty(); }));
    // QString::number writes a minus sign by itself but no plus, so the plus is put in separately,
    // also for zero.
    EXPECT_EQ(deviation->text(), QStringLiteral("偏离本站关系曲线 %1%2%")
                                     .arg(expected >= 0 ? "+" : "")
                                     .arg(QString::number(expected, 'f', 1)));

    const QString saved = laptop.test.folder.filePath(QStringLiteral("测流 已存.json"));
    indexed.clear();
    ASSERT_TRUE(discharge->saveFile(saved));
    ASSERT_TRUE(indexed.wait(5000));
    auto catalogue = laptop.catalogue();
    const auto measurement = catalogue->measurementByFile(QFileInfo(saved).absoluteFilePath());
    ASSERT_TRUE(measurement);
    EXPECT_EQ(measurement->stationUid, tools.station()->stamp.uid);
    // The catalogue must hold the computed discharge itself, not the three decimals that the table
    // below shows.
    EXPECT_NEAR(*measurement->discharge, q, 1e-9);
    EXPECT_EQ(measurement->waterLevel, 10.0);
    EXPECT_EQ(measurement->observer, "王");

    // 资料库 lists it under the station and opens it in the 测流 window again.
    TLibraryForm* library = tools.openLibrary();
    library->Tabs->setCurrentIndex(1);
    ASSERT_TRUE(waitUntil([&] { return library->TableMeasurements->rowCount() == 1; }));
    EXPECT_EQ(library->TableMeasurements->item(0, 3)->text(), QString::number(q, 'f', 3));
    EXPECT_EQ(library->Tabs->tabText(1), "测流成果（1）");
    // Another measurement is opened in between, so that a button which did nothing would be
    // noticed by the name.
    ASSERT_TRUE(discharge->openFile(measurementFile(laptop.test.folder.filePath(QStringLiteral("另一次.json")), riverLogs, 0.8, 9.0)));
    EXPECT_EQ(discharge->measurement().name, "另一次");
    library->TableMeasurements->selectRow(0);
    library->ButtonOpenMeasurement->click();
    // The name is the one stored in the measurement, not taken from the file it was saved to, 测流
    // 已存.json.
    EXPECT_EQ(discharge->measurement().name, QStringLiteral("测流 5月1日"));
}

TEST_F(StationWindows, TheStationPageFitsChecksExcludesSavesAndExports) {
    Laptop laptop(false);
    const std::vector<RatingPoint> points = readRatingPoints(QStringLiteral(NORVIK_STATION_FIXTURES "/sainte_anne_050408.csv"));
    ASSERT_EQ(points.size(), 194u);
    Station station;
    {
        auto catalogue = laptop.catalogue();
        station = catalogue->saveStation({{}, QStringLiteral("Sainte-Anne"), QStringLiteral("050408"), {}, {}, {}, {}});
        // One transaction around the loop spares the database a commit for each of the 194
        // records.
        catalogue->inTransaction([&] {
            for (size_t i = 0; i < points.size(); ++i) {
                MeasurementRecord m;
                m.stationUid = station.stamp.uid;
                m.filePath = QStringLiteral("/field/%1.json").arg(i);
                // Twenty days apart, so the times differ and rise with the index, and a table row
                // can be matched to its gauging by number. The last, index 193, falls on
                // 2010-07-27, inside the period the curve is saved with below.
                m.time = QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC).addDays(qint64(i) * 20);
                m.waterLevel = points[i].stage;
                m.discharge = points[i].discharge;
                m.method = QStringLiteral("流速仪法");
                m.observer = QStringLiteral("CEHQ");
                catalogue->saveMeasurement(m);
            }
        });
    }
    laptop.start();
    ASSERT_TRUE(laptop.scanned());
    laptop.tools().setStation(station);
    TStationForm* page = laptop.tools().openStationPage();
    ASSERT_NE(page, nullptr);
    QSignalSpy fitted(page, &TStationForm::fitted);
    // The state is polled instead of the signal, since the first fit could be done before the spy
    // would be waited on.
    ASSERT_TRUE(waitUntil([&] { return page->state().fit.has_value() && page->state().points.size() == 194; }, 10000));

    // The published curve of the station's gaugings.
    const RatingCurve& curve = page->state().fit->curve;
    // These three make Q = 76.389·(H - 26.5458)^1.65308, so a stage exactly one metre above zero
    // flow gives 76.389 m³/s. The fit runs to its own result, hence a tolerance for each value.
    EXPECT_NEAR(curve.coefficient, 76.389, 0.01);
    EXPECT_NEAR(curve.zeroFlowStage, 26.5458, 0.001);
    EXPECT_NEAR(curve.exponent, 1.65308, 0.001);
    EXPECT_TRUE(page->LabelCurve->text().contains("定线点 194 个"));
    // Each row's deviation from that curve, as the table shows it.
    for (int row : {0, 57, 193}) {
        const RatingPoint& p = points[size_t(row)];
        const double published = 76.389 * std::pow(p.stage - 26.5458, 1.65308);
        const double deviation = (p.discharge - published) / published * 100;
        // The expected value comes from rounded parameters and the shown one from the cell's text,
        // so a difference of 0.11 percentage points is let pass.
        EXPECT_NEAR(page->TableMeasurements->item(row, TStationForm::Deviation)->text().toDouble(), deviation, 0.11) << row;
    }
    for (const char* check : {"标准差 Se", "符号检验", "适线检验", "偏离数值检验"}) {
        EXPECT_TRUE(page->LabelChecks->text().contains(QString::fromUtf8(check))) << check;
    }
    // The chart: every point, the curve and its band.
    QChart* chart = page->CurveView->chart();
    // The points may be spread over several scatter series, so their counts are added up. The band
    // is recognised by its area series.
    int scattered = 0;
    bool band = false;
    for (QAbstractSeries* series : chart->series()) {
        if (auto* scatter = qobject_cast<QScatterSeries*>(series)) scattered += scatter->count();
        band = band || series->type() == QAbstractSeries::SeriesTypeArea;
    }
    EXPECT_EQ(scattered, 194);
    EXPECT_TRUE(band);

    // A point left out with its reason: the fit goes on without it.
    fitted.clear();
    // The reason is entered before the box is ticked, so it is already there when the point is
    // left out.
    page->TableMeasurements->item(57, TStationForm::Reason)->setText(QStringLiteral("冰期"));
    page->TableMeasurements->item(57, TStationForm::Excluded)->setCheckState(Qt::Checked);
    ASSERT_TRUE(fitted.wait(10000));
    EXPECT_EQ(page->state().fit->fittedPoints, 193);
    // The point left out stays in the list and only carries a flag. The fit counts 193, yet index
    // 57 still means the same gauging in the table, the saved curve and the export.
    EXPECT_TRUE(page->state().fit->points[57].point.excluded);
    EXPECT_EQ(page->TableMeasurements->item(57, TStationForm::Reason)->text(), "冰期");

    page->TableMeasurements->scrollToItem(page->TableMeasurements->item(57, 0));
    page->TableMeasurements->selectRow(57);
    keepScreenshot(page, QStringLiteral("station-page.png"));

    // Saved with its period, and read back by the catalogue.
    page->EditValidFrom->setText(QStringLiteral("2000-01-01"));
    page->EditValidTo->setText(QStringLiteral("2010-12-31"));
    page->ButtonSaveCurve->click();
    ASSERT_TRUE(waitUntil([&] { return laptop.test.dialogs.messages().contains("关系曲线已保存"); }));
    {
        auto catalogue = laptop.catalogue();
        // A day inside the period finds the curve, while 1 January 2011, the day after its end,
        // finds none.
        const auto saved = catalogue->curveOn(station.stamp.uid, QDate(2005, 6, 1));
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->curve.validTo, QDate(2010, 12, 31));
        EXPECT_FALSE(catalogue->curveOn(station.stamp.uid, QDate(2011, 1, 1)));
        ASSERT_EQ(saved->points.size(), 194u);
        EXPECT_TRUE(saved->points[57].excluded);
        EXPECT_EQ(saved->points[57].exclusionReason, "冰期");
    }
    // A page opened again keeps the point out, with its reason.
    page->close();
    // The old page is deleted only while events run. Waiting until it is gone makes sure that the
    // next call builds a new page from the catalogue and does not hand back the old one.
    ASSERT_TRUE(waitUntil([&] { return laptop.form->findChild<TStationForm*>() == nullptr; }));
    page = laptop.tools().openStationPage();
    ASSERT_TRUE(waitUntil([&] { return page->state().fit.has_value() && page->state().points.size() == 194; }, 10000));
    EXPECT_EQ(page->state().fit->fittedPoints, 193);
    EXPECT_EQ(page->EditValidTo->text(), "2010-12-31");

    // The exports, as a spreadsheet reads them.
    const QString table = laptop.test.folder.filePath(QStringLiteral("测流成果.csv"));
    ASSERT_TRUE(page->exportMeasurements(table));
    const QByteArray bytes = fileBytes(table);
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 195);
    EXPECT_TRUE(lines[0].startsWith("时间(UTC),水位(米),流量(立方米/秒)"));
    EXPECT_TRUE(lines[58].contains(",是,冰期,"));
    const QString curveFile = laptop.test.folder.filePath(QStringLiteral("曲线.csv"));
    ASSERT_TRUE(page->exportCurve(curveFile));
    const QStringList curveLines = QString::fromUtf8(fileBytes(curveFile).mid(3)).split(QStringLiteral("\r\n"));
    EXPECT_NEAR(curveLines[1].split(u',')[0].toDouble(), page->state().fit->curve.coefficient, 1e-6);
    EXPECT_EQ(curveLines[1].split(u',')[3], "2000-01-01");
    EXPECT_EQ(curveLines[3], "H,Q,Q下限95%,Q上限95%");
}

// The team database's fields round trip through the settings dialog of the
// main window; its password reaches no file.
TEST_F(StationWindows, TheTeamDatabaseIsSetInTheSettingsAndItsPasswordInNoFile) {
    Laptop laptop;
    const QString password = QStringLiteral("Pg-Secret-7731");
    // The settings dialog is modal, so the click further down does not return before it is closed.
    // The steps are therefore queued first and run inside the dialog's own event loop, and the
    // last of them presses OK to let the click return.
    QTimer::singleShot(0, [&] {
        auto* dialog = qApp->activeModalWidget() ? qobject_cast<TSettingsForm*>(qApp->activeModalWidget()) : nullptr;
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->edit("team/port")->text(), "5432");
        dialog->edit("team/host")->setText(QStringLiteral("db.example.org"));
        // A port goes up to 65535, so 70000 must block the OK button until a valid number replaces
        // it.
        dialog->edit("team/port")->setText(QStringLiteral("70000"));
        EXPECT_FALSE(dialog->buttons()->button(QDialogButtonBox::Ok)->isEnabled());
        dialog->edit("team/port")->setText(QStringLiteral("6543"));
        dialog->edit("team/database")->setText(QStringLiteral("hydro"));
        dialog->edit("team/user")->setText(QStringLiteral("wang"));
        dialog->edit("team/password")->setText(password);
        EXPECT_EQ(dialog->edit("team/password")->echoMode(), QLineEdit::PasswordEchoOnEdit);
        dialog->buttons()->button(QDialogButtonBox::Ok)->click();
    });
    laptop.form->ButtonSettings->click();
    const TeamDatabaseSettings& team = laptop.test.services.settings.team;
    EXPECT_EQ(team.host, "db.example.org");
    EXPECT_EQ(team.port, 6543);
    EXPECT_EQ(team.database, "hydro");
    EXPECT_EQ(team.user, "wang");
    EXPECT_EQ(team.password, password);
    EXPECT_EQ(laptop.secrets.values.value("team/password"), password);

    // The next start reads them back: the fields from the settings file, the password from the store.
    Settings loaded = Settings::load(laptop.test.folder.filePath("norvik.ini"), laptop.test.services.userSettingsFile);
    // Loading gives the fields that stand in the settings file, and the password is filled in from
    // the store afterwards. The order matters, since this call works on the loaded settings.
    applySecrets(loaded, laptop.secrets, laptop.test.services.userSettingsFile);
    EXPECT_EQ(loaded.team.host, "db.example.org");
    EXPECT_EQ(loaded.team.port, 6543);
    EXPECT_EQ(loaded.team.user, "wang");
    EXPECT_EQ(loaded.team.password, password);

    // Every file the program wrote: the settings, the catalogue and its journal.
    laptop.form.reset();
    const QStringList files = filesUnder(laptop.test.folder.path());
    // These two show that the listing really found the program's files; an empty list would let
    // the loop below pass without looking at anything.
    EXPECT_TRUE(files.contains(laptop.test.services.userSettingsFile));
    EXPECT_TRUE(files.contains(laptop.test.services.cataloguePath));
    for (const QString& file : files) {
        const QByteArray bytes = fileBytes(file);
        EXPECT_FALSE(bytes.contains(password.toUtf8())) << file.toStdString();
        // A program can also store text as UTF-16, where the UTF-8 search would miss it. With two
        // bytes per unit the 14 characters become 28 bytes.
        const QByteArray utf16(reinterpret_cast<const char*>(password.utf16()), password.size() * 2);
        EXPECT_FALSE(bytes.contains(utf16)) << file.toStdString();
    }
}

// Adds one PostgreSQL server for the suite to the river's logs. The static set-up and tear-down
// hide those of the base class, so they call them by name; the tear-down goes in reverse order,
// the server first.
class TeamWindows : public StationWindows {
protected:
    static void SetUpTestSuite() {
        StationWindows::SetUpTestSuite();
        server = new PostgresServer;
        if (!server->start()) ADD_FAILURE() << server->problem().toStdString();
        ASSERT_TRUE(server->createDatabase(QStringLiteral("team")));
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
        StationWindows::TearDownTestSuite();
    }
    // Points the laptop at the shared database by changing its live settings. It is called while
    // the window is already open, so the synchronisation has to take the settings as they are when
    // the button is pressed.
    void join(Laptop& laptop) {
        TeamDatabaseSettings& team = laptop.test.services.settings.team;
        team.host = QStringLiteral("127.0.0.1");
        team.port = server->port();
        team.database = QStringLiteral("team");
        team.user = PostgresServer::user();
        team.password = server->password();
    }
    // True means only that the synchronisation ended within 30 seconds, not that it worked. The
    // outcome is in lastSync(), as a report or an error text, so a caller that needs it looks
    // there.
    bool sync(Laptop& laptop) {
        QSignalSpy synced(&laptop.tools(), &StationTools::synced);
        laptop.tools().ButtonSync->click();
        return synced.wait(30000);
    }
    static PostgresServer* server;
};

PostgresServer* TeamWindows::server = nullptr;

TEST_F(TeamWindows, TwoLaptopsShareTheRecordAndTheUserChoosesBetweenTwoVersions) {
    Laptop a, b;
    ASSERT_TRUE(a.scanned());
    ASSERT_TRUE(b.scanned());
    // Not set: said so, nothing runs.
    a.tools().ButtonSync->click();
    EXPECT_EQ(a.test.dialogs.messages().last(), "请先在“设置…”中填写团队数据库的主机、数据库名和用户");
    join(a);
    join(b);

    Station station;
    {
        auto catalogue = a.catalogue();
        station = catalogue->saveStation({{}, QStringLiteral("利津"), QStringLiteral("40101500"), 37.51, 118.3, 9.8, {}});
        ScanOptions options;
        options.stationUid = station.stamp.uid;
        scanLogFolder(*catalogue, river->path(), Settings{}, options);
    }
    ASSERT_TRUE(sync(a));
    ASSERT_TRUE(a.tools().lastSync()->report) << a.tools().lastSync()->error.toStdString();
    // The 12 records are the station and its 11 logs, and only the logs bring files with them.
    // Laptop B must then fetch the same numbers.
    EXPECT_EQ(a.test.dialogs.messages().last(), "同步完成：送出 12 条记录，取回 0 条记录（文件送出 11 个，取回 0 个）");
    ASSERT_TRUE(sync(b));
    EXPECT_EQ(b.test.dialogs.messages().last(), "同步完成：送出 0 条记录，取回 12 条记录（文件送出 0 个，取回 11 个）");
    // B's browser shows A's logs, their files on B's disk.
    TLibraryForm* library = b.tools().openLibrary();
    ASSERT_TRUE(waitUntil([&] { return library->model()->rowCount() == 11; }));
    EXPECT_TRUE(QFileInfo::exists(library->model()->log(0)->path));
    // The paths under which A knows the logs mean nothing on B, so a fetched log must be listed
    // under B's own folder.
    EXPECT_TRUE(library->model()->log(0)->path.startsWith(b.test.folder.path()));

    // The same station changed on both laptops.
    {
        auto catalogue = a.catalogue();
        // The copy keeps the station's stamp, so saving it changes the existing record and does
        // not add a second station.
        Station changed = *catalogue->station(station.stamp.uid);
        changed.gaugeDatum = 9.85;
        catalogue->saveStation(changed);
    }
    {
        auto catalogue = b.catalogue();
        Station changed = *catalogue->station(station.stamp.uid);
        changed.gaugeDatum = 9.79;
        catalogue->saveStation(changed);
    }
    // The order decides who meets the conflict. A goes first and its 9.85 reaches the server; B
    // then comes with 9.79 for the same station and has to ask. Seen from B, ours is 9.79 and
    // theirs 9.85.
    ASSERT_TRUE(sync(a));
    ASSERT_TRUE(sync(b));
    EXPECT_TRUE(b.test.dialogs.messages().last().contains("1 条记录有冲突，请选择保留的版本"));
    auto* conflicts = b.form->findChild<TConflictForm*>(QStringLiteral("ConflictForm"));
    ASSERT_NE(conflicts, nullptr);
    ASSERT_TRUE(waitUntil([&] { return conflicts->ListConflicts->count() == 1; }));
    EXPECT_TRUE(conflicts->isVisible());
    EXPECT_TRUE(conflicts->MemoOurs->toPlainText().contains("9.79"));
    EXPECT_TRUE(conflicts->MemoTheirs->toPlainText().contains("9.85"));
    keepScreenshot(conflicts, QStringLiteral("station-conflict.png"));
    QSignalSpy resolved(conflicts, &TConflictForm::resolved);
    conflicts->ButtonKeepTheirs->click();
    ASSERT_TRUE(resolved.wait(5000));
    ASSERT_TRUE(waitUntil([&] { return conflicts->ListConflicts->count() == 0; }));
    // Read from B's file: keeping the other version must replace B's own value, not merely empty
    // the list.
    EXPECT_EQ(b.catalogue()->station(station.stamp.uid)->gaugeDatum, 9.85);
    // One more round shows that the choice holds and the same conflict does not come up again.
    ASSERT_TRUE(sync(b));
    EXPECT_EQ(b.tools().lastSync()->report->openConflicts, 0);
}

}  // namespace
