#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "app/main_form.h"
#include "record/record_writer.h"
#include "map/live_track.h"
#include "../map/map_test_support.h"
#include "measure/geo_distance.h"
#include "measure/gps_decode.h"
#include "map/history_replay.h"
#include "record/text_file.h"
#include "net/codepage.h"
#include "session.h"

using namespace norvik;
using namespace norvik::testing;

namespace {

// A main window at work, without a link: messages are handed to its receive
// handler as the link would hand them over, and the map is a recorder.
class Dispatch : public ::testing::Test {
protected:
    void SetUp() override {
        resetGlobals();
        page.synchronous = true;
        test.clock.moment = QDateTime(QDate(2024, 5, 1), QTime(12, 35, 20));
        form = std::make_unique<TMainForm>(test.services, nullptr, &page);
        form->startWorking();
    }
    void TearDown() override { resetGlobals(); }

    void receive(const QByteArray& bytes) { form->OnRecvdBuffer3(Delivery{bytes, false}); }
    void receive(const QString& text) { receive(text.toUtf8()); }
    void gps(const QString& context) {
        receive(QStringLiteral(R"({"action":"trans","ext":"gps","context":"%1"})").arg(context));
    }
    void water(const QString& context) {
        receive(QStringLiteral(R"({"action":"trans","ext":"water","context":"%1"})").arg(context));
    }
    void startPositioning() {
        form->ComboBox1->setEditText(QStringLiteral("1"));
        form->Button1->click();
        ASSERT_TRUE(form->start_gps_function);
    }
    // Lets the map hand-over timers run, however slow the machine.
    void settle() {
        waitUntil([&] {
            return !form->liveTrack()->DrawLineTimer().isActive() && !form->liveTrack()->SetStartPointTimer().isActive();
        });
        waitUntil([] { return false; }, 10);
    }
    // Rows and captures are written off the window's thread; this waits for
    // them and for what the window hears back.
    void written() {
        form->recordWriter().flush();
        QCoreApplication::processEvents();
    }
    QString lastMemoLine() const { return form->Memo1->toPlainText().split(u'\n').last(); }
    // The operator closes every box left open, and the record starts afresh.
    void closeBoxes() {
        while (test.dialogs.closeNotice()) {
        }
        test.dialogs.clear();
    }

    TestServices test;
    RecordingMapPage page;
    std::unique_ptr<TMainForm> form;
};

const QString kFix = QStringLiteral("123519.00,3639.91962,N,11723.7738,E,1,08,0.9,545.4");
const QString kFixLater = QStringLiteral("123529.00,3639.91848,N,11723.96598,E,1,09,0.9,545.4");

TEST_F(Dispatch, HeartbeatInfoAndTransReplay) {
    receive(QByteArray(R"({"action":"hb"})"));
    EXPECT_EQ(form->Label10->text(), QStringLiteral("12:35:20 收到服务器心跳数据"));
    receive(QByteArray(R"({"action":"info","context":"abc"})"));
    EXPECT_EQ(lastMemoLine(), "12:35:20 abc");
    receive(QByteArray(R"({"action":"transReplay"})"));
    receive(QByteArray(R"({"action":"transReply"})"));
    EXPECT_EQ(test.dialogs.messages(), QStringList{"transReply"});
}

TEST_F(Dispatch, ActionsTheWindowDoesNotHandleChangeNothing) {
    const QString memo = form->Memo1->toPlainText();
    for (const char* text : {R"({"action":"adddev","status":"FAIL"})", R"({"action":"login","status":"OK"})",
                             R"({"action":"querydev"})", R"({"action":"whatever","context":"x"})", "not json",
                             R"({"action":"hb"}{"action":"hb"})", "[1]"}) {
        receive(QByteArray(text));
    }
    EXPECT_EQ(form->Memo1->toPlainText(), memo);
    EXPECT_TRUE(form->Label10->text().isEmpty());
    // Only the array is a read error; the rest are ignored or dropped.
    ASSERT_EQ(test.dialogs.messages().size(), 1);
    EXPECT_TRUE(test.dialogs.messages()[0].startsWith(QStringLiteral("错误的数据 : ")));
}

TEST_F(Dispatch, CommandAnswers) {
    const struct {
        const char* text;
        QStringList messages;
    } cases[] = {
        {R"({"action":"trans","status":"OK"})", {}},
        {R"({"action":"trans","ext":"","status":"OK"})", {}},
        {R"({"action":"trans","ext":[1],"status":"OK"})", {}},
        {R"({"action":"trans","status":"FAIL","statusdetail":"设备离线"})", {QStringLiteral("发送失败 : 设备离线")}},
        {R"({"action":"trans","status":"FAIL"})", {QStringLiteral("错误的数据 : Value 'statusdetail' not found")}},
        {R"({"action":"trans"})", {QStringLiteral("错误的数据 : Value 'status' not found")}},
    };
    for (const auto& item : cases) {
        closeBoxes();
        receive(QByteArray(item.text));
        EXPECT_EQ(test.dialogs.messages(), item.messages) << item.text;
    }
}

TEST_F(Dispatch, PowerReadingsShowWhetherPositioningRunsOrNot) {
    const struct {
        const char* context;
        const char* label;
    } cases[] = {
        {"3.95@27", "电量:3.95V,信号:27"},
        {"3.95", "电量:3.95V,信号:27"},
        {"@27", "电量:V,信号:27"},
        {"3.80@20@9", "电量:3.80V,信号:20"},
    };
    for (const auto& item : cases) {
        receive(QStringLiteral(R"({"action":"trans","ext":"power","context":"%1"})").arg(QString::fromUtf8(item.context)));
        EXPECT_EQ(form->Label1->text(), QString::fromUtf8(item.label)) << item.context;
        EXPECT_EQ(form->strContext, QString::fromUtf8(item.context));
    }
}

TEST_F(Dispatch, DeviceTextsAreShownAsSentNotAsMarkup) {
    receive(QByteArray(R"({"action":"trans","ext":"power","context":"<b>3.9</b>@&lt;27"})"));
    EXPECT_EQ(form->Label1->text(), QStringLiteral("电量:<b>3.9</b>V,信号:&lt;27"));
    EXPECT_EQ(form->Label1->textFormat(), Qt::PlainText);
    for (QLabel* label : {form->Label12, form->LabelGPS, form->LabelInfo, form->Label10}) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    }
}

TEST_F(Dispatch, PowerLabelAsksOnceForALeftClickOnly) {
    auto asked = [&] { return form->Memo1->toPlainText().count(QStringLiteral("命令 power 未发送")); };
    form->Label1->setText(QStringLiteral("电量:3.95V,信号:27"));
    QTest::mouseClick(form->Label1, Qt::RightButton);
    EXPECT_EQ(asked(), 0);
    EXPECT_EQ(form->Label1->text(), QStringLiteral("电量:3.95V,信号:27"));
    QTest::mouseClick(form->Label1, Qt::LeftButton);
    EXPECT_EQ(asked(), 1);
    EXPECT_EQ(form->Label1->text(), QStringLiteral("电量： 信号:"));
    // A double-click: a click, then the double-click press and its release.
    QTest::mouseClick(form->Label1, Qt::LeftButton);
    QTest::mouseDClick(form->Label1, Qt::LeftButton);
    QTest::mouseRelease(form->Label1, Qt::LeftButton);
    EXPECT_EQ(asked(), 2);  // the second click of a double-click asks nothing more
    QTest::mouseClick(form->Label1, Qt::LeftButton);
    EXPECT_EQ(asked(), 3);
}

TEST_F(Dispatch, ContextIsKeptForAnyExtAndNarrowedThroughTheCodePage) {
    receive(QStringLiteral(R"({"action":"trans","ext":"other","context":"温度 20℃ 😀"})"));
    EXPECT_EQ(form->strContext, codepage::narrow(QStringLiteral("温度 20℃ 😀")));
    EXPECT_TRUE(form->strContext.endsWith(u'?'));
    EXPECT_TRUE(test.dialogs.entries.empty());
    receive(QByteArray(R"({"action":"trans","ext":"gps"})"));
    EXPECT_EQ(test.dialogs.messages(), QStringList{QStringLiteral("错误的数据 : Value 'context' not found")});
    EXPECT_TRUE(form->strContext.startsWith(QStringLiteral("温度")));
}

TEST_F(Dispatch, PositionAndEchoAreIgnoredWhileStopped) {
    gps(kFix);
    water(QStringLiteral("00012C0000007B00004E20"));
    EXPECT_EQ(form->strContext, "00012C0000007B00004E20");
    EXPECT_TRUE(form->Label12->text().isEmpty());
    EXPECT_TRUE(form->LabelZQ->text().isEmpty());
    EXPECT_EQ(form->Label11->text(), QStringLiteral("收到GPS数据：0 "));
    EXPECT_TRUE(page.calls.isEmpty());
    form->Button12->click();
    written();
    EXPECT_EQ(test.dialogs.messages().last(), QStringLiteral("保存成功,内容是：00012C0000007B00004E20"));
}

TEST_F(Dispatch, ATrackFromFirstFixToSegment) {
    form->Edita->setText(QStringLiteral("0.5"));
    form->Editb->setText(QStringLiteral("1"));
    form->Editc->setText(QStringLiteral("0.25"));
    form->ComboBox2->setCurrentIndex(0);
    startPositioning();
    water(QStringLiteral("00012C0000007B00004E20"));
    EXPECT_EQ(form->LabelZQ->text(), "1.23 m");

    gps(kFix);
    EXPECT_EQ(form->Label12->text(), kFix);
    EXPECT_EQ(form->LabelInfo->text(), QStringLiteral("卫星数：08,状态:1"));
    EXPECT_EQ(form->LabelGPS->text(), QStringLiteral("当前:117.396230,E,36.665327,N"));
    EXPECT_EQ(form->Label11->text(), QStringLiteral("收到GPS数据：1"));
    EXPECT_EQ(form->Edit1->text(), "0");  // the first fix shows no metrics
    EXPECT_EQ(form->strContext, QStringLiteral("2024/5/1 12:35:20 : E, 117.396230, N, 36.665327, 1.23 m"));
    settle();
    EXPECT_EQ(page.calls, (QStringList{"remove_overlay(<undefined>)", "set_start_point(117.396230,36.665327)"}));

    gps(kFixLater);
    EXPECT_EQ(form->Label11->text(), QStringLiteral("收到GPS数据：2"));
    EXPECT_EQ(form->Edit2->text(), "10");
    EXPECT_EQ(form->Edit1->text(), "286.015");
    EXPECT_EQ(form->Edit3->text(), "28.601");
    EXPECT_EQ(form->EditJZLS->text(), "437.874");
    settle();
    EXPECT_EQ(page.calls.last(), "add_line(117.396230,36.665327,117.399433,36.665308)");
    EXPECT_TRUE(test.dialogs.entries.empty());
}

// South and west come as unsigned texts with their letters: the page is told
// the signs before it draws, once per change, and the texts stay unsigned.
TEST_F(Dispatch, SouthernAndWesternFixesTellThePageTheirSigns) {
    startPositioning();
    gps(QStringLiteral("123519.00,3639.91962,S,11723.7738,W,1,08,0.9,545.4"));
    EXPECT_EQ(form->LabelGPS->text(), QStringLiteral("当前:117.396230,W,36.665327,S"));
    settle();
    EXPECT_EQ(page.calls, (QStringList{"set_hemisphere(W,S)", "remove_overlay(<undefined>)",
                                       "set_start_point(117.396230,36.665327)"}));
    gps(QStringLiteral("123529.00,3639.91848,S,11723.96598,W,1,09,0.9,545.4"));
    settle();
    EXPECT_EQ(page.calls.last(), "add_line(117.396230,36.665327,117.399433,36.665308)");
    EXPECT_EQ(page.calls.filter("set_hemisphere").size(), 1);
    EXPECT_EQ(form->Edit1->text(), "286.015");  // the same stretch as in the north-east

    gps(QStringLiteral("123539.00,0000.00100,N,00000.00100,E,1,09,0.9,545.4"));
    settle();
    const int told = page.calls.indexOf("set_hemisphere(E,N)");
    ASSERT_GE(told, 0);
    EXPECT_LT(told, page.calls.indexOf("add_line(117.399433,36.665308,0.000017,0.000017)"));
    EXPECT_TRUE(test.dialogs.entries.empty());
}

TEST_F(Dispatch, SameSecondFixUpdatesLabelsButNotTheCaptureLine) {
    startPositioning();
    gps(kFix);
    const QString same = QStringLiteral("123519.00,3639.92000,N,11723.7800,E,1,08,0.9,545.4");
    gps(same);
    EXPECT_EQ(form->Label12->text(), same);
    EXPECT_EQ(form->LabelGPS->text(), QStringLiteral("当前:117.396333,E,36.665333,N"));
    EXPECT_EQ(form->Label11->text(), QStringLiteral("收到GPS数据：2"));
    EXPECT_EQ(form->strContext, same);
    EXPECT_EQ(form->Edit1->text(), "0");
}

TEST_F(Dispatch, UndecodablePositionsAndFaults) {
    startPositioning();
    gps(QStringLiteral("123519.00,0000.0000,N,11723.7738,E,1,08,0.9,545.4"));
    EXPECT_EQ(form->LabelInfo->text(), QStringLiteral("卫星数：08,状态:1"));
    EXPECT_EQ(form->Label11->text(), QStringLiteral("收到GPS数据：0 "));
    EXPECT_TRUE(test.dialogs.entries.empty());

    gps(QStringLiteral("253519.00,3639.91962,N,11723.7738,E,1,08,0.9,545.4"));
    ASSERT_EQ(test.dialogs.messages().size(), 1);
    EXPECT_TRUE(test.dialogs.messages()[0].startsWith(QStringLiteral("错误的数据 : ")));
    EXPECT_EQ(form->Label12->text(), QStringLiteral("253519.00,3639.91962,N,11723.7738,E,1,08,0.9,545.4"));
    EXPECT_EQ(form->Label11->text(), QStringLiteral("收到GPS数据：0 "));

    closeBoxes();
    water(QStringLiteral("ZZ012C0000007B00004E20"));
    EXPECT_EQ(test.dialogs.messages().size(), 1);
    EXPECT_TRUE(form->LabelZQ->text().isEmpty());
    water(QStringLiteral("00012C0000"));  // holds the nearest target only
    EXPECT_EQ(form->LabelZJ->text(), QStringLiteral("3.00 m"));
    EXPECT_TRUE(form->LabelZQ->text().isEmpty());
    EXPECT_EQ(test.dialogs.messages().size(), 1);
}

TEST_F(Dispatch, AverageSpeedWithNoElapsedTimeIsAnError) {
    startPositioning();  // average mode
    gps(kFix);
    test.clock.moment = test.clock.moment.addSecs(1);
    gps(QStringLiteral("123520.00,3639.91848,N,11723.96598,E,1,09,0.9,545.4"));
    ASSERT_TRUE(test.dialogs.messages().isEmpty());
    gps(QStringLiteral("123519.00,3639.91000,N,11723.96000,E,1,09,0.9,545.4"));  // back to the first second
    ASSERT_EQ(test.dialogs.messages().size(), 1);
    EXPECT_TRUE(test.dialogs.messages()[0].startsWith(QStringLiteral("错误的数据 : ")));
    EXPECT_EQ(form->Edit2->text(), "0");
}

TEST_F(Dispatch, RecordingWritesRowsThatReadBackTheDisplays) {
    startPositioning();
    form->ButtonStartRecord->click();
    ASSERT_TRUE(form->bEnableRecord);
    gps(kFix);
    water(QStringLiteral("00012C0000007B00004E20"));
    gps(kFixLater);
    written();
    const QString folder = test.folder.path() + QStringLiteral("/GPS_Data_LOG/");
    QFile positions(folder + form->strLogFileName() + QStringLiteral(".csv"));
    ASSERT_TRUE(positions.open(QIODevice::ReadOnly));
    const QStringList lines = codepage::fromAnsi(positions.readAll()).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 4) << lines.join(u'|').toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("时间,纬度,纬度方向,经度,经度方向,距离(米),时间间隔(秒),是否有效,水深,运动速度,校正流速"));
    EXPECT_EQ(lines[1], QStringLiteral("2024/5/1 20:35:19,36.665327,N,117.396230,E,0.00,0,是,,0,"));
    EXPECT_EQ(lines[2], QStringLiteral("2024/5/1 20:35:29,36.665308,N,117.399433,E,286.01,10,是,1.23 m,28.601,"));
    EXPECT_TRUE(lines[3].isEmpty());
    QFile echoes(folder + form->strLogFileName() + QStringLiteral("_SF0050.csv"));
    ASSERT_TRUE(echoes.open(QIODevice::ReadOnly));
    EXPECT_EQ(codepage::fromAnsi(echoes.readAll()),
              QStringLiteral("时间,最近,最强,最远\r\n2024/5/1 12:35:20,3.00,1.23,200.00\r\n"));

    form->Button2->click();
    EXPECT_FALSE(form->bEnableRecord);
    EXPECT_FALSE(form->ButtonStartRecord->isEnabled());
    EXPECT_FALSE(form->ButtonStopRecord->isEnabled());
}

TEST_F(Dispatch, RowThatCannotBeWrittenIsReportedAndRecordingStaysOn) {
    startPositioning();
    form->ButtonStartRecord->click();
    // A folder where the log file should be makes every write fail.
    ASSERT_TRUE(QDir().mkpath(test.folder.path() + QStringLiteral("/GPS_Data_LOG/") + form->strLogFileName() +
                              QStringLiteral(".csv")));
    gps(kFix);
    written();
    ASSERT_EQ(test.dialogs.messages().size(), 1);
    EXPECT_TRUE(test.dialogs.messages()[0].startsWith(QStringLiteral("错误的数据 : ")));
    EXPECT_GT(test.dialogs.messages()[0].size(), QStringLiteral("错误的数据 : ").size());
    EXPECT_TRUE(form->bEnableRecord);
}

TEST_F(Dispatch, PeriodChecks) {
    const struct {
        const char* text;
        const char* message;
        const char* sent;
    } cases[] = {
        {"0", "位置刷新频率为1-200秒,请重新选择", nullptr}, {"201", "位置刷新频率为1-200秒,请重新选择", nullptr},
        {"-5", "位置刷新频率为1-200秒,请重新选择", nullptr}, {"257", "位置刷新频率为1-200秒,请重新选择", nullptr},
        {"abc", "错误的位置刷新频率值", nullptr},             {"", "错误的位置刷新频率值", nullptr},
        {"007", nullptr, "7"},                                 {"1", nullptr, "1"},
        {"200", nullptr, "200"},
    };
    for (const auto& item : cases) {
        form->ComboBox2->setCurrentIndex(0);
        form->ComboBox1->setEditText(QString::fromUtf8(item.text));
        test.dialogs.clear();
        form->first_run = false;
        form->speed_mode = 1;
        form->Button1Click();
        EXPECT_TRUE(form->first_run) << item.text;
        EXPECT_EQ(form->speed_mode, 0) << item.text;
        if (item.message) {
            EXPECT_EQ(test.dialogs.messages(), QStringList{QString::fromUtf8(item.message)}) << item.text;
            EXPECT_FALSE(form->start_gps_function) << item.text;
        } else {
            EXPECT_TRUE(form->start_gps_function) << item.text;
            // No link here: the memo says the command did not go out.
            EXPECT_TRUE(lastMemoLine().endsWith(QStringLiteral("命令 startWork 未发送"))) << item.text;
            form->Button2Click();
        }
    }
    // While typing the field is marked; the box comes only when the period is used.
    test.dialogs.clear();
    form->ComboBox1->setEditText(QStringLiteral("x"));
    EXPECT_TRUE(test.dialogs.messages().isEmpty());
    EXPECT_TRUE(form->ComboBox1->lineEdit()->property("invalid").toBool());
}

TEST_F(Dispatch, StampNamesTheLogFiles) {
    const struct {
        QTime time;
        const char* stamp;
    } cases[] = {{QTime(9, 7, 3, 45), "20240305_09070345"}, {QTime(9, 7, 3, 123), "20240305_090703123"}};
    for (const auto& item : cases) {
        test.clock.moment = QDateTime(QDate(2024, 3, 5), item.time);
        form->ComboBox1->setEditText(QStringLiteral("1"));
        form->Button1Click();
        EXPECT_EQ(form->strLogFileName(), QString::fromLatin1(item.stamp));
        form->Button2Click();
    }
}

TEST_F(Dispatch, CaptureBeforeAnyReportSavesAnEmptyLine) {
    form->Button12->click();
    form->Button12->click();
    written();
    EXPECT_EQ(test.dialogs.messages(), (QStringList{QStringLiteral("保存成功,内容是："), QStringLiteral("保存成功,内容是：")}));
    QFile capture(test.folder.path() + QStringLiteral("/CaptureGPS.txt"));
    ASSERT_TRUE(capture.open(QIODevice::ReadOnly));
    EXPECT_EQ(capture.readAll(), QByteArray("\r\n\r\n"));
}

TEST_F(Dispatch, AFloodOfBadDataRaisesOneBoxAndTheStopButtonsStayUsable) {
    startPositioning();
    form->ButtonStartRecord->click();
    for (int i = 0; i < 30; ++i) gps(QStringLiteral("253519.00,3639.91962,N,11723.7738,E,1,08,0.9,545.4"));
    EXPECT_EQ(test.dialogs.messages().size(), 1);
    EXPECT_EQ(test.dialogs.openNotices(), 1);

    form->ButtonStopRecord->click();
    EXPECT_FALSE(form->bEnableRecord);
    form->Button2->click();
    EXPECT_FALSE(form->start_gps_function);

    ASSERT_TRUE(test.dialogs.closeNotice());
    EXPECT_EQ(lastMemoLine(), QStringLiteral("12:35:20 另有 29 条错误的数据"));
    receive(QByteArray("[1]"));
    EXPECT_EQ(test.dialogs.messages().size(), 2) << "the next error opens a box again";
    ASSERT_TRUE(test.dialogs.closeNotice());
    EXPECT_EQ(lastMemoLine(), QStringLiteral("12:35:20 另有 29 条错误的数据")) << "nothing was held back this time";
}

TEST_F(Dispatch, RowsThatCannotBeWrittenRaiseOneBoxNotOneARow) {
    startPositioning();
    form->ButtonStartRecord->click();
    ASSERT_TRUE(QDir().mkpath(test.folder.path() + QStringLiteral("/GPS_Data_LOG/") + form->strLogFileName() +
                              QStringLiteral(".csv")));
    for (int i = 0; i < 5; ++i) {
        test.clock.moment = test.clock.moment.addSecs(1);
        gps(QStringLiteral("1235%1.00,3639.91962,N,11723.7738,E,1,08,0.9,545.4").arg(20 + i));
    }
    written();
    EXPECT_EQ(test.dialogs.messages().size(), 1);
    EXPECT_TRUE(form->bEnableRecord);
    ASSERT_TRUE(test.dialogs.closeNotice());
    EXPECT_EQ(lastMemoLine(), QStringLiteral("12:35:25 另有 4 条错误的数据"));
}

TEST_F(Dispatch, AShortEchoReadingLeavesNoStaleDepth) {
    startPositioning();
    form->ButtonStartRecord->click();
    water(QStringLiteral("00012C0000007B00004E20"));
    EXPECT_EQ(form->LabelZQ->text(), QStringLiteral("1.23 m"));
    water(QStringLiteral("00012C000000C800004E"));  // twenty digits: nearest and strongest, no farthest
    EXPECT_EQ(form->LabelZJ->text(), QStringLiteral("3.00 m"));
    EXPECT_EQ(form->LabelZQ->text(), QStringLiteral("2.00 m"));
    EXPECT_TRUE(form->LabelZY->text().isEmpty());
    water(QStringLiteral("0001"));  // holds no whole range
    for (QLabel* label : {form->LabelZJ, form->LabelZQ, form->LabelZY}) EXPECT_TRUE(label->text().isEmpty());
    gps(kFix);
    written();

    const QString folder = test.folder.path() + QStringLiteral("/GPS_Data_LOG/") + form->strLogFileName();
    const QStringList positions = loadTextLines(folder + QStringLiteral(".csv")).lines;
    ASSERT_EQ(positions.size(), 2);
    EXPECT_EQ(positions[1].split(u',').value(8), QString()) << "no depth was measured for this fix";
    EXPECT_EQ(loadTextLines(folder + QStringLiteral("_SF0050.csv")).lines,
              (QStringList{QStringLiteral("时间,最近,最强,最远"), QStringLiteral("2024/5/1 12:35:20,3.00,1.23,200.00"),
                           QStringLiteral("2024/5/1 12:35:20,3.00,2.00,")}));
}

TEST_F(Dispatch, DeviceTextCannotBreakALogRowOrTheCaptureLine) {
    startPositioning();
    form->ButtonStartRecord->click();
    // The latitude letter carries a line break and what looks like a row.
    gps(QStringLiteral(R"(123519.00,3639.91962,N\r\n2024/5/1 9:00:00;1.0;N;2.0;E\r\n,11723.7738,E,1,08,0.9,545.4)"));
    written();
    const QString path = test.folder.path() + QStringLiteral("/GPS_Data_LOG/") + form->strLogFileName() + ".csv";
    const QStringList rows = loadTextLines(path).lines;
    ASSERT_EQ(rows.size(), 2) << rows.join(u'|').toStdString();
    EXPECT_EQ(rows[1].split(u',').size(), 11);
    QString longitude, latitude;
    ASSERT_TRUE(replayPosition(rows[1], longitude, latitude));
    EXPECT_EQ(longitude, "117.396230");
    EXPECT_EQ(latitude, "36.665327");

    form->Button12->click();
    written();
    const QStringList captured = loadTextLines(test.folder.path() + QStringLiteral("/CaptureGPS.txt")).lines;
    EXPECT_EQ(captured.size(), 1) << captured.join(u'|').toStdString();
}

TEST_F(Dispatch, AHeartbeatThatCouldNotGoOutSaysSo) {
    form->hbTimerTimer();  // no link in this window
    EXPECT_EQ(form->Label10->text(), QStringLiteral("12:35:20 心跳数据未发送：服务器未连接"));
}

// Fixes one second and about one metre apart, heading north, from 12:35:19.
QString stepFix(int step) {
    const QString time = QTime(12, 35, 19).addSecs(step).toString(QStringLiteral("hhmmss"));
    const QString latitude = QString::number(3639.91962 + step * 0.00054, 'f', 5);
    return QStringLiteral("%1.00,%2,N,11723.7738,E,1,08,0.9,545.4").arg(time, latitude);
}

// The distance the fixes really cover, from their decoded texts.
double distanceCovered(int steps) {
    double total = 0;
    for (int step = 1; step <= steps; ++step) {
        const QString from = convert_jd_to_jwd(stepFix(step - 1).section(u',', 1, 1));
        const QString to = convert_jd_to_jwd(stepFix(step).section(u',', 1, 1));
        total += GetDistance(to, QStringLiteral("117.396230"), from, QStringLiteral("117.396230"));
    }
    return total;
}

TEST(DispatchWithAMapThatLags, DistanceIsMeasuredBetweenFixesWhateverTheMapDoes) {
    enum class Map { Answers, Fails, AnswersLate };
    for (const Map kind : {Map::Answers, Map::Fails, Map::AnswersLate}) {
        SCOPED_TRACE(static_cast<int>(kind));
        resetGlobals();
        TestServices test;
        test.clock.moment = QDateTime(QDate(2024, 5, 1), QTime(12, 35, 20));
        RecordingMapPage recording;
        HeldMapPage held;
        if (kind == Map::Fails) recording.failing[QStringLiteral("add_line")] = QStringLiteral("the page is gone");
        MapPage* page = kind == Map::AnswersLate ? static_cast<MapPage*>(&held) : &recording;
        TMainForm form(test.services, nullptr, page);
        form.startWorking();
        form.ComboBox1->setEditText(QStringLiteral("1"));
        form.Button1->click();
        form.ButtonStartRecord->click();
        constexpr int kSteps = 10;
        for (int step = 0; step <= kSteps; ++step) {
            test.clock.moment = test.clock.moment.addSecs(1);
            form.OnRecvdBuffer3(
                Delivery{QStringLiteral(R"({"action":"trans","ext":"gps","context":"%1"})").arg(stepFix(step)).toUtf8(),
                         false});
            waitUntil([] { return false; }, 5);  // the map's hand-over timers run
        }
        const double covered = distanceCovered(kSteps);
        ASSERT_NEAR(covered, 10.0, 0.5);
        EXPECT_EQ(form.Edit1->text(), QString::number(covered, 'f', 3));
        EXPECT_EQ(form.Edit2->text(), "10");
        EXPECT_EQ(form.Edit3->text(), QString::number(covered / 10, 'f', 3));
        form.recordWriter().flush();
        const QStringList rows = loadTextLines(form.measurementLog().positionLogPath()).lines;
        ASSERT_EQ(rows.size(), kSteps + 2);
        for (int row = 2; row < rows.size(); ++row) EXPECT_EQ(rows[row].split(u',').value(5), "1.00") << row;
        form.Button2->click();
        resetGlobals();
    }
}

TEST(DispatchAcrossMidnight, TheFixDayIsTheOneNearestTheClock) {
    resetGlobals();
    TestServices test;
    RecordingMapPage page;
    page.synchronous = true;
    // A device on UTC beside a computer on UTC+8: its midnight comes at 08:00 here.
    test.clock.moment = QDateTime(QDate(2024, 5, 1), QTime(7, 59, 57));
    TMainForm form(test.services, nullptr, &page);
    form.startWorking();
    form.ComboBox1->setEditText(QStringLiteral("1"));
    form.Button1->click();
    form.ButtonStartRecord->click();
    for (const char* time : {"235957", "235958", "235959", "000000", "000001", "000002"}) {
        form.OnRecvdBuffer3(Delivery{
            QStringLiteral(R"({"action":"trans","ext":"gps","context":"%1.00,3639.91962,N,11723.7738,E,1,08,0.9,545.4"})")
                .arg(QLatin1String(time))
                .toUtf8(),
            false});
        test.clock.moment = test.clock.moment.addSecs(1);
    }
    EXPECT_EQ(form.Edit2->text(), "5");
    form.recordWriter().flush();
    const QStringList rows = loadTextLines(form.measurementLog().positionLogPath()).lines;
    ASSERT_EQ(rows.size(), 7);
    EXPECT_TRUE(rows[1].startsWith(QStringLiteral("2024/5/1 7:59:57,")));
    EXPECT_TRUE(rows[4].startsWith(QStringLiteral("2024/5/1 8:00:00,")));
    for (int row = 2; row < rows.size(); ++row) EXPECT_EQ(rows[row].split(u',').value(6), "1") << row;
    form.Button2->click();
    resetGlobals();
}

}  // namespace

namespace {

TEST_F(Dispatch, RejectedDataIsCountedWithItsLastReason) {
    startPositioning();
    form->refreshStatus();
    EXPECT_EQ(form->StatusRejected->text(), QStringLiteral("异常数据：0"));
    const struct {
        QByteArray bytes;
        bool unparseable;
        const char* reason;  // start of the tooltip's reason
    } cases[] = {
        {"\x01\x02garbage", true, "收到的字节不是 JSON 消息"},
        {R"({"action":"info"}{)", false, "无法解析的消息："},
        {R"({"action":"trans","ext":"power"})", false, "Value 'context' not found"},
        {R"({"action":"trans","ext":"gps","context":"123519.00,3639.91962,N"})", false, "无法解码的位置数据：123519.00"},
    };
    int count = 0;
    for (const auto& item : cases) {
        SCOPED_TRACE(item.reason);
        form->OnRecvdBuffer3(Delivery{item.bytes, item.unparseable});
        form->refreshStatus();
        EXPECT_EQ(form->StatusRejected->text(), QStringLiteral("异常数据：%1").arg(++count));
        EXPECT_TRUE(form->StatusRejected->toolTip().startsWith(QStringLiteral("最近一次：") + QString::fromUtf8(item.reason)))
            << form->StatusRejected->toolTip().toStdString();
    }
    // A fix without a position is not bad data: it is shown as such.
    gps(QStringLiteral("123520.00,0000.0000,N,00000.0000,E,0,00,99.9,0.0"));
    form->refreshStatus();
    EXPECT_EQ(form->StatusRejected->text(), QStringLiteral("异常数据：%1").arg(count));
    EXPECT_TRUE(form->StatusFix->text().startsWith(QStringLiteral("无定位（状态 0")));
    gps(kFix);
    form->refreshStatus();
    EXPECT_EQ(form->StatusFix->text(), QStringLiteral("定位：0 秒前"));
}

}  // namespace

namespace {

TEST_F(Dispatch, CoalescedPanelShowsTheLatestAndEveryRowIsWritten) {
    form->panelUpdates().setInterval(100);
    startPositioning();
    form->ButtonStartRecord->click();
    gps(kFix);
    water(QStringLiteral("00012C0000007B00004E20"));
    gps(kFixLater);
    // Not painted yet, but the rows already hold the latest values.
    EXPECT_EQ(form->Edit1->text(), "0");
    EXPECT_TRUE(form->LabelZQ->text().isEmpty());
    form->recordWriter().flush();
    QFile positions(test.folder.path() + QStringLiteral("/GPS_Data_LOG/") + form->strLogFileName() +
                    QStringLiteral(".csv"));
    ASSERT_TRUE(positions.open(QIODevice::ReadOnly));
    const QStringList lines = codepage::fromAnsi(positions.readAll()).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[2], QStringLiteral("2024/5/1 20:35:29,36.665308,N,117.399433,E,286.01,10,是,1.23 m,28.601,"));
    EXPECT_TRUE(form->strContext.endsWith(QStringLiteral("1.23 m")));

    // One write of the panel for the burst, with the last values.
    EXPECT_TRUE(waitUntil([&] { return form->panelUpdates().flushes() == 1; }));
    EXPECT_EQ(form->Edit3->text(), "28.601");
    EXPECT_EQ(form->LabelZQ->text(), QStringLiteral("1.23 m"));
    EXPECT_EQ(form->Label11->text(), QStringLiteral("收到GPS数据：2"));
    EXPECT_EQ(form->Label12->toolTip(), QStringLiteral("123529.00,3639.91848,N,11723.96598,E,1,09,0.9,545.4"));
    settle();
    EXPECT_EQ(form->panelUpdates().flushes(), 1);  // nothing new, nothing written
    form->Button2->click();
}

}  // namespace

namespace {

// Rows are written by the recording's writer thread; closing the window
// writes every row handed over, in the order of the fixes.
TEST(DispatchRecording, EveryRowReachesTheLogInOrderWhenTheWindowCloses) {
    resetGlobals();
    TestServices test;
    RecordingMapPage page;
    page.synchronous = true;
    test.clock.moment = QDateTime(QDate(2024, 5, 1), QTime(12, 0, 0));
    QString logPath;
    constexpr int kFixes = 300;
    {
        TMainForm form(test.services, nullptr, &page);
        form.startWorking();
        form.ComboBox1->setEditText(QStringLiteral("1"));
        form.Button1->click();
        form.ButtonStartRecord->click();
        logPath = form.measurementLog().positionLogPath();
        for (int i = 0; i < kFixes; ++i) {
            const QTime time = QTime(12, 0, 0).addSecs(i);
            form.OnRecvdBuffer3(Delivery{QStringLiteral(R"({"action":"trans","ext":"gps","context":"%1.00,3639.%2,N,11723.7738,E,1,08,0.9,545.4"})")
                                             .arg(time.toString(QStringLiteral("HHmmss")))
                                             .arg(10000 + i * 7, 5, 10, QLatin1Char('0'))
                                             .toUtf8(),
                                         false});
            test.clock.moment = test.clock.moment.addSecs(1);
        }
        form.Button2->click();
        EXPECT_TRUE(test.dialogs.messages().isEmpty()) << test.dialogs.messages().join(u'|').toStdString();
    }
    const QStringList rows = loadTextLines(logPath).lines;
    ASSERT_EQ(rows.size(), kFixes + 1);
    for (int i = 0; i < kFixes; ++i) {
        const QTime shown = QTime(20, 0, 0).addSecs(i);
        EXPECT_TRUE(rows[i + 1].startsWith(QStringLiteral("2024/5/1 %1,").arg(shown.toString(QStringLiteral("H:mm:ss")))))
            << i << ": " << rows[i + 1].toStdString();
        EXPECT_EQ(rows[i + 1].split(u',').value(6), i == 0 ? "0" : "1") << i;
    }
    resetGlobals();
}

}  // namespace
