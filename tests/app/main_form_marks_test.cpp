// Marks and exports as the operator meets them in the main window, fed with
// messages as the link hands them over.
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/main_form.h"
#include "record/record_writer.h"
#include "app/survey_data_panel.h"
#include "measure/number_text.h"
#include "net/codepage.h"
#include "record/marks.h"
#include "session.h"

using namespace norvik;
using namespace norvik::testing;

namespace {

const QString kFix = QStringLiteral("123519.00,3639.91962,N,11723.7738,E,1,08,0.9,545.4");
const QString kFixLater = QStringLiteral("123529.00,3639.91848,S,11723.96598,W,1,09,0.9,545.4");
const QString kEcho = QStringLiteral("00012C0000007B00004E20");  // strongest target 1.23 m

class MainFormMarks : public ::testing::Test {
protected:
    void SetUp() override {
        resetGlobals();
        page.synchronous = true;
        test.clock.moment = QDateTime(QDate(2024, 5, 1), QTime(12, 35, 20));
        form = std::make_unique<TMainForm>(test.services, nullptr, &page);
        form->startWorking();
        panel = form->surveyDataPanel();
        ASSERT_NE(panel, nullptr);
    }
    void TearDown() override { resetGlobals(); }

    void receive(const QString& ext, const QString& context) {
        const QString text = QStringLiteral(R"({"action":"trans","ext":"%1","context":"%2"})").arg(ext, context);
        form->OnRecvdBuffer3(Delivery{text.toUtf8(), false});
    }
    void startPositioning() {
        form->ComboBox1->setEditText(QStringLiteral("1"));
        form->Button1->click();
        ASSERT_TRUE(form->start_gps_function);
    }
    QByteArray captureFile() const {
        QFile file(test.folder.path() + QStringLiteral("/CaptureGPS.txt"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    TestServices test;
    RecordingMapPage page;
    std::unique_ptr<TMainForm> form;
    SurveyDataPanel* panel = nullptr;
};

TEST_F(MainFormMarks, BeforeTheFirstFixThereIsNothingToMark) {
    panel->ButtonMark->click();
    EXPECT_EQ(test.dialogs.messages(), QStringList({"还没有定位数据，无法添加标记"}));
    startPositioning();
    receive("water", kEcho);
    panel->ButtonMark->click();
    EXPECT_EQ(test.dialogs.messages().last(), "还没有定位数据，无法添加标记");
    EXPECT_FALSE(QFile::exists(marksFilePath(test.services)));
}

TEST_F(MainFormMarks, AMarkHoldsTheLatestFixAndTheCaptureStaysAsItWas) {
    startPositioning();
    receive("gps", kFix);
    receive("water", kEcho);
    receive("gps", kFixLater);
    panel->EditStation->setText("S-07");
    panel->EditNote->setText("左岸");
    panel->ButtonMark->click();
    ASSERT_TRUE(test.dialogs.entries.empty()) << test.dialogs.messages().join('|').toStdString();

    const MarksContents saved = readMarks(marksFilePath(test.services));
    ASSERT_EQ(saved.marks.size(), 1u);
    const Mark& mark = saved.marks[0];
    EXPECT_EQ(mark.utcTime, QDateTime(QDate(2024, 5, 1), QTime(12, 35, 29), Qt::UTC));
    EXPECT_DOUBLE_EQ(mark.latitude, -36.665308);
    EXPECT_DOUBLE_EQ(mark.longitude, -117.399433);
    EXPECT_EQ(mark.depth, 1.23);
    EXPECT_EQ(mark.speed, decimalNumber(form->Edit3->text()));
    EXPECT_EQ(mark.station, "S-07");
    EXPECT_EQ(mark.note, "左岸");
    ASSERT_EQ(panel->ListMarks->count(), 1);
    EXPECT_EQ(page.calls.last(), "add_mark(117.399433,36.665308,S-07)");

    // 手动保存 still writes the capture line of the latest fix, and nothing else.
    const QString captureLine = form->strContext;
    EXPECT_TRUE(captureLine.endsWith(": W, 117.399433, S, 36.665308, 1.23 m"));
    form->Button12->click();
    form->recordWriter().flush();
    QCoreApplication::processEvents();
    EXPECT_EQ(test.dialogs.messages(), QStringList({"保存成功,内容是：" + captureLine}));
    EXPECT_EQ(captureFile(), codepage::toAnsi(captureLine + "\r\n"));
}

TEST_F(MainFormMarks, TheCurrentTrackExportsFromTheWindow) {
    const auto exportCurrentKml = [this](const QString& output) {
        test.dialogs.clear();
        panel->findChild<QAction*>("ActionExportCurrentKml")->trigger();
        EXPECT_TRUE(waitUntil([this] { return !test.dialogs.messages().isEmpty(); }, 20000));
        EXPECT_EQ(test.dialogs.messages(), QStringList({"导出完成：" + output}));
        QFile file(output);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    startPositioning();
    receive("gps", kFix);
    receive("gps", kFixLater);
    // Not recording: the window's own fixes.
    const QByteArray fixes = exportCurrentKml(test.services.appDir + "/GPS_Data_LOG/" + form->strLogFileName() + "_track.kml");
    // The two fixes lie on both sides of the antimeridian's shorter way: the line is cut there.
    EXPECT_TRUE(fixes.contains("117.396230,36.665327 180.000000,") && fixes.contains(" -117.399433,-36.665308"))
        << fixes.toStdString();

    // Recording: its log.
    form->ButtonStartRecord->click();
    receive("gps", QString(kFix).replace("123519", "123539"));
    receive("gps", QString(kFixLater).replace("123529", "123549"));
    const QByteArray logged = exportCurrentKml(test.services.appDir + "/GPS_Data_LOG/" + form->strLogFileName() + ".kml");
    EXPECT_TRUE(logged.contains("117.396230,36.665327 180.000000,") && logged.contains(" -117.399433,-36.665308"))
        << logged.toStdString();
}

TEST_F(MainFormMarks, AReplayedLogShowsItsSummary) {
    startPositioning();
    form->ButtonStartRecord->click();
    receive("gps", kFix);
    receive("water", kEcho);
    receive("gps", kFixLater);
    form->Button2->click();
    form->recordWriter().flush();
    const QString logPath = form->measurementLog().positionLogPath();

    test.dialogs.fileNames.push_back(logPath);
    form->Button11->click();
    ASSERT_TRUE(waitUntil([this] { return panel->MemoSummary->toPlainText().contains("数据行数"); }, 20000));
    const QStringList lines = panel->MemoSummary->toPlainText().split(u'\n');
    EXPECT_EQ(lines.first(), QFileInfo(logPath).fileName());
    EXPECT_TRUE(lines.contains("时长：10 秒"));
    EXPECT_TRUE(lines.contains("水深范围：1.23 – 1.23 米"));
    EXPECT_TRUE(lines.contains("数据行数：2（读取 2 行，跳过 0 行）"));

    // A cancelled file dialog starts no replay and leaves the summary alone.
    panel->MemoSummary->clear();
    form->Button11->click();
    QTest::qWait(50);
    EXPECT_TRUE(panel->MemoSummary->toPlainText().isEmpty());
}

}  // namespace
