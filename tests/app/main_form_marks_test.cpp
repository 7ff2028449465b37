// Marks and exports as the operator meets them in the main window, fed with
// messages as the link hands them over.
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/main_form.h"
#include "record/record_writer.h"
#include "app/survey_data_panel.h"
#include "map/map_host.h"
#include "map/section_map_view.h"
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

// The station steps on as the operator numbers them; a mark is edited and
// deleted from the list (menu and Delete key) and from the map, asking
// before a deletion; the file is written anew whole and read back after a
// restart.
TEST_F(MainFormMarks, StationsStepOnAndMarksAreEditedDeletedAndKeptAcrossARestart) {
    startPositioning();
    receive("gps", kFix);
    const struct {
        QString typed;
        QString next;
    } stations[] = {{"S1", "S2"}, {"1", "2"}, {"S09", "S10"}, {"A-099", "A-100"}, {"9", "10"}, {"左岸", "左岸"}, {"", ""}};
    for (const auto& station : stations) {
        panel->EditStation->setText(station.typed);
        panel->ButtonMark->click();
        EXPECT_EQ(panel->EditStation->text(), station.next) << station.typed.toStdString();
    }
    ASSERT_EQ(panel->ListMarks->count(), 7);
    const QString path = marksFilePath(test.services);

    // 编辑… from the list's menu.
    const auto menuFor = [&](int row) -> QMenu* {
        const QRect item = panel->ListMarks->visualItemRect(panel->ListMarks->item(row));
        emit panel->ListMarks->customContextMenuRequested(item.center());
        return panel->findChild<QMenu*>("MenuMark");
    };
    QMenu* menu = menuFor(0);
    ASSERT_NE(menu, nullptr);
    menu->findChild<QAction*>("ActionEditMark")->trigger();
    menu->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* editor = panel->findChild<QDialog*>("MarkEditForm");
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->findChild<QLineEdit*>("EditMarkStation")->text(), "S1");
    editor->findChild<QLineEdit*>("EditMarkStation")->setText("S-01");
    editor->findChild<QLineEdit*>("EditMarkNote")->setText("右岸水边");
    editor->findChild<QPushButton*>("ButtonMarkOk")->click();
    MarksContents saved = readMarks(path);
    ASSERT_EQ(saved.marks.size(), 7u);
    EXPECT_EQ(saved.marks[0].station, "S-01");
    EXPECT_EQ(saved.marks[0].note, "右岸水边");
    EXPECT_TRUE(panel->ListMarks->item(0)->text().contains("S-01"));
    EXPECT_TRUE(panel->ListMarks->item(0)->text().endsWith("右岸水边"));
    EXPECT_EQ(page.calls.filter("clear_marks()").size(), 1);
    EXPECT_EQ(page.calls.last(), "add_mark(117.396230,36.665327,7)") << "the marks drawn anew, numbered as listed";

    // The Delete key asks first; no is no.
    panel->ListMarks->setCurrentRow(1);
    test.dialogs.answers.push_back(false);
    QTest::keyClick(panel->ListMarks, Qt::Key_Delete);
    ASSERT_EQ(test.dialogs.questions().size(), 1);
    EXPECT_TRUE(test.dialogs.questions().last().contains("2. 1 ")) << test.dialogs.questions().last().toStdString();
    EXPECT_EQ(readMarks(path).marks.size(), 7u);
    QTest::keyClick(panel->ListMarks, Qt::Key_Delete);
    saved = readMarks(path);
    ASSERT_EQ(saved.marks.size(), 6u);
    EXPECT_EQ(saved.marks[1].station, "S09");

    // A click on a mark on the map opens the same menu for it.
    form->mapHost()->markClicks().clicked(4);
    EXPECT_EQ(panel->ListMarks->currentRow(), 4);
    menu = panel->findChild<QMenu*>("MenuMark");
    ASSERT_NE(menu, nullptr);
    menu->findChild<QAction*>("ActionDeleteMark")->trigger();
    menu->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    saved = readMarks(path);
    ASSERT_EQ(saved.marks.size(), 5u);
    EXPECT_TRUE(saved.skipped.empty());
    QStringList left;
    for (const Mark& mark : saved.marks) left << mark.station;
    EXPECT_EQ(left, QStringList({"S-01", "S09", "A-099", "9", ""}));
    // Written whole in place: nothing else left beside it.
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files), QStringList({kMarksFileName}));

    // After a restart the marks of the folder are listed and drawn again.
    form->Button2->click();
    QStringList listed;
    for (int row = 0; row < panel->ListMarks->count(); ++row) listed << panel->ListMarks->item(row)->text();
    form.reset();
    page.calls.clear();
    form = std::make_unique<TMainForm>(test.services, nullptr, &page);
    panel = form->surveyDataPanel();
    ASSERT_TRUE(waitUntil([&] { return panel->ListMarks->count() == 5; }));
    for (int row = 0; row < 5; ++row) EXPECT_EQ(panel->ListMarks->item(row)->text(), listed[row]);
    EXPECT_EQ(page.calls.filter("add_mark(").size(), 5);
    EXPECT_EQ(panel->marks(), saved.marks);
}

// A marks file with a row the program cannot read is never written anew:
// the row would be lost.
TEST_F(MainFormMarks, AFileWithAnUnreadableRowIsNotRewritten) {
    const QString path = marksFilePath(test.services);
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray bytes = "\xEF\xBB\xBF" + kMarksHeader.toUtf8() +
                             "\r\n2024-05-01 12:35:19,36.665327,117.396230,,,S1,\r\nthis row is damaged\r\n";
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    form.reset();
    form = std::make_unique<TMainForm>(test.services, nullptr, &page);
    panel = form->surveyDataPanel();
    ASSERT_TRUE(waitUntil([&] { return panel->ListMarks->count() == 1; }));
    EXPECT_FALSE(panel->editMark(0, "S9", "x"));
    ASSERT_EQ(test.dialogs.messages().size(), 1);
    EXPECT_TRUE(test.dialogs.messages().first().contains("第 3 行无法读取")) << test.dialogs.messages().first().toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
}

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
    // The track since 开启定位, named by its first fix (12:35:19 UTC, 20:35:19 as the logs show it).
    const QString output = test.services.appDir + "/GPS_Data_LOG/20240501_20351900_track.kml";
    const QByteArray fixes = exportCurrentKml(output);
    // The two fixes lie on both sides of the antimeridian's shorter way: the line is cut there.
    EXPECT_TRUE(fixes.contains("117.396230,36.665327 180.000000,") && fixes.contains(" -117.399433,-36.665308"))
        << fixes.toStdString();

    // Recording since a later moment: still the whole track since 开启定位, under the same name.
    test.clock.moment = test.clock.moment.addSecs(15);
    form->ButtonStartRecord->click();
    receive("gps", QString(kFix).replace("123519", "123539"));
    receive("gps", QString(kFixLater).replace("123529", "123549"));
    const QByteArray whole = exportCurrentKml(output);
    EXPECT_EQ(whole.count("117.396230,36.665327"), 2) << whole.toStdString();
    EXPECT_EQ(whole.count("-117.399433,-36.665308"), 2) << whole.toStdString();
    EXPECT_FALSE(QFile::exists(test.services.appDir + "/GPS_Data_LOG/" + form->strLogFileName() + ".kml"));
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
