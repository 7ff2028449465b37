#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QElapsedTimer>
#include <QTest>

#include <QFile>

#include "account/choose_form.h"
#include "app/main_form.h"
#include "platform/screen_fit.h"
#include "map/live_track.h"
#include "map/map_host.h"
#include "map/test_actions.h"
#include "net/codepage.h"
#include "net/public_unit.h"
#include "net/tcp_client.h"
#include "session.h"
#include "../map/map_test_support.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <csignal>

using namespace norvik;
using namespace norvik::testing;

namespace {

// Answers the modal dialogs of the start-up as an operator would.
class Operator : public QObject {
public:
    enum Plan { LogInAndChoose, CloseLogin, LeaveChooser };

    explicit Operator(Plan plan) : plan_(plan) {
        connect(&timer_, &QTimer::timeout, this, [this] { act(); });
        timer_.start(10);
    }
    bool sawChooser = false;

private:
    void act() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* login = qobject_cast<TLoginForm*>(modal)) {
            if (plan_ == CloseLogin) {
                login->Button2->click();
            } else if (!loginPressed_ && FIocpClientSocket && FIocpClientSocket->count() &&
                       FIocpClientSocket->item(0)->state() == LinkState::Connected) {
                loginPressed_ = true;
                login->EditName->setText(QStringLiteral("demo"));
                login->EditPasswd->setText(QStringLiteral("demo"));
                login->Button1->click();
            }
        } else if (auto* chooser = qobject_cast<TChooseForm*>(modal)) {
            sawChooser = true;
            if (plan_ == LeaveChooser) {
                chooser->Button2->click();
            } else if (chooser->cbbDeviceList->count() > 0) {
                chooser->Button1->click();
            }
        }
    }
    Plan plan_;
    QTimer timer_;
    bool loginPressed_ = false;
};

class MainFormStartUp : public ::testing::Test {
protected:
    void SetUp() override {
        resetGlobals();
        ASSERT_TRUE(relay.start());
        test.services.settings.serverPort = relay.port();
        ASSERT_TRUE(copyMapPages(test.folder.path()));
    }
    void TearDown() override {
        form.reset();
        resetGlobals();
    }
    // Shows the window and lets the start-up run to its end inside the
    // application's event loop, as the program does: a left login ends that
    // loop, and a loop ended outside exec() would end every later dialog at once.
    void start(Operator::Plan plan) {
        Operator driver(plan);
        form = std::make_unique<TMainForm>(test.services);
        QElapsedTimer elapsed;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            // A left login or chooser ends the loop by itself; a start-up
            // that went through leaves it running. exit(), not quit(): quit
            // would close the window as well.
            if (form->hbTimer.isActive() || elapsed.elapsed() > 15000) {
                endedByTest = true;
                QCoreApplication::exit(0);
            }
        });
        elapsed.start();
        watch.start(10);
        form->show();
        QApplication::exec();
        sawChooser = driver.sawChooser;
    }

    TestServices test;
    RelayProcess relay;
    std::unique_ptr<TMainForm> form;
    bool sawChooser = false;
    bool endedByTest = false;  // false: the program ended the event loop itself
};

TEST_F(MainFormStartUp, NormalStartLeavesTheWindowReadyForWork) {
    start(Operator::LogInAndChoose);
    ASSERT_TRUE(form->ChooseForm);
    EXPECT_FALSE(form->ChooseForm->isExit);
    EXPECT_EQ(chooseDeviceID, "NV-0001");

    EXPECT_EQ(form->windowTitle(), "v1.2");
    // Its designed size where the screen has room, otherwise as large as fits.
    const QRect available = QApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(form->size(), TMainForm::kClientSize.boundedTo(available.size().shrunkBy(typicalWindowFrame())));
    EXPECT_EQ(form->Panel1->width(), 302);
    EXPECT_EQ(form->Label14->text(), "Norvik");  // as the title bar, the README and the package
    const QStringList memo = form->Memo1->toPlainText().split(u'\n');
    ASSERT_EQ(memo.size(), 1);
    EXPECT_TRUE(memo[0].endsWith(QStringLiteral("登录服务器成功")));
    for (QPushButton* enabled : {form->Button1, form->Button3, form->Button11, form->Button12}) {
        EXPECT_TRUE(enabled->isEnabled()) << enabled->objectName().toStdString();
    }
    for (QPushButton* disabled : {form->Button2, form->ButtonStartRecord, form->ButtonStopRecord}) {
        EXPECT_FALSE(disabled->isEnabled()) << disabled->objectName().toStdString();
    }
    EXPECT_EQ(form->Shape1->brushColor(), QColor(255, 0, 0));
    EXPECT_FALSE(form->Shape2->isVisible());
    EXPECT_EQ(form->ComboBox2->currentText(), QStringLiteral("平均速度"));
    EXPECT_EQ(form->ComboBox1->currentText(), "1");
    EXPECT_TRUE(form->ComboBox1->isEditable());
    EXPECT_EQ(form->Label11->text(), QStringLiteral("收到GPS数据：0 "));
    EXPECT_EQ(form->LabelGPS->text(), QStringLiteral("当前：,N,E"));
    EXPECT_EQ(form->Label1->text(), QStringLiteral("电量： 信号:"));
    EXPECT_EQ(form->Label1->cursor().shape(), Qt::PointingHandCursor);
    for (QLineEdit* edit : {form->Edit1, form->Edit2, form->Edit3}) EXPECT_EQ(edit->text(), "0");
    for (QLineEdit* edit : {form->Edita, form->Editb, form->Editc, form->EditJZLS}) EXPECT_TRUE(edit->text().isEmpty());
    for (QLabel* label : {form->LabelZJ, form->LabelZQ, form->LabelZY, form->Label10, form->Label12, form->LabelInfo}) {
        EXPECT_TRUE(label->text().isEmpty()) << label->objectName().toStdString();
    }
    const char* hidden[][2] = {{"Button4", "call js function"}, {"Button5", "set  point line"},
                               {"Button6", "set start point"},  {"Button7", "set point line2"},
                               {"Button8", "clear"},            {"Button9", "batch test"},
                               {"Button10", "calc 2 gps distance"}};
    for (const auto& [name, caption] : hidden) {
        auto* button = form->findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_TRUE(button) << name;
        EXPECT_EQ(button->text(), QString::fromLatin1(caption));
        EXPECT_FALSE(button->isVisible());
    }
    EXPECT_TRUE(form->hbTimer.isActive());
    EXPECT_EQ(form->hbTimer.interval(), 50000);
    EXPECT_FALSE(form->start_gps_function);
}

TEST_F(MainFormStartUp, ClosingTheLoginEndsWithoutChooserOrHeartbeat) {
    start(Operator::CloseLogin);
    EXPECT_FALSE(endedByTest);
    ASSERT_TRUE(form->LoginForm);
    EXPECT_FALSE(form->LoginForm->bLoginOk);
    EXPECT_FALSE(sawChooser);
    EXPECT_EQ(form->ChooseForm, nullptr);
    EXPECT_FALSE(form->hbTimer.isActive());
    EXPECT_FALSE(form->isVisible());
}

TEST_F(MainFormStartUp, LeavingTheChooserEndsWithoutHeartbeat) {
    start(Operator::LeaveChooser);
    EXPECT_FALSE(endedByTest);
    ASSERT_TRUE(form->ChooseForm);
    EXPECT_TRUE(form->ChooseForm->isExit);
    EXPECT_FALSE(form->hbTimer.isActive());
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->Memo1->toPlainText().isEmpty());
    EXPECT_FALSE(relay.waitForLog(QStringLiteral("\"action\":\"hb\""), 200));
}

TEST_F(MainFormStartUp, ReconnectionResendsTheSameLoginBytes) {
    start(Operator::LogInAndChoose);
    ASSERT_TRUE(form->hbTimer.isActive());
    const QString loginLine = QStringLiteral("recv #1 ") + QString::fromUtf8(loginbufArray);
    ASSERT_TRUE(relay.waitForLog(loginLine));
    relay.command(QStringLiteral("drop"));
    EXPECT_TRUE(relay.waitForLog(QStringLiteral("recv #2 ") + QString::fromUtf8(loginbufArray)));
    EXPECT_TRUE(waitUntil([&] { return form->Memo1->toPlainText().split(u'\n').size() == 2; }));
    EXPECT_TRUE(form->Memo1->toPlainText().split(u'\n').last().endsWith(QStringLiteral("连接服务器成功")));
    // The server's answer to the resent login reaches the main window and changes nothing.
    EXPECT_TRUE(relay.waitForLog(QStringLiteral(R"(send #2 {"action":"login","status":"OK"})")));
    EXPECT_TRUE(test.dialogs.entries.empty());
}

TEST_F(MainFormStartUp, CommandsReachTheDeviceAndThePowerAnswerShows) {
    start(Operator::LogInAndChoose);
    ASSERT_TRUE(form->hbTimer.isActive());
    form->ComboBox1->setEditText(QStringLiteral("007"));
    form->Button1->click();
    EXPECT_TRUE(relay.waitForLog(QStringLiteral(
        R"({"action":"trans","dir":"u2d","uiname":"demo","devname":"NV-0001","context":"startWork","ext":"7"})")));
    EXPECT_TRUE(form->start_gps_function);
    EXPECT_EQ(form->Shape1->brushColor(), QColor(0, 128, 0));
    EXPECT_FALSE(form->Button1->isEnabled());
    EXPECT_TRUE(form->Button2->isEnabled());
    EXPECT_TRUE(form->ButtonStartRecord->isEnabled());

    form->close();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(test.dialogs.messages(), QStringList{QStringLiteral("正在定位，请结束定位后退出")});

    form->Label1Click();
    EXPECT_TRUE(relay.waitForLog(QStringLiteral(R"("context":"power","ext":"")")));
    EXPECT_TRUE(waitUntil([&] { return form->Label1->text().startsWith(QStringLiteral("电量:")); }));
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^电量:\d+\.\d+V,信号:\d+$)")).match(form->Label1->text()).hasMatch())
        << form->Label1->text().toStdString();

    form->Button3->click();
    EXPECT_TRUE(relay.waitForLog(QStringLiteral(R"("context":"beep","ext":"")")));
    form->Button2->click();
    EXPECT_TRUE(relay.waitForLog(QStringLiteral(R"("context":"stopWork","ext":"")")));
    EXPECT_FALSE(form->start_gps_function);
    EXPECT_EQ(form->Shape1->brushColor(), QColor(255, 0, 0));
    EXPECT_TRUE(form->close());
    EXPECT_FALSE(form->isVisible());
}

TEST_F(MainFormStartUp, ACommandWhileTheLinkIsDownIsReportedAndNotSentLater) {
    start(Operator::LogInAndChoose);
    ASSERT_TRUE(form->hbTimer.isActive());
    relay.command(QStringLiteral("refuse 800"));
    ASSERT_TRUE(waitUntil([] { return FIocpClientSocket->item(0)->state() != LinkState::Connected; }));
    const int before = relay.logSize();
    form->Button3->click();
    EXPECT_TRUE(form->Memo1->toPlainText().split(u'\n').last().contains(QStringLiteral("服务器未连接，命令 beep 未发送")));
    EXPECT_TRUE(waitUntil([&] { return form->Memo1->toPlainText().contains(QStringLiteral("连接服务器成功")); }, 5000));
    EXPECT_FALSE(relay.waitForLog(QStringLiteral("\"beep\""), 300, before));
}

TEST_F(MainFormStartUp, HeartbeatGoesOutAndACommandRestartsIt) {
    test.services.intervals.heartbeatMs = 200;
    start(Operator::LogInAndChoose);
    ASSERT_TRUE(form->hbTimer.isActive());
    EXPECT_TRUE(relay.waitForLog(QStringLiteral(R"(recv #1 {"action":"hb","type":"ui","uiname":"demo"})")));
    EXPECT_TRUE(waitUntil([&] { return form->Label10->text().endsWith(QStringLiteral("发送心跳数据")); }));
    EXPECT_TRUE(waitUntil([&] { return form->Label10->text().endsWith(QStringLiteral("收到服务器心跳数据")); }));

    form->hbTimer.setInterval(60000);
    form->hbTimer.start();
    ASSERT_TRUE(waitUntil([&] { return form->hbTimer.remainingTime() < 59700; }));
    form->Button3->click();
    EXPECT_GT(form->hbTimer.remainingTime(), 59700);
}

TEST_F(MainFormStartUp, TheDeviceTrackGrowsAndRecordingWritesBothLogs) {
    start(Operator::LogInAndChoose);
    ASSERT_TRUE(form->hbTimer.isActive());
    form->Button1->click();
    form->ButtonStartRecord->click();
    ASSERT_TRUE(form->bEnableRecord);
    EXPECT_TRUE(waitUntil([&] { return form->gps_data_records >= 3 && !form->LabelZQ->text().isEmpty(); }, 15000));
    form->Button2->click();
    EXPECT_TRUE(relay.waitForLog(QStringLiteral(R"("context":"stopWork")")));

    EXPECT_TRUE(form->LabelGPS->text().startsWith(QStringLiteral("当前:117.")));
    EXPECT_NE(form->Edit2->text(), "0");
    EXPECT_TRUE(form->LabelZQ->text().endsWith(QStringLiteral(" m")));
    EXPECT_FALSE(form->liveTrack()->oldJd().isEmpty());

    const QString folder = test.folder.path() + QStringLiteral("/GPS_Data_LOG/") + form->strLogFileName();
    QFile positions(folder + QStringLiteral(".csv"));
    ASSERT_TRUE(positions.open(QIODevice::ReadOnly));
    const QStringList rows = codepage::fromAnsi(positions.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_GE(rows.size(), 3);
    EXPECT_TRUE(rows[0].startsWith(QStringLiteral("时间,纬度")));
    EXPECT_EQ(rows[1].split(u',').size(), 11);
    QFile echoes(folder + QStringLiteral("_SF0050.csv"));
    ASSERT_TRUE(echoes.open(QIODevice::ReadOnly));
    EXPECT_GE(codepage::fromAnsi(echoes.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts).size(), 2);
    // No page call failed on the way.
    EXPECT_TRUE(test.dialogs.errors().isEmpty()) << test.dialogs.errors().join(u'|').toStdString();
}

TEST_F(MainFormStartUp, MessagesFromTheRelayAreDispatched) {
    start(Operator::LogInAndChoose);
    ASSERT_TRUE(form->hbTimer.isActive());
    auto say = [&](const QString& text) {
        relay.command(QStringLiteral("say ") + text);
        return relay.waitForLog(QStringLiteral("done say ") + text);
    };
    ASSERT_TRUE(say(QStringLiteral(R"({"action":"trans","ext":"power","context":"3.95@27"})")));
    EXPECT_TRUE(waitUntil([&] { return form->Label1->text() == QStringLiteral("电量:3.95V,信号:27"); }));
    ASSERT_TRUE(say(QStringLiteral(R"({"action":"trans","ext":"power","context":"3.95"})")));
    ASSERT_TRUE(say(QStringLiteral(R"({"action":"trans","ext":"power","context":"@27"})")));
    EXPECT_TRUE(waitUntil([&] { return form->Label1->text() == QStringLiteral("电量:V,信号:27"); }));
    EXPECT_EQ(form->strContext, "@27");

    ASSERT_TRUE(say(QStringLiteral(R"({"action":"trans","ext":"gps"})")));
    ASSERT_TRUE(say(QStringLiteral(R"({"action":"trans","ext":"tide","context":"t1"})")));
    ASSERT_TRUE(say(QStringLiteral(R"({"action":"transReply"})")));
    ASSERT_TRUE(say(QStringLiteral(R"({"action":"transReplay"})")));
    EXPECT_TRUE(waitUntil([&] { return test.dialogs.messages().size() == 2; }));
    EXPECT_EQ(test.dialogs.messages(),
              (QStringList{QStringLiteral("错误的数据 : Value 'context' not found"), QStringLiteral("transReply")}));
    EXPECT_EQ(form->strContext, "t1");

    // Two messages in one write and one split across writes are both handled.
    relay.command(QStringLiteral("coalesce on"));
    ASSERT_TRUE(say(QStringLiteral(R"({"action":"info","context":"one"})")));
    ASSERT_TRUE(say(QStringLiteral(R"({"action":"info","context":"two"})")));
    relay.command(QStringLiteral("coalesce off"));
    relay.command(QStringLiteral("split on"));
    ASSERT_TRUE(say(QStringLiteral(R"({"action":"info","context":"three"})")));
    EXPECT_TRUE(waitUntil([&] { return form->Memo1->toPlainText().endsWith(QStringLiteral(" three")); }));
    const QStringList memo = form->Memo1->toPlainText().split(u'\n');
    ASSERT_GE(memo.size(), 4);
    EXPECT_TRUE(memo[memo.size() - 3].endsWith(QStringLiteral(" one")));
    EXPECT_TRUE(memo[memo.size() - 2].endsWith(QStringLiteral(" two")));
}

TEST_F(MainFormStartUp, AMapPageThatDiesIsReloadedWithTheWholeTrack) {
    start(Operator::LogInAndChoose);
    ASSERT_TRUE(form->hbTimer.isActive());
    relay.command(QStringLiteral("device rate 10"));
    form->Button1->click();
    QWebEnginePage& page = *form->mapHost()->WebBrowser1()->page();
    ASSERT_TRUE(waitUntil([&] { return form->track().size() >= 5; }, 15000));
    ASSERT_TRUE(waitUntil([&] { return trackSnapshot(page)["segments"].toInt() >= 3; }, 15000));

    const qint64 renderer = page.renderProcessPid();
    ASSERT_GT(renderer, 0);
    ::kill(static_cast<pid_t>(renderer), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return form->Memo1->toPlainText().contains(QStringLiteral("正在重新载入地图")); }, 15000));
    form->Button2->click();
    const size_t points = form->track().size();
    // Everything the window recorded is on the reloaded page, whatever was lost with the old one.
    ASSERT_TRUE(waitUntil(
        [&] {
            const QJsonObject drawn = trackSnapshot(page);
            return drawn["startPoints"].toArray().size() == 1 && drawn["segments"].toInt() >= int(points) - 1;
        },
        30000));
    const QJsonObject drawn = trackSnapshot(page);
    const QJsonArray start = drawn["startPoints"].toArray()[0].toArray();
    EXPECT_DOUBLE_EQ(start[0].toDouble(), form->track().front().longitudeText.toDouble());
    EXPECT_DOUBLE_EQ(start[1].toDouble(), form->track().front().latitudeText.toDouble());
    EXPECT_LE(test.dialogs.errors().size(), 1) << test.dialogs.errors().join(u'|').toStdString();
}

}  // namespace

namespace {

TEST_F(MainFormStartUp, TheStatusBarFollowsTheLinkAndTheLampTurnsAmberAndBack) {
    start(Operator::LogInAndChoose);
    ASSERT_TRUE(form->hbTimer.isActive());
    EXPECT_TRUE(waitUntil([&] { return form->StatusLink->text() == QStringLiteral("服务器：已连接"); }));
    EXPECT_EQ(form->StatusDevice->text(), QStringLiteral("设备：演示设备（ID NV-0001）"));
    EXPECT_EQ(form->StatusRecord->text(), QStringLiteral("记录：关"));

    form->Button1->click();
    form->ButtonStartRecord->click();
    EXPECT_TRUE(waitUntil([&] { return form->StatusRecord->text().startsWith(QStringLiteral("记录：开 ")); }));
    EXPECT_TRUE(form->StatusRecord->text().endsWith(form->strLogFileName() + QStringLiteral(".csv")));
    EXPECT_EQ(form->Shape1->brushColor(), QColor(0, 128, 0));

    relay.command(QStringLiteral("refuse 1500"));
    EXPECT_TRUE(waitUntil([&] { return form->Shape1->brushColor() == QColor(255, 176, 0); }));
    EXPECT_EQ(form->StatusLink->text(), QStringLiteral("服务器：自 12:35:20 起断开，正在重新连接"));
    EXPECT_EQ(form->StatusWarning->text(), QStringLiteral("注意：与服务器的连接已断开"));

    EXPECT_TRUE(waitUntil([&] { return form->Shape1->brushColor() == QColor(0, 128, 0); }, 8000));
    EXPECT_EQ(form->StatusLink->text(), QStringLiteral("服务器：已连接"));
    EXPECT_TRUE(form->StatusWarning->text().isEmpty());

    form->Button2->click();
    EXPECT_EQ(form->Shape1->brushColor(), QColor(255, 0, 0));
    // Connected once the kernel accepts; there is a session to drop once the relay took it.
    ASSERT_TRUE(relay.waitForLog(QStringLiteral("open #2")));
    relay.command(QStringLiteral("drop"));
    EXPECT_TRUE(waitUntil([&] { return form->StatusLink->text().contains(QStringLiteral("断开")); }));
    EXPECT_EQ(form->Shape1->brushColor(), QColor(255, 0, 0));  // stopped: the lamp stays red
}

}  // namespace

namespace {

TEST_F(MainFormStartUp, NoFixIsExplainedAndTheLampWarnsAfterThreePeriods) {
    start(Operator::LogInAndChoose);
    ASSERT_TRUE(form->hbTimer.isActive());
    form->ComboBox1->setEditText(QStringLiteral("1"));
    form->Button1->click();
    ASSERT_TRUE(waitUntil([&] { return form->StatusFix->text() == QStringLiteral("定位：0 秒前"); }, 8000));
    test.clock.moment = test.clock.moment.addSecs(2);
    EXPECT_TRUE(waitUntil([&] { return form->StatusFix->text() == QStringLiteral("定位：2 秒前"); }));
    EXPECT_EQ(form->Shape1->brushColor(), QColor(0, 128, 0));

    relay.command(QStringLiteral("device nofix on"));
    EXPECT_TRUE(waitUntil([&] { return form->StatusFix->text().startsWith(QStringLiteral("无定位")); }, 8000));
    EXPECT_EQ(form->StatusFix->text(), QStringLiteral("无定位（状态 0：未定位，卫星信号无效）"));
    // No fix: amber, and the lamp says so; after three periods of one second the bar says why.
    EXPECT_TRUE(waitUntil([&] { return form->Shape1->brushColor() == QColor(255, 176, 0); }));
    EXPECT_EQ(form->LabelLamp->text(), QStringLiteral("无定位"));
    test.clock.moment = test.clock.moment.addSecs(2);
    EXPECT_TRUE(waitUntil([&] { return form->StatusWarning->text() == QStringLiteral("注意：已超过 3 秒未收到定位"); }));
    EXPECT_EQ(form->Shape1->brushColor(), QColor(255, 176, 0));

    relay.command(QStringLiteral("device nofix off"));
    EXPECT_TRUE(waitUntil([&] { return form->Shape1->brushColor() == QColor(0, 128, 0); }, 8000));
    EXPECT_EQ(form->StatusFix->text(), QStringLiteral("定位：0 秒前"));
    EXPECT_TRUE(form->StatusWarning->text().isEmpty());
    form->Button2->click();
}

}  // namespace
