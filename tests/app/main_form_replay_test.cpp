// The replay as the operator meets it in the main window: Button11, the bar
// under the map, a large log, and a replay beside the live track on the real
// map page.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include "app/main_form.h"
#include "app/replay_bar.h"
#include "app/survey_data_panel.h"
#include "charts/track_chart_view.h"
#include "map/map_host.h"
#include "map_test_support.h"
#include "net/codepage.h"
#include "record/measurement_log.h"
#include "session.h"

using namespace norvik;
using namespace norvik::testing;

namespace {

const QString kFix = QStringLiteral("123519.00,3639.91962,N,11723.7738,E,1,08,0.9,545.4");
const QString kFixLater = QStringLiteral("123529.00,3639.91848,N,11723.96598,E,1,09,0.9,545.4");

// A position log as recording writes it: `rows` fixes a second apart along a parallel.
QString writeLog(const QString& folder, const QString& name, int rows, double longitude = 117.39) {
    QByteArray bytes = codepage::toAnsi(kPositionLogHeader) + "\r\n";
    bytes.reserve(rows * 80);
    const QDateTime start(QDate(2024, 5, 1), QTime(18, 0, 0));
    for (int row = 0; row < rows; ++row) {
        bytes += start.addSecs(row).toString("yyyy/M/d H:mm:ss").toLatin1() + ",36.650000,N," +
                 QByteArray::number(longitude + row * 1e-5, 'f', 6) + ",E," + (row == 0 ? "0.000,0" : "0.894,1") +
                 ",\xca\xc7,1.50 m,0.894,\r\n";
    }
    const QString path = folder + u'/' + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return {};
    return path;
}

int pointsIn(const QString& call) {
    return static_cast<int>(QJsonDocument::fromJson(call.mid(18).chopped(1).toUtf8()).array().size());
}

// The points the page was given for the replay since its last clearing.
int replayPointsDrawn(const QStringList& calls) {
    int points = 0;
    for (const QString& call : calls) {
        if (call == u"clear_replay()") points = 0;
        if (call.startsWith(u"set_replay_start(")) points = 1;
        if (call.startsWith(u"add_replay_points(")) points += pointsIn(call);
    }
    return points;
}

class MainFormReplay : public ::testing::Test {
protected:
    void SetUp() override {
        resetGlobals();
        test.clock.moment = QDateTime(QDate(2024, 5, 1), QTime(12, 35, 20));
    }
    void TearDown() override {
        form.reset();
        resetGlobals();
    }
    void makeForm(MapPage* page) {
        form = std::make_unique<TMainForm>(test.services, nullptr, page);
        form->startWorking();
        bar = form->replayBar();
        ASSERT_NE(bar, nullptr);
    }
    void receive(const QString& ext, const QString& context) {
        const QString text = QStringLiteral(R"({"action":"trans","ext":"%1","context":"%2"})").arg(ext, context);
        form->OnRecvdBuffer3(Delivery{text.toUtf8(), false});
    }
    void replayFile(const QString& path) {
        test.dialogs.fileNames.push_back(path);
        form->Button11->click();
    }
    void chooseSpeed(const QString& caption) {
        const int index = bar->ComboReplaySpeed->findText(caption);
        ASSERT_GE(index, 0) << caption.toStdString();
        bar->ComboReplaySpeed->setCurrentIndex(index);
        emit bar->ComboReplaySpeed->activated(index);
    }

    TestServices test;
    RecordingMapPage page;
    std::unique_ptr<TMainForm> form;
    ReplayBar* bar = nullptr;
};

TEST_F(MainFormReplay, TheBarPausesSpeedsUpAndDrawsTheWholeRest) {
    test.services.intervals.replayStepMs = 20;
    makeForm(&page);
    EXPECT_FALSE(bar->isVisible());
    replayFile(writeLog(test.folder.path(), "track.csv", 400));
    ASSERT_TRUE(waitUntil([&] { return replayPointsDrawn(page.calls) >= 5; }));
    EXPECT_FALSE(bar->isHidden());
    // The replay step's pace first, as it has always started.
    EXPECT_EQ(bar->ComboReplaySpeed->currentText(), QStringLiteral("每段 0.02 秒"));

    bar->ButtonReplayPlay->click();
    EXPECT_EQ(bar->ButtonReplayPlay->text(), "继续");
    QTest::qWait(30);
    const int paused = replayPointsDrawn(page.calls);
    QTest::qWait(150);
    EXPECT_EQ(replayPointsDrawn(page.calls), paused);
    EXPECT_EQ(bar->SliderReplay->value(), paused);
    EXPECT_EQ(bar->SliderReplay->toolTip(), QStringLiteral("第 %1 / 400 点").arg(paused));

    bar->ButtonReplayPlay->click();
    chooseSpeed(QStringLiteral("全部"));
    ASSERT_TRUE(waitUntil([&] { return !test.dialogs.messages().isEmpty(); }));
    EXPECT_EQ(test.dialogs.messages(), QStringList{"数据加载完成"});
    EXPECT_EQ(replayPointsDrawn(page.calls), 400);
    EXPECT_EQ(page.calls.last(), "fit_to_track(replay)");
    // Ended: the bar stays to show where the replay got to, its drawing controls off.
    EXPECT_FALSE(bar->isHidden());
    EXPECT_FALSE(bar->ButtonReplayStop->isEnabled());
    EXPECT_TRUE(bar->LabelReplay->text().contains(QStringLiteral("已回放 0:06:39 / 0:06:39")))
        << bar->LabelReplay->text().toStdString();
    // The summary comes from the same reading, through the one handler.
    EXPECT_TRUE(form->surveyDataPanel()->MemoSummary->toPlainText().contains(QStringLiteral("数据行数：400")));

    bar->ButtonReplayClear->click();
    EXPECT_TRUE(bar->isHidden());
    EXPECT_EQ(page.calls.last(), "clear_replay()");
}

// Real time plays the log by its own fix times, whatever the replay step:
// a ten-second gap in the log is ten seconds of the clock at ×1, one at ×10.
TEST_F(MainFormReplay, RealTimePlaysTheLogByItsFixTimes) {
    test.services.intervals.replayStepMs = 20;
    makeForm(&page);
    QByteArray bytes = codepage::toAnsi(kPositionLogHeader) + "\r\n";
    const QDateTime start(QDate(2024, 5, 1), QTime(18, 0, 0));
    const int seconds[] = {0, 1, 2, 3, 13, 14, 15};
    for (int row = 0; row < 7; ++row) {
        const int interval = row == 0 ? 0 : seconds[row] - seconds[row - 1];
        bytes += start.addSecs(seconds[row]).toString("yyyy/M/d H:mm:ss").toLatin1() + ",36.650000,N," +
                 QByteArray::number(117.39 + row * 1e-5, 'f', 6) + ",E,0.894," + QByteArray::number(interval) +
                 ",\xca\xc7,1.50 m,0.894,\r\n";
    }
    const QString path = test.folder.filePath("gaps.csv");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();
    const QStringList captions = {QStringLiteral("每段 0.02 秒"), QStringLiteral("×1 实时"), QStringLiteral("×10 实时"),
                                  QStringLiteral("×100 实时"), QStringLiteral("全部")};
    for (int index = 0; index < captions.size(); ++index) EXPECT_EQ(bar->ComboReplaySpeed->itemText(index), captions[index]);

    // Paused at the start pin and the first segment, then played at ×1 from there (the fix at 1 s).
    test.services.intervals.replayStepMs = 60 * 60 * 1000;
    replayFile(path);
    ASSERT_TRUE(waitUntil([&] { return replayPointsDrawn(page.calls) == 2; }));
    chooseSpeed(QStringLiteral("×1 实时"));
    const auto drawnAfter = [&](int milliseconds, int points) {
        test.clock.moment = test.clock.moment.addMSecs(milliseconds);
        const bool reached = waitUntil([&] { return replayPointsDrawn(page.calls) == points; });
        QTest::qWait(60);  // a few ticks more draw nothing more
        return reached && replayPointsDrawn(page.calls) == points;
    };
    EXPECT_TRUE(drawnAfter(2000, 4)) << replayPointsDrawn(page.calls);   // up to 3 s
    EXPECT_TRUE(drawnAfter(5000, 4)) << replayPointsDrawn(page.calls);   // 8 s: inside the gap
    EXPECT_TRUE(drawnAfter(5000, 5)) << replayPointsDrawn(page.calls);   // 13 s
    chooseSpeed(QStringLiteral("×10 实时"));
    EXPECT_TRUE(drawnAfter(50, 5)) << replayPointsDrawn(page.calls);     // 13.5 s
    EXPECT_TRUE(drawnAfter(50, 6)) << replayPointsDrawn(page.calls);     // 14 s
    test.clock.moment = test.clock.moment.addMSecs(100);                 // 15 s
    ASSERT_TRUE(waitUntil([&] { return !test.dialogs.messages().isEmpty(); }));
    EXPECT_EQ(test.dialogs.messages(), QStringList{"数据加载完成"});
    EXPECT_EQ(replayPointsDrawn(page.calls), 7);
}

TEST_F(MainFormReplay, StopMidTrackDrawsNothingMoreAndANewReplayStopsTheOld) {
    test.services.intervals.replayStepMs = 10;
    makeForm(&page);
    replayFile(writeLog(test.folder.path(), "first.csv", 300));
    ASSERT_TRUE(waitUntil([&] { return replayPointsDrawn(page.calls) >= 5; }));
    bar->ButtonReplayStop->click();
    ASSERT_TRUE(waitUntil([&] { return !form->replay(); }));
    const int stopped = replayPointsDrawn(page.calls);
    const qsizetype callsAfterStop = page.calls.size();
    QTest::qWait(100);
    EXPECT_EQ(page.calls.size(), callsAfterStop);
    EXPECT_LT(stopped, 300);
    EXPECT_EQ(page.calls.last(), "fit_to_track(replay)");
    EXPECT_TRUE(test.dialogs.messages().isEmpty());

    // A second replay while one runs: the first draws nothing after it starts.
    replayFile(writeLog(test.folder.path(), "second.csv", 300, 100.0));
    ASSERT_TRUE(waitUntil([&] { return replayPointsDrawn(page.calls) >= 5; }));
    QPointer<HistoryReplay> second = form->replay();
    page.calls.clear();
    replayFile(writeLog(test.folder.path(), "third.csv", 300, 50.0));
    ASSERT_TRUE(waitUntil([&] { return second.isNull() && replayPointsDrawn(page.calls) >= 20; }));
    const qsizetype cleared = page.calls.indexOf("clear_replay()");
    ASSERT_GE(cleared, 0);
    for (const QString& call : page.calls.mid(cleared)) EXPECT_FALSE(call.contains("\"100.")) << call.toStdString();
    form->replay()->stop();
}

TEST_F(MainFormReplay, ALargeLogLoadsWhileTheWindowAnswers) {
    makeForm(&page);
    const QString path = writeLog(test.folder.path(), "large.csv", 100000);
    ASSERT_FALSE(path.isEmpty());
    replayFile(path);
    ASSERT_NE(form->replay(), nullptr);
    // A key typed right after the click is handled while the file is still being read.
    std::optional<HistoryReplay::State> stateWhenTyped;
    QTimer::singleShot(0, form.get(), [&] {
        QTest::keyClicks(form->Edita, "0.5");
        stateWhenTyped = form->replay() ? std::optional(form->replay()->state()) : std::nullopt;
    });
    ASSERT_TRUE(waitUntil([&] { return stateWhenTyped.has_value(); }));
    EXPECT_EQ(*stateWhenTyped, HistoryReplay::State::Loading);
    EXPECT_EQ(form->Edita->text(), "0.5");
    ASSERT_TRUE(waitUntil([&] { return form->replay() && form->replay()->state() == HistoryReplay::State::Playing; },
                          30000));
    EXPECT_EQ(form->replay()->log().contents.track.size(), 100000u);
    form->replay()->stop();
}

TEST_F(MainFormReplay, ChartsFollowTheLiveTrackAndAReplayAndPointAtTheMap) {
    test.services.intervals.replayStepMs = 60 * 60 * 1000;
    makeForm(&page);
    TrackChartView* charts = form->chartView();
    ASSERT_NE(charts, nullptr);
    EXPECT_TRUE(charts->isHidden());
    form->show();
    form->ButtonCharts->click();
    EXPECT_TRUE(charts->isVisible());

    form->ComboBox1->setEditText(QStringLiteral("1"));
    form->Button1->click();
    receive("gps", kFix);
    receive("water", QStringLiteral("00012C0000007B00004E20"));  // strongest target 1.23 m
    receive("gps", kFixLater);
    const Track& live = form->track();
    ASSERT_EQ(live.size(), 2u);
    EXPECT_FALSE(live.at(0).speed.has_value());
    EXPECT_EQ(live.at(1).speed, form->Edit3->text().toDouble());
    EXPECT_EQ(live.at(1).depth, 1.23);
    EXPECT_NEAR(live.distance(1), form->Edit1->text().toDouble(), 1e-3);
    EXPECT_EQ(charts->series(ChartQuantity::Speed)->count(), 1);

    // Picking a live fix puts the map's cursor where the live track drew it.
    charts->setAxis(ChartAxis::Distance);
    page.calls.clear();
    charts->pickAt(live.distance(1));
    ASSERT_TRUE(waitUntil([&] { return !page.calls.isEmpty(); }));
    EXPECT_EQ(page.calls, QStringList({"show_cursor(" + live.at(1).longitudeText + "," + live.at(1).latitudeText + ")"}));
    form->Button2->click();

    // A replay: its log's figures, and its letters for the cursor.
    QString path = writeLog(test.folder.path(), "track.csv", 50);
    QFile log(path);
    ASSERT_TRUE(log.open(QIODevice::ReadWrite));
    QByteArray bytes = log.readAll().replace(",36.650000,N,", ",0.000100,S,");
    log.seek(0);
    log.write(bytes);
    log.close();
    replayFile(path);
    // The charts show the replay's timed fixes: the rows of the log.
    const auto charted = [&] {
        return std::count_if(charts->replay().begin(), charts->replay().end(),
                             [](const Fix& fix) { return fix.utcTime.isValid(); });
    };
    ASSERT_TRUE(waitUntil([&] { return charted() == 50; }));
    EXPECT_EQ(charts->source(), TrackChartView::Source::Replay);
    EXPECT_EQ(charts->series(ChartQuantity::Depth)->count(), 50);
    page.calls.clear();
    // A sweep across the chart: one call on its way, then only the latest pick.
    for (int metres = 0; metres <= 40; metres += 4) charts->pickAt(metres * 0.894);
    const auto cursorCalls = [&] { return page.calls.filter(QRegularExpression("^show_cursor")); };
    ASSERT_TRUE(waitUntil([&] { return cursorCalls().size() == 2; })) << page.calls.join(u'|').toStdString();
    QTest::qWait(50);
    EXPECT_EQ(cursorCalls(), QStringList({"show_cursor(117.390000,0.000100,,S)", "show_cursor(117.390400,0.000100,,S)"}));
    form->replay()->stop();
}

// The real map page, offscreen: the replay on its own layer beside the live track.
class MainFormReplayOnThePage : public MainFormReplay {
protected:
    void SetUp() override {
        MainFormReplay::SetUp();
        ASSERT_TRUE(copyMapPages(test.folder.path()));
        makeForm(nullptr);
        form->show();
        webPage = form->mapHost()->WebBrowser1()->page();
        ASSERT_TRUE(waitUntil([&] { return evaluate(*webPage, "typeof window.norvikReplay").toString() == "object"; },
                              30000));
    }
    QJsonObject replaySnapshot() {
        return QJsonDocument::fromJson(
                   evaluate(*webPage, "JSON.stringify(window.norvikReplay.snapshot())").toString().toUtf8())
            .object();
    }
    void startPositioning() {
        form->ComboBox1->setEditText(QStringLiteral("1"));
        form->Button1->click();
    }
    QWebEnginePage* webPage = nullptr;
};

TEST_F(MainFormReplayOnThePage, AReplayBesideTheLiveTrackKeepsItsStartPinAndIsFittedAtTheEnd) {
    test.services.intervals.replayStepMs = 60 * 60 * 1000;
    startPositioning();
    receive("gps", kFix);
    receive("gps", kFixLater);
    ASSERT_TRUE(waitUntil([&] { return trackSnapshot(*webPage)["segments"].toInt() == 1; }));

    bar->CheckKeepLive->setChecked(true);
    replayFile(writeLog(test.folder.path(), "track.csv", 3600, 117.40));
    ASSERT_TRUE(waitUntil([&] { return replaySnapshot()["points"].toInt() == 2; }, 15000));
    QJsonObject replay = replaySnapshot();
    EXPECT_EQ(replay["start"].toArray()[0].toDouble(), 117.40);
    EXPECT_NE(replay["colour"].toString(), "#d7301f");  // not the live track's red
    // Kept: the live track is still drawn beside it.
    EXPECT_EQ(trackSnapshot(*webPage)["segments"].toInt(), 1);

    // Positioning started again during the replay: a new live track, the replay's pin stays.
    form->Button2->click();
    startPositioning();
    receive("gps", QString(kFix).replace("123519", "123539"));
    ASSERT_TRUE(waitUntil([&] { return trackSnapshot(*webPage)["startPoints"].toArray().size() == 1 &&
                                       trackSnapshot(*webPage)["segments"].toInt() == 0; }));
    EXPECT_EQ(replaySnapshot()["start"], replay["start"]);

    chooseSpeed(QStringLiteral("全部"));
    ASSERT_TRUE(waitUntil([&] { return !test.dialogs.messages().isEmpty(); }, 30000));
    replay = replaySnapshot();
    EXPECT_EQ(replay["points"].toInt(), 3600);
    EXPECT_TRUE(replay["inView"].toBool());
    EXPECT_EQ(replay["line"].toArray().last().toArray().last().toArray()[0].toDouble(), 117.40 + 3599 * 1e-5);

    // The chart's cursor on the replayed log's tenth fix shows on the map there.
    form->chartView()->setAxis(ChartAxis::Distance);
    form->chartView()->pickAt(9 * 0.894);
    ASSERT_TRUE(waitUntil([&] { return replaySnapshot()["cursor"].isArray(); }));
    EXPECT_NEAR(replaySnapshot()["cursor"].toArray()[0].toDouble(), 117.40 + 9 * 1e-5, 1e-9);
    EXPECT_NEAR(replaySnapshot()["cursor"].toArray()[1].toDouble(), 36.65, 1e-9);
    EXPECT_TRUE(test.dialogs.errors().isEmpty()) << test.dialogs.errors().join(u'|').toStdString();
}

// A replay started while the map follows the live device is shown: the map
// follows the replay instead, and the chart's readout and ring of the live
// track go; not following the replay is a choice kept for the next run.
TEST_F(MainFormReplayOnThePage, AReplayStartedWhileFollowingTheDeviceIsShown) {
    test.services.intervals.replayStepMs = 20;
    startPositioning();
    receive("gps", kFix);
    receive("gps", kFixLater);
    ASSERT_TRUE(waitUntil([&] { return trackSnapshot(*webPage)["segments"].toInt() == 1; }));
    ASSERT_TRUE(trackSnapshot(*webPage)["follow"].toBool());
    form->ButtonCharts->setChecked(true);
    form->chartView()->pickAt(form->track().distance(1));
    ASSERT_TRUE(waitUntil([&] { return replaySnapshot()["cursor"].isArray(); }));
    ASSERT_FALSE(form->chartView()->LabelChartCursor->text().isEmpty());

    EXPECT_TRUE(bar->CheckFollowReplay->isChecked());
    bar->CheckKeepLive->setChecked(true);
    // Far from the live track, beyond the view.
    replayFile(writeLog(test.folder.path(), "far.csv", 300, 118.5));
    ASSERT_TRUE(waitUntil([&] { return replaySnapshot()["points"].toInt() >= 20; }, 15000));
    EXPECT_TRUE(waitUntil([&] { return replaySnapshot()["inView"].toBool(); }));
    EXPECT_FALSE(trackSnapshot(*webPage)["follow"].toBool());
    EXPECT_TRUE(replaySnapshot()["cursor"].isNull());
    EXPECT_TRUE(form->chartView()->LabelChartCursor->text().isEmpty());
    // Live fixes go on coming; the map stays with the replay.
    receive("gps", QString(kFixLater).replace("123529", "123539"));
    ASSERT_TRUE(waitUntil([&] { return trackSnapshot(*webPage)["segments"].toInt() == 2; }));
    QTest::qWait(100);
    EXPECT_TRUE(replaySnapshot()["inView"].toBool());
    form->replay()->stop();

    form->Button2->click();
    QTemporaryDir config;
    test.services.userSettingsFile = config.filePath("norvik.conf");
    for (const bool follow : {false, true}) {
        form.reset();
        makeForm(&page);
        form->replayBar()->CheckFollowReplay->setChecked(follow);
        form.reset();
        makeForm(&page);
        EXPECT_EQ(form->replayBar()->CheckFollowReplay->isChecked(), follow);
    }
}

TEST_F(MainFormReplayOnThePage, NotKeepingTheLiveTrackClearsItAndKeepingBringsItBack) {
    test.services.intervals.replayStepMs = 60 * 60 * 1000;
    startPositioning();
    receive("gps", kFix);
    receive("gps", kFixLater);
    ASSERT_TRUE(waitUntil([&] { return trackSnapshot(*webPage)["segments"].toInt() == 1; }));

    replayFile(writeLog(test.folder.path(), "track.csv", 100, 117.40));
    ASSERT_TRUE(waitUntil([&] { return replaySnapshot()["points"].toInt() == 2; }, 15000));
    EXPECT_EQ(trackSnapshot(*webPage)["segments"].toInt(), 0);  // the map was cleared first, as always

    bar->CheckKeepLive->setChecked(true);
    ASSERT_TRUE(waitUntil([&] { return trackSnapshot(*webPage)["segments"].toInt() == 1; }));
    EXPECT_EQ(replaySnapshot()["points"].toInt(), 2);
    form->replay()->stop();
}

}  // namespace
