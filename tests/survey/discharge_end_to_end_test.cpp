// The discharge measured in the running program as a hydrologist with one GPS
// float measures it: norvik-relay plays a river with its clock running fast,
// the operator logs in through the real window, records a sounding crossing
// while the boat drifts downstream, then records one log per float run, each
// from where the device was (the last float's pick-up), the float carried
// along the bank to its release point, drifting down through the lines and
// carried back up again; picks the middle line on the map and builds the
// measurement in the 测流 window from the whole logs.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <iostream>

#include "account/choose_form.h"
#include "app/main_form.h"
#include "app/survey_data_panel.h"
#include "map/map_host.h"
#include "map_test_support.h"
#include "net/public_unit.h"
#include "net/tcp_client.h"
#include "session.h"
#include "sim/simulated_river.h"
#include "app/survey/discharge_form.h"

namespace norvik {
namespace {

using testing::waitUntil;

// The river of the test, as the relay is told it.
const QStringList kRiverOptions{QStringLiteral("river table 0:0,3:1.2,8:2.5,20:3.2,32:2.6,37:1.1,40:0"),
                                QStringLiteral("river-velocity 1.2 0.5"),
                                QStringLiteral("river-noise 0.5"),
                                QStringLiteral("river-sounding-drift 12"),
                                QStringLiteral("river-carry on"),
                                QStringLiteral("river-return on"),
                                QStringLiteral("river-run sounding")};
// Device seconds per real second: a run of several minutes takes seconds.
constexpr int kTimeScale = 60;
const int kReleases[] = {3, 9, 15, 21, 27, 33, 37};
constexpr double kLineDistance = 30;
constexpr double kRelease = 40;

// Logs in and picks the device as an operator would, while the start-up's
// modal dialogs run.
class Operator : public QObject {
public:
    Operator() {
        connect(&timer_, &QTimer::timeout, this, [this] { act(); });
        timer_.start(10);
    }

private:
    void act() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* login = qobject_cast<TLoginForm*>(modal)) {
            if (!pressed_ && FIocpClientSocket && FIocpClientSocket->count() &&
                FIocpClientSocket->item(0)->state() == LinkState::Connected) {
                pressed_ = true;
                login->EditName->setText(QStringLiteral("demo"));
                login->EditPasswd->setText(QStringLiteral("demo"));
                login->Button1->click();
            }
        } else if (auto* chooser = qobject_cast<TChooseForm*>(modal)) {
            if (chooser->cbbDeviceList->count() > 0) chooser->Button1->click();
        }
    }
    QTimer timer_;
    bool pressed_ = false;
};

// What the relay says of its river: the middle line, the true discharge and
// the ratio of mean to surface velocity.
struct RiverReport {
    QString middle;
    double discharge = 0;
    double ratio = 0;
};

std::optional<RiverReport> readReport(const QStringList& log) {
    static const QRegularExpression pattern(
        QStringLiteral("^river middle (\\S+) width \\S+ area \\S+ discharge (\\S+) mean/surface (\\S+)$"));
    std::optional<RiverReport> report;
    for (const QString& line : log) {
        const auto match = pattern.match(line.trimmed());
        if (match.hasMatch()) report = RiverReport{match.captured(1), match.captured(2).toDouble(), match.captured(3).toDouble()};
    }
    return report;
}

class DischargeEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        testing::resetGlobals();
        ASSERT_TRUE(relay.start());
        test.services.settings.serverPort = relay.port();
        ASSERT_TRUE(testing::copyMapPages(test.folder.path()));
        relay.command(QStringLiteral("device time-scale %1").arg(kTimeScale));
        for (const QString& option : kRiverOptions) {
            relay.command(QStringLiteral("device ") + option);
            ASSERT_TRUE(river.setOption(option.section(u' ', 0, 0), option.section(u' ', 1)));
        }
        ASSERT_TRUE(relay.waitForLog(QStringLiteral("done device river-run sounding")));
    }
    void TearDown() override {
        main.reset();
        testing::resetGlobals();
    }

    // The program's start-up, run inside the application's event loop as it runs there.
    void startProgram() {
        Operator driver;
        main = std::make_unique<TMainForm>(test.services);
        QElapsedTimer elapsed;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (main->hbTimer.isActive() || elapsed.elapsed() > 20000) QCoreApplication::exit(0);
        });
        elapsed.start();
        watch.start(10);
        main->show();
        QApplication::exec();
    }

    const Track& fixes() const { return main->track(); }
    double secondsSince(const QDateTime& moment) const {
        return fixes().empty() ? -1 : moment.msecsTo(fixes().back().utcTime) / 1000.0;
    }
    // Metres from the latest fix to a place on the river.
    double metresFrom(SimulatedRiver::Place place) const {
        if (fixes().empty()) return 1e9;
        const auto [latitude, longitude] = SimulatedRiver::latitudeLongitude(place);
        const auto positioned = std::find_if(fixes().fixes().rbegin(), fixes().fixes().rend(),
                                             [](const Fix& fix) { return fix.positioned; });
        if (positioned == fixes().fixes().rend()) return 1e9;
        const GeoPoint last{positioned->latitude, positioned->longitude};
        return std::hypot((last.latitude - latitude) * 111320.0,
                          (last.longitude - longitude) * 111320.0 * std::cos(latitude * M_PI / 180));
    }

    testing::TestServices test;
    testing::RelayProcess relay;
    SimulatedRiver river;  // the same river, for where and how fast its floats go
    std::unique_ptr<TMainForm> main;
};

TEST_F(DischargeEndToEnd, TheProgramsDischargeOfTheSimulatedRiverIsWithinThreePercent) {
    startProgram();
    ASSERT_TRUE(main->hbTimer.isActive()) << "logged in and chose the device";
    const std::optional<RiverReport> report = readReport(relay.log());
    ASSERT_TRUE(report.has_value());

    // The sounding crossing, recorded from its first fix: the boat crosses at 0.5 m/s.
    main->ComboBox1->setEditText(QStringLiteral("1"));
    main->Button1->click();
    ASSERT_TRUE(main->ButtonStartRecord->isEnabled());
    main->ButtonStartRecord->click();
    const QString soundingLog = main->measurementLog().positionLogPath();
    ASSERT_TRUE(waitUntil([&] { return !fixes().empty(); }, 10000));
    // The crossing starts at the first bank now that the log runs: however
    // long the start-up took, the boat has not crossed without being recorded.
    const int crossing = relay.logSize();
    relay.command(QStringLiteral("device river-run sounding"));
    ASSERT_TRUE(relay.waitForLog(QStringLiteral("done device river-run sounding"), 5000, crossing));
    const QDateTime soundingStart = fixes().back().utcTime;
    ASSERT_TRUE(waitUntil([&] { return secondsSince(soundingStart) > river.width() / SimulatedRiver::kSoundingSpeed + 6; },
                          30000));
    main->ButtonStopRecord->click();

    // One log a float: recording starts where the device is, and runs until
    // the float has been carried back up past the upper line again.
    SimulatedRiver::Place at{12, river.width()};  // where the drifting boat ended
    QStringList floatLogs;
    for (const int y : kReleases) {
        // Each recording is named after the moment it starts.
        test.clock.moment = test.clock.moment.addSecs(1);
        main->ButtonStartRecord->click();
        floatLogs << main->measurementLog().positionLogPath();
        ASSERT_NE(floatLogs.back(), soundingLog);
        const int from = relay.logSize();
        relay.command(QStringLiteral("device river-run float %1 %2").arg(y).arg(kRelease));
        ASSERT_TRUE(relay.waitForLog(QStringLiteral("done device river-run float"), 5000, from));
        const QDateTime started = fixes().back().utcTime;
        ASSERT_TRUE(river.setOption(QStringLiteral("river-run"), QStringLiteral("float %1 %2").arg(y).arg(kRelease)));
        river.beginRun(at);
        const double duration = *river.runDuration();
        ASSERT_TRUE(waitUntil([&] { return secondsSince(started) > duration + 4; }, 60000)) << "float " << y;
        main->ButtonStopRecord->click();
        at = river.placeAt(duration);
    }
    main->Button2->click();

    // The measurement, built in the 测流 window.
    main->findChild<QPushButton*>(QStringLiteral("ButtonDischarge"))->click();
    TDischargeForm* form = main->dischargeForm();
    ASSERT_NE(form, nullptr);
    auto edit = [&](const char* name) { return form->findChild<QLineEdit*>(QString::fromLatin1(name)); };
    auto label = [&](const char* name) { return form->findChild<QLabel*>(QString::fromLatin1(name))->text(); };
    const QStringList corners = report->middle.split(u',');
    ASSERT_EQ(corners.size(), 4);
    edit("EditName")->setText(QStringLiteral("模拟河流"));

    // The middle line's bank points, picked on the main window's map.
    QWebEngineView* browser = main->mapHost()->WebBrowser1();
    // The 测流 window has just taken its place beside the map: the map is
    // fitted and its points read once the page has the map's new size (and
    // Leaflet, a frame later, has taken it), or a click lands off its point.
    ASSERT_TRUE(waitUntil([&] {
        const QVariantMap size =
            testing::evaluate(*browser->page(), QStringLiteral("({w: window.innerWidth, h: window.innerHeight})")).toMap();
        return size.value("w").toInt() == browser->width() && size.value("h").toInt() == browser->height();
    }));
    QTest::qWait(100);
    bool fitted = false;
    main->mapPage().call(QStringLiteral("fit_to_track"), {}, [&](const PageCallResult&) { fitted = true; });
    ASSERT_TRUE(waitUntil([&] { return fitted; }));
    const GeoPoint banks[] = {{corners[0].toDouble(), corners[1].toDouble()},
                              {corners[2].toDouble(), corners[3].toDouble()}};
    form->findChild<QPushButton*>(QStringLiteral("ButtonPickSection"))->click();
    for (int bank = 0; bank < 2; ++bank) {
        const QVariantMap at = testing::evaluate(*browser->page(),
                                                 QStringLiteral("window.norvikSections.containerPointOf(%1, %2)")
                                                     .arg(banks[bank].longitude, 0, 'f', 9)
                                                     .arg(banks[bank].latitude, 0, 'f', 9))
                                   .toMap();
        const QPoint point(qRound(at.value("x").toDouble()), qRound(at.value("y").toDouble()));
        ASSERT_TRUE(browser->rect().contains(point)) << "bank " << bank << " in view";
        QTest::mouseClick(browser->focusProxy() ? browser->focusProxy() : browser, Qt::LeftButton, {}, point);
        QLineEdit* latitude = edit(bank == 0 ? "EditLat1" : "EditLat2");
        QLineEdit* longitude = edit(bank == 0 ? "EditLon1" : "EditLon2");
        ASSERT_TRUE(waitUntil([&] { return !latitude->text().isEmpty(); }, 10000)) << "bank " << bank << " picked";
        const double north = (latitude->text().toDouble() - banks[bank].latitude) * 111320.0;
        const double east = (longitude->text().toDouble() - banks[bank].longitude) * 111320.0 *
                            std::cos(banks[bank].latitude * M_PI / 180);
        EXPECT_LT(std::hypot(north, east), 1.5) << "bank " << bank << ": within a pixel or two";
    }
    edit("EditUpper")->setText(QString::number(kLineDistance));
    edit("EditLower")->setText(QString::number(kLineDistance));
    edit("EditCoefficient")->setText(QString::number(report->ratio));
    test.dialogs.fileNames.push_back(soundingLog);
    form->findChild<QPushButton*>(QStringLiteral("ButtonSounding"))->click();
    ASSERT_TRUE(waitUntil([&] { return !form->measurement().sounding.fixes.empty(); }, 10000));
    for (const QString& log : floatLogs) {
        test.dialogs.fileNames.push_back(log);
        form->findChild<QPushButton*>(QStringLiteral("ButtonAddFloat"))->click();
    }
    ASSERT_TRUE(waitUntil([&] { return form->measurement().floats.size() == std::size(kReleases); }, 20000));
    // A day's float logs may hold enough fixes for their passages to be found off the window's thread.
    ASSERT_TRUE(waitUntil([&] { return !form->findingPassages(); }, 20000));

    EXPECT_EQ(label("LabelProblem"), QString());
    QStringList reasons;
    for (const FloatRun& run : form->result().floats) reasons << run.source + u' ' + run.reason;
    ASSERT_EQ(form->result().floats.size(), std::size(kReleases)) << "one passage a log: " << reasons.join(u'\n').toStdString();
    EXPECT_EQ(label("LabelValidFloats"), QString::number(std::size(kReleases))) << reasons.join(u'\n').toStdString();
    for (std::size_t i = 0; i < std::size(kReleases); ++i) {
        const FloatRun& run = form->result().floats[i];
        ASSERT_TRUE(run.valid) << run.reason.toStdString();
        // The logs are read side by side and listed as each is read.
        const qsizetype logged = floatLogs.indexOf(run.source);
        ASSERT_GE(logged, 0) << run.source.toStdString();
        EXPECT_NEAR(*run.startDistance, kReleases[logged], 1.5);
        // The part used is the passage alone: the walks before and after it are left out.
        const SurveyTrack& log = form->measurement().floats[i];
        EXPECT_LT(*run.lastFixTime - *run.firstFixTime, (log.fixes.back().seconds() - log.fixes.front().seconds()) / 2);
        EXPECT_GE(*run.lastFixTime - *run.firstFixTime, *run.travelTime);
    }
    const double discharge = label("LabelDischarge").toDouble();
    const double percent = form->result().uncertainty->percent;
    std::cout << "discharge " << discharge << " m3/s ± " << percent << " %, the simulator's true discharge "
              << report->discharge << " m3/s, " << (discharge / report->discharge - 1) * 100 << " %" << std::endl;
    EXPECT_NEAR(discharge, report->discharge, 0.03 * report->discharge);
    EXPECT_LE(std::abs(discharge / report->discharge - 1) * 100, percent) << "the interval covers the truth";

    // Saved and reopened, it gives the same figures.
    const QString saved = test.folder.filePath(QStringLiteral("模拟河流.json"));
    test.dialogs.fileNames.push_back(saved);
    form->findChild<QPushButton*>(QStringLiteral("ButtonSave"))->click();
    TDischargeForm reopened(test.services);
    ASSERT_TRUE(reopened.openFile(saved));
    ASSERT_TRUE(waitUntil([&] { return !reopened.findingPassages(); }, 20000));
    EXPECT_EQ(reopened.findChild<QLabel*>(QStringLiteral("LabelDischarge"))->text(), label("LabelDischarge"));
    EXPECT_TRUE(test.dialogs.messages().isEmpty()) << test.dialogs.messages().join(u'\n').toStdString();

    // norvik-discharge on the same logs, with the section as picked, gives the same figures.
    QStringList arguments{QStringLiteral("--middle"),
                          QStringList{edit("EditLat1")->text(), edit("EditLon1")->text(), edit("EditLat2")->text(),
                                      edit("EditLon2")->text()}
                              .join(u','),
                          QStringLiteral("--upper"), edit("EditUpper")->text(), QStringLiteral("--lower"),
                          edit("EditLower")->text(), QStringLiteral("--coefficient"), edit("EditCoefficient")->text(),
                          QStringLiteral("--sounding"), soundingLog};
    for (const QString& log : floatLogs) arguments << QStringLiteral("--float") << log;
    const testing::ProcessRun run = testing::runProgram(QStringLiteral(NORVIK_DISCHARGE), arguments);
    ASSERT_EQ(run.exitCode, 0) << run.error.toStdString();
    const auto out = nlohmann::json::parse(run.out.begin(), run.out.end());
    EXPECT_EQ(QString::number(out.at("discharge").get<double>(), 'f', 3), label("LabelDischarge"));
    EXPECT_NEAR(out.at("uncertainty").at("percent").get<double>(), percent, 1e-9);
    EXPECT_EQ(out.at("floats").size(), std::size(kReleases));
}

}  // namespace
}  // namespace norvik
