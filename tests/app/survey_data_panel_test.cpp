#include "app/survey_data_panel.h"

#include <QAction>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include "map/web_map_page.h"
#include "map_test_support.h"
#include "record/log_summary.h"
#include "record/measurement_log.h"
#include "record_test_files.h"
#include "support/test_support.h"

using namespace norvik;
using namespace norvik::testing;

namespace {

const QDateTime kFixTime(QDate(2024, 5, 1), QTime(20, 0, 3));

class SurveyDataPanelTest : public ::testing::Test {
protected:
    SurveyDataPanelTest()
        : panel(test.services, page, [this](const QString& station, const QString& note) {
              if (!hasFix) return std::optional<Mark>();
              return markOfFix(deviceFix(kFixTime, "36.665327", "N", "117.396230", "E"), "1.23 m", "0.500", station, note);
          },
          [this] { return current; }) {
        page.synchronous = true;
    }

    std::vector<Mark> savedMarks() const { return readMarks(marksFilePath(test.services)).marks; }

    TestServices test;
    RecordingMapPage page;
    bool hasFix = true;
    SurveyDataPanel::CurrentTrack current;
    SurveyDataPanel panel;
};

TEST_F(SurveyDataPanelTest, AMarkIsSavedThenListedAndDrawn) {
    panel.EditStation->setText("S-01");
    panel.EditNote->setText("桥下");
    panel.ButtonMark->click();
    panel.ButtonMark->click();

    const Mark expected{QDateTime(kFixTime.date(), kFixTime.time(), Qt::UTC), 36.665327, 117.39623, 1.23, 0.5,
                        "S-01", "桥下"};
    Mark second = expected;
    second.note.clear();  // the note is for one mark; the station steps on to the next
    second.station = "S-02";
    ASSERT_EQ(savedMarks(), std::vector<Mark>({expected, second}));
    EXPECT_EQ(panel.marks(), savedMarks());
    ASSERT_EQ(panel.ListMarks->count(), 2);
    EXPECT_EQ(panel.ListMarks->item(0)->text(), markLine(expected, 1, test.services));
    EXPECT_EQ(panel.ListMarks->item(1)->text(), markLine(second, 2, test.services));
    EXPECT_EQ(page.calls, QStringList({"add_mark(117.396230,36.665327,S-01)", "add_mark(117.396230,36.665327,S-02)"}));
    EXPECT_EQ(panel.EditStation->text(), "S-03");
    EXPECT_TRUE(panel.EditNote->text().isEmpty());
    EXPECT_TRUE(test.dialogs.entries.empty());

    panel.EditStation->clear();
    panel.ButtonMark->click();
    EXPECT_EQ(page.calls.last(), "add_mark(117.396230,36.665327,3)");  // numbered when it has no station

    // A reloaded page gets every mark back.
    page.calls.clear();
    panel.redrawMarks();
    EXPECT_EQ(page.calls, QStringList({"clear_marks()", "add_mark(117.396230,36.665327,S-01)",
                                       "add_mark(117.396230,36.665327,S-02)", "add_mark(117.396230,36.665327,3)"}));
}

TEST_F(SurveyDataPanelTest, WithoutAFixNothingIsMarked) {
    hasFix = false;
    panel.ButtonMark->click();
    EXPECT_EQ(test.dialogs.messages(), QStringList({"还没有定位数据，无法添加标记"}));
    EXPECT_FALSE(QFile::exists(marksFilePath(test.services)));
    EXPECT_EQ(panel.ListMarks->count(), 0);
    EXPECT_TRUE(page.calls.isEmpty());
}

TEST_F(SurveyDataPanelTest, AMarkThatCannotBeSavedIsNeitherListedNorDrawn) {
    // A file where the folder of the logs should be.
    ASSERT_TRUE(writeBytes(test.services.appDir + "/GPS_Data_LOG", "x"));
    panel.ButtonMark->click();
    ASSERT_EQ(test.dialogs.messages().size(), 1);
    EXPECT_TRUE(test.dialogs.messages().first().startsWith("标记保存失败："));
    EXPECT_EQ(panel.ListMarks->count(), 0);
    EXPECT_TRUE(panel.marks().empty());
    EXPECT_TRUE(page.calls.isEmpty());
}

TEST_F(SurveyDataPanelTest, CtrlMAddsAMarkFromAnywhereInTheWindow) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* otherEdit = new QLineEdit;
    layout->addWidget(otherEdit);
    layout->addWidget(&panel);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    otherEdit->setFocus();
    QTest::keyClick(window.windowHandle(), Qt::Key_M, Qt::ControlModifier);  // as the window system delivers it
    // A shortcut presses the button visibly, which clicks a moment later.
    EXPECT_TRUE(waitUntil([this] { return panel.ListMarks->count() == 1; }));
    EXPECT_EQ(savedMarks().size(), 1u);
    layout->removeWidget(&panel);
    panel.setParent(nullptr);
}

class SurveyDataExportTest : public SurveyDataPanelTest {
protected:
    void SetUp() override {
        MeasurementLog log(test.services);
        log.setStrLogFileName("20240501_12352000");
        ASSERT_TRUE(log.log_to_file(kFixTime, "117.396230", "36.665327", "E", "N", 0, 0, true, "", "0", "").ok);
        ASSERT_TRUE(
            log.log_to_file(kFixTime.addSecs(1), "117.396265", "36.665340", "E", "N", 3.46, 1, true, "1.23 m", "3.460", "")
                .ok);
        ASSERT_TRUE(appendLine(log.positionLogPath(), "2024/5/2 4:00:05,36.66").ok);
        logPath = log.positionLogPath();
        logBytes = readBytes(logPath);
    }

    QString exportThrough(const char* actionName, const QString& chosen) {
        test.dialogs.fileNames.push_back(chosen);
        panel.findChild<QAction*>(actionName)->trigger();
        waitUntil([this] { return !test.dialogs.messages().isEmpty(); }, 20000);
        return test.dialogs.messages().value(0);
    }

    QString logPath;
    QByteArray logBytes;
};

TEST_F(SurveyDataExportTest, TheChosenLogIsExportedBesideItAndLeftUntouched) {
    const struct {
        const char* action;
        ExportFormat format;
    } cases[] = {{"ActionExportGpx", ExportFormat::Gpx},
                 {"ActionExportKml", ExportFormat::Kml},
                 {"ActionExportGeoJson", ExportFormat::GeoJson}};
    for (const auto& c : cases) {
        test.dialogs.clear();
        const QString output = QFileInfo(logPath).path() + "/20240501_12352000" + exportFileSuffix(c.format);
        EXPECT_EQ(exportThrough(c.action, logPath),
                  "导出完成：" + output + "\n跳过了 1 行无法读取的数据\n第 4 行：有 2 个字段，应为 11 个");
        EXPECT_EQ(readBytes(output), exportLog(logPath, c.format, test.services.settings).document);
        EXPECT_TRUE(panel.ButtonExport->isEnabled());
    }
    EXPECT_EQ(readBytes(logPath), logBytes);
}

TEST_F(SurveyDataExportTest, TheCurrentTrackIsExportedWithoutAsking) {
    // While recording: its log, depths included.
    current.logPath = logPath;
    panel.findChild<QAction*>("ActionExportCurrentGeoJson")->trigger();
    ASSERT_TRUE(waitUntil([this] { return !test.dialogs.messages().isEmpty(); }, 20000));
    const QString output = QFileInfo(logPath).path() + "/20240501_12352000.geojson";
    EXPECT_TRUE(test.dialogs.messages().first().startsWith("导出完成：" + output + "\n"));
    EXPECT_EQ(readBytes(output), exportLog(logPath, ExportFormat::GeoJson, test.services.settings).document);
    EXPECT_TRUE(std::none_of(test.dialogs.entries.begin(), test.dialogs.entries.end(), [](const auto& entry) {
        return entry.kind == RecordingDialogs::Entry::OpenFile;
    }));

    // Not recording (or no row yet): the fixes the window holds, with the marks made among them.
    test.dialogs.clear();
    panel.ButtonMark->click();
    current.logPath = test.services.appDir + "/GPS_Data_LOG/20240501_99999999.csv";
    const QDateTime utc(kFixTime.date(), kFixTime.time(), Qt::UTC);
    current.fixes = {"20240501_12352000_track", {}, {}};
    for (const auto& [time, latitude, longitude] : {std::tuple{utc, 36.665327, 117.39623}, {utc.addSecs(1), -0.5, -1.0}}) {
        Fix fix;
        fix.utcTime = time;
        fix.positioned = true;
        fix.latitude = latitude;
        fix.longitude = longitude;
        current.fixes.track.append(fix);
    }
    panel.findChild<QAction*>("ActionExportCurrentGpx")->trigger();
    ASSERT_TRUE(waitUntil([this] { return !test.dialogs.messages().isEmpty(); }, 20000));
    const QString fixesOutput = test.services.appDir + "/GPS_Data_LOG/20240501_12352000_track.gpx";
    EXPECT_EQ(test.dialogs.messages(), QStringList({"导出完成：" + fixesOutput}));
    ExportedTrack expected = current.fixes;
    expected.marks = panel.marks();
    EXPECT_EQ(readBytes(fixesOutput), exportTrack(expected, ExportFormat::Gpx));

    test.dialogs.clear();
    current = {};
    panel.findChild<QAction*>("ActionExportCurrentGpx")->trigger();
    EXPECT_EQ(test.dialogs.messages(), QStringList({"当前没有航迹，请先开启定位"}));
}

TEST_F(SurveyDataExportTest, AnOpenedLogShowsItsSummary) {
    test.dialogs.fileNames.push_back(logPath);
    panel.ButtonSummary->click();
    ASSERT_TRUE(waitUntil([this] { return panel.MemoSummary->toPlainText().contains("数据行数"); }, 20000));
    EXPECT_EQ(panel.MemoSummary->toPlainText(),
              "20240501_12352000.csv\n" +
                  summaryText(summarizeLog(readPositionLog(logPath, test.services.settings)), test.services));
    EXPECT_TRUE(panel.MemoSummary->toPlainText().contains("  第 4 行：有 2 个字段，应为 11 个"));

    panel.showLogSummary(test.folder.filePath("missing.csv"));
    ASSERT_TRUE(waitUntil([this] { return panel.MemoSummary->toPlainText().contains("无法读取"); }, 20000));
    EXPECT_EQ(panel.MemoSummary->toPlainText(), "missing.csv\n无法读取：" + systemReason(ENOENT));
}

TEST_F(SurveyDataExportTest, AFileThatIsNoLogIsReportedAndNothingWritten) {
    const QString echoLog = test.folder.filePath("echo.csv");
    ASSERT_TRUE(writeBytes(echoLog, codepage::toAnsi(kEchoLogHeader + "\r\n")));
    EXPECT_EQ(exportThrough("ActionExportKml", echoLog),
              "无法读取 " + echoLog + "：第 1 行不是位置记录的表头，不是位置记录文件（表头应为：" + kPositionLogHeader + "）");
    EXPECT_FALSE(QFile::exists(test.folder.filePath("echo.kml")));
}

TEST_F(SurveyDataExportTest, CancellingTheFileDialogDoesNothing) {
    panel.findChild<QAction*>("ActionExportGpx")->trigger();  // the dialog queue is empty: cancelled
    QTest::qWait(50);
    EXPECT_TRUE(test.dialogs.messages().isEmpty());
    EXPECT_EQ(QDir(QFileInfo(logPath).path()).entryList(QDir::Files), QStringList({"20240501_12352000.csv"}));
}

// The mark as the real page draws it.
TEST(SurveyDataPanelOnThePage, AMarkIsDrawnWithItsLabelAsText) {
    TestServices test;
    QWebEngineView view;
    view.resize(800, 600);
    view.show();
    WebMapPage page(view.page());
    ASSERT_TRUE(loadAndWait(*view.page(), QUrl::fromLocalFile(executableDir() + "/bmap.html")));
    ASSERT_TRUE(callAndWait(page, "set_start_point", {"117.396230", "36.665327"}).ok);

    SurveyDataPanel panel(
        test.services, page,
        [](const QString& station, const QString& note) {
            return markOfFix(deviceFix(kFixTime, "36.665340", "N", "117.396265", "E"), "", "", station, note);
        },
        [] { return SurveyDataPanel::CurrentTrack(); });
    panel.EditStation->setText("<b>S-01</b>");
    panel.ButtonMark->click();
    ASSERT_TRUE(waitUntil([&] { return evaluate(*view.page(), "window.norvikMarks.snapshot().length").toInt() == 1; }));
    const QJsonArray marks =
        QJsonDocument::fromJson(evaluate(*view.page(), "JSON.stringify(window.norvikMarks.snapshot())").toByteArray())
            .array();
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(marks[0]["position"].toArray(), QJsonArray({117.396265, 36.66534}));
    EXPECT_EQ(marks[0]["label"].toString(), "<b>S-01</b>");

    // Clearing the track leaves the marks.
    ASSERT_TRUE(callAndWait(page, "remove_overlay", {PageArgument::omitted()}).ok);
    EXPECT_EQ(evaluate(*view.page(), "window.norvikMarks.snapshot().length").toInt(), 1);
    EXPECT_TRUE(test.dialogs.entries.empty());
}

}  // namespace
