// The 测流 window as an operator uses it: typed section, logs recorded from
// the simulated river, figures shown at once, saved and reopened, the report
// and the table exported and read back by programs that did not write them.
#include <QAreaSeries>
#include <QLineSeries>
#include <QChartView>
#include <QCheckBox>
#include <QXYSeries>
#include <QComboBox>
#include <QDockWidget>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>

#include "tools/river_recording.h"
#include "app/main_form.h"
#include "app/survey_data_panel.h"
#include "map/map_host.h"
#include "map/section_map_view.h"
#include "session.h"
#include "support/test_support.h"
#include "app/survey/discharge_form.h"
#include "survey/measurement_file.h"
#include "survey/position_track.h"

namespace norvik {
namespace {

using testing::RiverLogs;
using testing::TestServices;

// The recorded river logs are made once and shared by all tests of this fixture, so a test may
// read them but must not change them. Each test gets its own fixture object and so its own
// TestServices; whatever a test writes goes to test.folder.
class DischargeFormTest : public ::testing::Test {
protected:
    // The folder is checked before logs is created, so after a failed start logs may still be null
    // when TearDownTestSuite() deletes it, which does nothing.
    static void SetUpTestSuite() {
        folder = new QTemporaryDir;
        ASSERT_TRUE(folder->isValid());
        logs = new RiverLogs;
        ASSERT_TRUE(testing::recordRiverMeasurement(folder->path(), *logs));
    }
    // Deleting the QTemporaryDir removes the recorded files from disk as well, so no path in logs
    // may be used after this.
    static void TearDownTestSuite() {
        delete logs;
        delete folder;
    }

    // Finds a widget by its object name and type; both must match. It uses EXPECT rather than
    // ASSERT because ASSERT can only stand in a function returning void, and the streamed name
    // tells which lookup failed.
    template <typename T>
    T* child(TDischargeForm& form, const char* name) {
        T* found = form.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString text(TDischargeForm& form, const char* label) { return child<QLabel>(form, label)->text(); }
    // Types a value and waits for its figures: the river's ten floats hold
    // enough fixes that a new section's passages are found off the window's thread.
    void type(TDischargeForm& form, const char* edit, const QString& value) {
        // setText() emits textChanged but neither textEdited nor editingFinished, so the tests
        // rely on the form reacting to the plain change of text.
        child<QLineEdit>(form, edit)->setText(value);
        settle(form);
    }
    // A timeout after 20 seconds fails the test, but ASSERT returns only from this helper; the
    // calling test goes on with its next line.
    static void settle(TDischargeForm& form) {
        ASSERT_TRUE(testing::waitUntil([&] { return !form.findingPassages(); }, 20000));
    }

    // Types the river's section and reads its logs, as the operator would.
    void fill(TDischargeForm& form) {
        // The middle line comes as one text of four numbers in the order lat1, lon1, lat2, lon2,
        // the same order as the four fields below.
        const QStringList corners = logs->middle.split(',');
        type(form, "EditName", QStringLiteral("泺口 第 3 次"));
        type(form, "EditSite", QStringLiteral("泺口站"));
        type(form, "EditObserver", QStringLiteral("王工"));
        type(form, "EditWaterLevel", QStringLiteral("23.41"));
        type(form, "EditLat1", corners[0]);
        type(form, "EditLon1", corners[1]);
        type(form, "EditLat2", corners[2]);
        type(form, "EditLon2", corners[3]);
        type(form, "EditUpper", QStringLiteral("30"));
        type(form, "EditLower", QStringLiteral("30"));
        // The river's own ratio is typed in so that the computed discharge can be compared with
        // logs->trueDischarge.
        type(form, "EditCoefficient", QString::number(logs->meanToSurfaceRatio));
        form.loadSounding(logs->sounding);
        form.addFloats(logs->floats);
        // The logs need not be read by the time loadSounding() and addFloats() return, so both
        // results are awaited: all ten floats and at least one sounding fix. Waiting for the
        // floats alone could let a test start without its depths.
        ASSERT_TRUE(testing::waitUntil(
            [&] { return form.measurement().floats.size() == 10 && !form.measurement().sounding.fixes.empty(); },
            20000));
        // The section was typed before the logs came in, so the passages of the new floats may
        // still be in work here.
        settle(form);
    }

    static QTemporaryDir* folder;
    static RiverLogs* logs;
    TestServices test;
};

QTemporaryDir* DischargeFormTest::folder = nullptr;
RiverLogs* DischargeFormTest::logs = nullptr;

TEST_F(DischargeFormTest, ShowsTheRiversDischargeAndRecomputesOnEveryChange) {
    TDischargeForm form(test.services);
    form.show();
    // With nothing typed, the first thing asked for is the section line, since neither depths nor
    // floats can be placed without it.
    EXPECT_EQ(text(form, "LabelProblem"), QStringLiteral("请输入断面线"));
    fill(form);
    EXPECT_EQ(text(form, "LabelProblem"), QString());
    const double discharge = text(form, "LabelDischarge").toDouble();
    // The logs are measurements of a simulated river, not its exact shape, so the figure is held
    // to 3% of the true discharge rather than to equality.
    EXPECT_NEAR(discharge, logs->trueDischarge, 0.03 * logs->trueDischarge);
    EXPECT_EQ(text(form, "LabelValidFloats"), QStringLiteral("10"));
    EXPECT_EQ(child<QTableWidget>(form, "TableFloats")->rowCount(), 10);
    // Column 1 of the float table tells whether the run is valid; column 2 holds the times used
    // and column 8 the reason for a refusal.
    EXPECT_EQ(child<QTableWidget>(form, "TableFloats")->item(0, 1)->text(), QStringLiteral("是"));
    EXPECT_GT(child<QTableWidget>(form, "TableVerticals")->rowCount(), 30);
    // The figure carries its uncertainty; the rows of the sounding are accounted for.
    EXPECT_TRUE(text(form, "LabelUncertainty").startsWith(QStringLiteral("± "))) << text(form, "LabelUncertainty").toStdString();
    EXPECT_TRUE(text(form, "LabelUncertainty").endsWith(QStringLiteral("%（95%）")));
    EXPECT_TRUE(child<QLabel>(form, "LabelUncertainty")->toolTip().contains(QStringLiteral("浮标系数")));
    const SoundingRows& rows = form.result().crossSection.rows;
    EXPECT_TRUE(text(form, "LabelSoundingRows")
                    .startsWith(QStringLiteral("共 %1 行，用了 %2 行").arg(rows.total).arg(rows.used)))
        << text(form, "LabelSoundingRows").toStdString();
    // The total counts each fix of the sounding, used or dropped, so the label accounts for the
    // whole log.
    EXPECT_EQ(rows.total, static_cast<int>(form.measurement().sounding.fixes.size()));
    EXPECT_TRUE(text(form, "LabelSoundingRows").contains(QStringLiteral("带宽 15.0 米")));
    // Each run shows the part of its log it used, far shorter than the log with its walks.
    const QString used = child<QTableWidget>(form, "TableFloats")->item(0, 2)->text();
    // The two times are joined by an en dash, not a hyphen. The pattern is anchored at both ends,
    // so a date or an empty cell fails too.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d–\\d\\d:\\d\\d:\\d\\d$")).match(used).hasMatch())
        << used.toStdString();
    // The charts show the profile, the velocity curve with the edge strips, and the ten floats.
    QChart* profile = child<QChartView>(form, "ProfileView")->chart();
    ASSERT_EQ(profile->series().size(), 1);
    auto* water = qobject_cast<QAreaSeries*>(profile->series()[0]);
    ASSERT_NE(water, nullptr);
    // The area's lower series must carry one point for each point of the computed profile, so none
    // is thinned out or added in the drawing.
    EXPECT_EQ(water->lowerSeries()->count(), static_cast<int>(form.result().profile.size()));
    QChart* velocity = child<QChartView>(form, "VelocityView")->chart();
    // The order of the series matters, as they are fetched by index: 0 is the velocity curve, 1 an
    // edge strip drawn as a line of two points, and 3 the floats, one point each.
    ASSERT_EQ(velocity->series().size(), 4);
    auto* curve = qobject_cast<QXYSeries*>(velocity->series()[0]);
    EXPECT_EQ(curve->name(), QStringLiteral("水面流速曲线"));
    EXPECT_GT(curve->count(), 100);
    EXPECT_EQ(velocity->series()[1]->name(), QStringLiteral("岸边部分"));
    EXPECT_EQ(qobject_cast<QXYSeries*>(velocity->series()[1])->count(), 2);
    EXPECT_EQ(qobject_cast<QXYSeries*>(velocity->series()[3])->count(), 10);
    // Drawn between the outermost floats, through each float's place on the curve.
    const Discharge& drawn = *form.result().discharge;
    EXPECT_NEAR(curve->at(0).x(), drawn.curve.first(), 1e-9);
    EXPECT_NEAR(curve->at(curve->count() - 1).x(), drawn.curve.last(), 1e-9);

    type(form, "EditCoefficient", QStringLiteral("0.85"));
    // The discharge is proportional to the coefficient: dividing by the old one and multiplying by
    // 0.85 gives the new figure. A discharge of 100 at 0.80 would become 100 / 0.80 * 0.85 =
    // 106.25. The 0.002 leaves room for the rounding of the label.
    EXPECT_NEAR(text(form, "LabelDischarge").toDouble(), discharge / logs->meanToSurfaceRatio * 0.85, 0.002);

    // The upper line only 5 m away: the floats still cross it, but the
    // default band is 5 m now and the boat drifted 12 m while sounding. The
    // rows beyond are dropped, and the window says so; a band typed wide
    // enough takes them in again and the figures hold.
    type(form, "EditUpper", QStringLiteral("5"));
    EXPECT_EQ(form.result().crossSection.band, 5);
    EXPECT_EQ(text(form, "LabelValidFloats"), QStringLiteral("10"));
    // The codes are collected in the order of result().warnings, which is also the row order of
    // ListWarnings, so the index of a code in this list serves as the row to read.
    QStringList codes;
    for (const MeasurementWarning& warning : form.result().warnings) codes << warning.code;
    EXPECT_TRUE(codes.contains(QStringLiteral("rows_dropped"))) << codes.join(u' ').toStdString();
    EXPECT_TRUE(child<QListWidget>(form, "ListWarnings")->item(codes.indexOf(QStringLiteral("rows_dropped")))->text().contains(
        QStringLiteral("离中断面超过带宽 5.00 米")));
    type(form, "EditBand", QStringLiteral("15"));
    // The tolerance is far wider than the 0.002 above because the floats are now timed over 5 + 30
    // = 35 m instead of 60 m, which gives slightly different velocities even with the same depths.
    EXPECT_NEAR(text(form, "LabelDischarge").toDouble(), discharge / logs->meanToSurfaceRatio * 0.85, 0.05 * discharge);
    type(form, "EditBand", QString());
    // Lines 60 m away: no float was recorded that far, none is valid.
    type(form, "EditUpper", QStringLiteral("60"));
    EXPECT_EQ(text(form, "LabelDischarge"), QString());
    EXPECT_TRUE(text(form, "LabelProblem").startsWith(QStringLiteral("没有有效的浮标（浮标_2.csv：未穿过上断面；")))
        << text(form, "LabelProblem").toStdString();
    // The reason stands in the float's own row as well as in the problem line, so an operator can
    // see which run failed and why.
    EXPECT_EQ(child<QTableWidget>(form, "TableFloats")->item(0, 8)->text(), QStringLiteral("未穿过上断面"));
    // The second character is the letter O, not a zero. Text that is not a number has to be named
    // with its field instead of being read as 3 or as nothing.
    type(form, "EditUpper", QStringLiteral("3O"));
    EXPECT_EQ(text(form, "LabelProblem"), QStringLiteral("“上断面距离”不是数"));
    type(form, "EditUpper", QStringLiteral("30"));

    // A typed table replaces the sounding: a rectangle 40 m by 3 m.
    child<QPlainTextEdit>(form, "MemoTable")->setPlainText(QStringLiteral("0,3\n40\t3\n"));
    // The two rows typed above are separated by a comma in one and a tab in the other, and both
    // must be understood. The area is then 40 * 3 = 120 and the width 40 - 0 = 40, exact enough to
    // compare as text.
    child<QCheckBox>(form, "CheckUseTable")->setChecked(true);
    EXPECT_EQ(text(form, "LabelArea"), QStringLiteral("120.00"));
    EXPECT_EQ(text(form, "LabelWidth"), QStringLiteral("40.00"));
    // Unticking the box goes back to the sounding although the typed table is still in its field,
    // so the area is no longer that of the rectangle.
    child<QCheckBox>(form, "CheckUseTable")->setChecked(false);
    EXPECT_NE(text(form, "LabelArea"), QStringLiteral("120.00"));
}

// A long day's logs (each float log three times: 30 floats, 6,000 fixes):
// a section typed has its passages found off the window's thread; meanwhile
// the window answers and shows no figure of the section before; then the
// figures are those of the measurement computed whole.
TEST_F(DischargeFormTest, ALongDaysPassagesAreFoundOffTheWindowsThread) {
    TDischargeForm form(test.services);
    form.show();
    fill(form);
    // The same ten logs are added twice more. Floats from one path are not merged, so the count
    // rises from 10 to 30.
    form.addFloats(logs->floats + logs->floats);
    ASSERT_TRUE(testing::waitUntil([&] { return form.measurement().floats.size() == 30; }, 20000));
    ASSERT_TRUE(testing::waitUntil([&] { return form.result().discharge.has_value(); }, 20000));
    const QString before = text(form, "LabelDischarge");

    // Set directly and not through type(), which would wait for the passages and so skip the state
    // that the next three checks are about.
    child<QLineEdit>(form, "EditUpper")->setText(QStringLiteral("25"));
    EXPECT_EQ(text(form, "LabelProblem"), QStringLiteral("正在计算浮标过断面的时刻……"));
    // The old result is dropped as soon as the section changes, so no one can read a discharge
    // that belongs to the 30 m line while 25 m stands in the field.
    EXPECT_FALSE(form.result().discharge.has_value());
    EXPECT_NE(text(form, "LabelDischarge"), before);
    // Typed on while the work runs: only the last section's figures are shown.
    child<QLineEdit>(form, "EditUpper")->setText(QStringLiteral("26"));
    // Two edits follow each other with no wait between them, so work begun for 25 and 30 m, or for
    // 26 and 30 m, is out of date before it can be shown. Only 26 and 27 m may reach the figures.
    child<QLineEdit>(form, "EditLower")->setText(QStringLiteral("27"));
    ASSERT_TRUE(testing::waitUntil([&] { return form.result().discharge.has_value(); }, 20000));
    EXPECT_EQ(text(form, "LabelProblem"), QString());
    // The reference is computed in one call on this thread from the same measurement. The
    // comparison below is exact: the passages found in the background must lead to the very same
    // number, not merely a close one.
    const MeasurementResult whole = computeMeasurement(form.measurement());
    ASSERT_TRUE(whole.discharge.has_value());
    EXPECT_EQ(form.result().discharge->discharge, whole.discharge->discharge);
    EXPECT_EQ(form.measurement().section.upperDistance, 26);
    EXPECT_EQ(form.measurement().section.lowerDistance, 27);
    EXPECT_EQ(form.result().floats.size(), 30u);
}

TEST_F(DischargeFormTest, ReopenedGivesTheSameFiguresAndExportsAReportAndATable) {
    TDischargeForm form(test.services);
    fill(form);
    // Saved through the save dialog, which proposes the measurement's name in the data folder.
    const QString saved = test.folder.filePath(QStringLiteral("测流.json"));
    // The recorded dialogs answer from queues, so the file name has to be queued before the click
    // that opens the dialog.
    test.dialogs.fileNames.push_back(saved);
    child<QPushButton>(form, "ButtonSave")->click();
    ASSERT_EQ(test.dialogs.entries.size(), 1u);
    // This reference is used only until the next dialog is opened, since adding an entry may move
    // the stored ones.
    const auto& dialog = test.dialogs.entries[0];
    EXPECT_EQ(dialog.kind, testing::RecordingDialogs::Entry::SaveFile);
    EXPECT_EQ(dialog.caption, QStringLiteral("保存测流"));
    EXPECT_EQ(dialog.folder, test.services.dataFolder() + QStringLiteral("/泺口 第 3 次.json"));
    EXPECT_EQ(dialog.filter, QStringLiteral("测流文件 (*.json)"));
    ASSERT_TRUE(QFile::exists(saved));

    // A second form is opened beside the first, so the labels of both can be compared directly
    // instead of against copied texts.
    TDischargeForm reopened(test.services);
    ASSERT_TRUE(reopened.openFile(saved));
    settle(reopened);
    // The labels are compared as the operator reads them, after rounding. The discharge itself is
    // compared unrounded further down, which holds only if the file keeps its numbers without
    // loss.
    for (const char* label : {"LabelDischarge", "LabelVirtualDischarge", "LabelArea", "LabelWidth", "LabelMeanDepth",
                              "LabelMaxDepth", "LabelMeanVelocity", "LabelMaxVelocity", "LabelValidFloats"}) {
        EXPECT_EQ(text(reopened, label), text(form, label)) << label;
    }
    EXPECT_EQ(child<QLineEdit>(reopened, "EditSite")->text(), QStringLiteral("泺口站"));
    EXPECT_EQ(reopened.result().discharge->discharge, form.result().discharge->discharge);

    const QString pdf = test.folder.filePath(QStringLiteral("报告.pdf"));
    test.dialogs.fileNames.push_back(pdf);
    // The report is made from the reopened form, so it also shows that a file read back carries
    // all that a report needs.
    child<QPushButton>(reopened, "ButtonReport")->click();
    EXPECT_EQ(test.dialogs.entries.back().caption, QStringLiteral("导出报告"));
    ASSERT_TRUE(QFile::exists(pdf));
    const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
    const QString pdffonts = QStandardPaths::findExecutable(QStringLiteral("pdffonts"));
    ASSERT_FALSE(pdftoppm.isEmpty()) << "poppler-utils is missing; scripts/install.sh installs it";
    QProcess render;
    // A low resolution of 50 dpi is enough, as only the number of pages matters here. pdftoppm
    // names its pictures page-1, page-2 and so on, so page-1 without page-2 means a report of
    // exactly one page.
    render.start(pdftoppm, {"-png", "-r", "50", pdf, test.folder.filePath("page")});
    ASSERT_TRUE(render.waitForFinished(60000));
    EXPECT_EQ(render.exitCode(), 0) << render.readAllStandardError().toStdString();
    EXPECT_TRUE(QFile::exists(test.folder.filePath("page-1.png")));
    EXPECT_FALSE(QFile::exists(test.folder.filePath("page-2.png")));
    // Only when a folder is named in the environment is the page rendered again, at 110 dpi, for
    // someone to look at.
    if (const QString keep = qEnvironmentVariable("NORVIK_SCREENSHOT_DIR"); !keep.isEmpty()) {
        QDir().mkpath(keep);
        QProcess page;
        page.start(pdftoppm, {"-png", "-r", "110", pdf, keep + QStringLiteral("/测流报告")});
        EXPECT_TRUE(page.waitForFinished(60000));
    }
    QProcess fonts;
    fonts.start(pdffonts, {pdf});
    ASSERT_TRUE(fonts.waitForFinished(60000));
    // pdffonts lists the fonts a PDF uses. Finding this one shows that the Chinese text was set in
    // a font that has its characters.
    EXPECT_TRUE(fonts.readAllStandardOutput().contains("NotoSansCJK"));

    const QString csv = test.folder.filePath(QStringLiteral("垂线.csv"));
    ASSERT_TRUE(reopened.exportTable(csv));
    QFile table(csv);
    ASSERT_TRUE(table.open(QIODevice::ReadOnly));
    const QByteArray bytes = table.readAll();
    // The file must begin with the UTF-8 byte order mark, by which spreadsheet programs recognise
    // the encoding of the Chinese headings. mid(3) then takes the three bytes off, or the first
    // heading would not compare equal.
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    // Lines end in CR LF. The last one does too, or may, and SkipEmptyParts keeps the empty piece
    // after it from counting as a row.
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    EXPECT_EQ(lines.first(),
              QStringLiteral("起点距(米),水深(米),水面流速(米/秒),部分面积(平方米),部分流量(立方米/秒)"));
    EXPECT_EQ(lines.size(), child<QTableWidget>(reopened, "TableVerticals")->rowCount() + 1);
    // The fifth column holds each part's discharge at the surface velocity, before the
    // coefficient. Its sum times the ratio typed by fill() must give the figure shown; row 0 is
    // the heading and is skipped, and 0.01 allows for the rounded cells.
    double sum = 0;
    for (int i = 1; i < lines.size(); ++i) sum += lines[i].split(',').value(4).toDouble();
    EXPECT_NEAR(sum * logs->meanToSurfaceRatio, text(reopened, "LabelDischarge").toDouble(), 0.01);
}

TEST_F(DischargeFormTest, FilesItCannotReadAreReportedWithTheirReason) {
    TDischargeForm form(test.services);
    const QString missing = test.folder.filePath(QStringLiteral("无此文件.csv"));
    form.addFloats({missing});
    // The failure may be reported after addFloats() has returned, so the message is awaited rather
    // than read at once.
    ASSERT_TRUE(testing::waitUntil([&] { return !test.dialogs.messages().isEmpty(); }));
    EXPECT_TRUE(test.dialogs.messages().first().contains(missing));
    EXPECT_TRUE(form.measurement().floats.empty());

    // A position log is an existing, readable file of the wrong kind, so this takes another path
    // than the missing file above and must give another reason.
    EXPECT_FALSE(form.openFile(logs->sounding));
    EXPECT_TRUE(test.dialogs.messages().last().contains(QStringLiteral("不是测流文件")));
}

// The window as the screen shows it, filled from the river's logs with its
// warnings and figures; set NORVIK_SCREENSHOT_DIR to keep the picture. On
// any screen every input and the figures are reachable and the tables show
// several rows.
TEST_F(DischargeFormTest, FitsTheScreenWithEverythingReachable) {
    TDischargeForm form(test.services);
    form.show();
    fill(form);
    type(form, "EditName", QStringLiteral("泺口 第 3 次"));
    ASSERT_TRUE(testing::waitUntil([&] { return form.isVisible(); }));
    QCoreApplication::processEvents();
    // It can be made small enough for a 1366×768 screen, whatever screen the test has.
    EXPECT_LE(form.minimumSizeHint().width(), 1366 - 8);
    EXPECT_LE(form.minimumSizeHint().height(), 768 - 40);
    // The screen's size only goes into the names of the pictures; none of the checks depends on
    // it.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (const char* name : {"TableFloats", "TableVerticals", "ListWarnings"}) {
        auto* table = child<QWidget>(form, name);
        // A hidden widget has no meaningful height, so it is passed over here. ListWarnings is
        // checked without this condition further down, once there are warnings to show.
        if (table->isVisible()) {
            EXPECT_GE(table->height(), 60) << name;
        }
    }
    EXPECT_GE(child<QWidget>(form, "VelocityView")->height(), 150);
    const QString folder = qEnvironmentVariable("NORVIK_SCREENSHOT_DIR");
    // Does nothing unless a folder is set, so an ordinary run pays no waiting time. The wait keeps
    // the event loop turning, which lets pending layout and painting finish before the window is
    // grabbed.
    auto keep = [&](const QString& what) {
        if (folder.isEmpty()) return;
        QTest::qWait(500);
        QDir().mkpath(folder);
        const QString name =
            QStringLiteral("%1/测流%2_%3x%4.png").arg(folder, what).arg(screen.width()).arg(screen.height());
        EXPECT_TRUE(form.grab().save(name)) << name.toStdString();
    };
    keep(QString());
    // The upper line 5 m away: the drifting sounding's far rows fall outside the band.
    type(form, "EditUpper", QStringLiteral("5"));
    // Without a warning the height of the list would prove nothing, so the test stops here if none
    // came up.
    ASSERT_FALSE(form.result().warnings.empty());
    // New warnings can change the layout, and that happens in events; the heights below are read
    // only after these have run.
    QCoreApplication::processEvents();
    EXPECT_GE(child<QWidget>(form, "ListWarnings")->height(), 60);
    EXPECT_GE(child<QWidget>(form, "TableFloats")->height(), 60);
    keep(QStringLiteral("_提示"));
    // A coefficient typed as a percentage: refused at its field.
    type(form, "EditCoefficient", QStringLiteral("85"));
    EXPECT_FALSE(text(form, "LabelProblem").isEmpty());
    keep(QStringLiteral("_系数"));
    test.dialogs.choices.push_back(1);
}

TEST_F(DischargeFormTest, NonsenseIsRefusedInlineAtItsField) {
    TDischargeForm form(test.services);
    fill(form);
    struct Case {
        const char* field;
        QString typed;
        QString problem;  // a part of it
    };
    // Each value fails in its own way. 85 looks like a percentage and gets a hint, while -1 only
    // gets the range. 1e-320 is above zero but below the smallest normal double, about 2.2e-308,
    // so a mere test for a positive number would let it pass. 55 m is a fair distance in itself
    // and is wrong only against the length of the middle line.
    const Case cases[] = {
        {"EditCoefficient", QStringLiteral("85"), QStringLiteral("85% 应写作 0.85")},
        {"EditCoefficient", QStringLiteral("-1"), QStringLiteral("“浮标系数” 的值 -1 超出范围：应在 0.5 到 1 之间")},
        {"EditLat1", QStringLiteral("95"), QStringLiteral("“起点纬度” 的值 95° 超出范围")},
        {"EditBin", QStringLiteral("1e-320"), QStringLiteral("“分组宽度” 的值")},
        {"EditSecondEdge", QStringLiteral("55"), QStringLiteral("对岸水边起点距 55.00 米在中断面以外")},
        {"EditFirstEdgeDepth", QStringLiteral("-0.5"), QStringLiteral("“起点岸水边水深” 的值 -0.5 米 超出范围")},
    };
    for (const Case& c : cases) {
        QLineEdit* edit = child<QLineEdit>(form, c.field);
        // The valid text is kept and put back at the end of the round, so each case starts from a
        // measurement without a problem and cases cannot hide each other.
        const QString before = edit->text();
        edit->setText(c.typed);
        // Read with no settle() in between: the refusal has to be there as soon as the text has
        // changed.
        EXPECT_TRUE(text(form, "LabelProblem").contains(c.problem)) << c.field << ": " << text(form, "LabelProblem").toStdString();
        EXPECT_EQ(text(form, "LabelDischarge"), QString()) << c.field;
        EXPECT_TRUE(edit->styleSheet().contains(QStringLiteral("#c00000"))) << c.field;
        edit->setText(before);
        settle(form);
        EXPECT_EQ(text(form, "LabelProblem"), QString()) << c.field;
        // The red mark must go with the error. An empty style sheet, not just another colour,
        // shows that the field is back to its normal look.
        EXPECT_TRUE(edit->styleSheet().isEmpty()) << c.field;
    }
    // A bank coefficient typed in its choice box.
    auto* bank = child<QComboBox>(form, "ComboBankCoefficient2");
    bank->setEditText(QStringLiteral("1.5"));
    EXPECT_TRUE(text(form, "LabelProblem").contains(QStringLiteral("“对岸边岸系数” 的值 1.5 超出范围")));
    // The entries of the box begin with the number and go on with a description. Choosing one must
    // yield the number alone, 0.9, which lands at index 1 of bankCoefficients, the far bank.
    bank->setCurrentIndex(bank->findText(QStringLiteral("0.90 光滑陡岸")));
    EXPECT_EQ(text(form, "LabelProblem"), QString());
    EXPECT_EQ(form.measurement().options.bankCoefficients[1], 0.9);
}

TEST_F(DischargeFormTest, WarningsPointAtTheirFloatOrVertical) {
    TDischargeForm form(test.services);
    fill(form);
    // Lines only 8 m either side: every float crosses them in under 20 s.
    type(form, "EditUpper", QStringLiteral("4"));
    // With 4 m above and 4 m below, a float is timed over 8 m in all. At anything faster than 8 /
    // 20 = 0.4 m/s that takes less than 20 seconds.
    type(form, "EditLower", QStringLiteral("4"));
    auto* warnings = child<QListWidget>(form, "ListWarnings");
    ASSERT_GT(warnings->count(), 0);
    // The row is searched by the code in brackets at its start, since other warnings may come
    // before it. -1 stands for not found and is caught by the assertion after the loop.
    int shortTravel = -1;
    for (int i = 0; i < warnings->count(); ++i) {
        if (warnings->item(i)->text().startsWith(QStringLiteral("[short_travel]"))) {
            shortTravel = i;
            break;
        }
    }
    ASSERT_GE(shortTravel, 0);
    // A row in the list has the same index as its warning in the result; the run number of that
    // warning is in turn both the index into result().floats and the row in TableFloats.
    const MeasurementWarning& warning = form.result().warnings[std::size_t(shortTravel)];
    warnings->setCurrentRow(shortTravel);
    // setCurrentRow() does not emit itemClicked, so the signal of a mouse click is sent by hand.
    emit warnings->itemClicked(warnings->item(shortTravel));
    auto* floats = child<QTableWidget>(form, "TableFloats");
    ASSERT_EQ(floats->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(floats->selectionModel()->selectedRows().front().row(), warning.run);
    EXPECT_TRUE(warnings->item(shortTravel)->text().contains(runLabel(form.result().floats[std::size_t(warning.run)])));
}

TEST_F(DischargeFormTest, AnOlderMeasurementFileIsComputedAsBeforeAndSaysSo) {
    // A file written before the bank coefficients: "edge_coefficient" 0.3.
    Measurement older;
    older.name = QStringLiteral("旧测次");
    const QStringList corners = logs->middle.split(',');
    older.section = {{corners[0].toDouble(), corners[1].toDouble()}, {corners[2].toDouble(), corners[3].toDouble()}, 30, 30};
    // Here the logs are read directly, without a form, so that computeMeasurement() has a
    // reference that does not depend on the window.
    older.sounding = trackFromPositionLog(logs->sounding, test.services.settings);
    for (const QString& path : logs->floats) older.floats.push_back(trackFromPositionLog(path, test.services.settings));
    older.band = 5;
    older.options.method = EdgeMethod::Legacy;
    older.options.edgeCoefficient = 0.3;
    const QString path = test.folder.filePath(QStringLiteral("旧测次.json"));
    saveMeasurement(path, older);
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // Makes sure that the saved file really carries the old key, as otherwise the rest would not
    // test an older file. The blank after the colon is part of the match, as indented JSON is
    // written that way.
    ASSERT_TRUE(saved.readAll().contains("\"edge_coefficient\": 0.3"));

    TDischargeForm form(test.services);
    form.show();
    ASSERT_TRUE(form.openFile(path));
    settle(form);
    EXPECT_EQ(form.result().discharge->discharge, computeMeasurement(older).discharge->discharge);
    auto* method = child<QLabel>(form, "LabelMethod");
    // isVisible() is true only if all parent widgets are shown too, which is why the form was
    // shown before the file was opened.
    EXPECT_TRUE(method->isVisible());
    EXPECT_TRUE(method->text().contains(QStringLiteral("旧版的岸边算法")));
    EXPECT_TRUE(method->text().contains(QStringLiteral("0.3 倍")));
    // The bank coefficients belong to the standard method, so their boxes stay locked until the
    // operator changes over with the button.
    EXPECT_FALSE(child<QComboBox>(form, "ComboBankCoefficient1")->isEnabled());
    EXPECT_EQ(child<QComboBox>(form, "ComboInterpolation")->currentText(), QStringLiteral("线性"));
    EXPECT_FALSE(form.hasUnsavedChanges()) << "opening it changes nothing";

    child<QPushButton>(form, "ButtonStandardMethod")->click();
    EXPECT_FALSE(method->isVisible());
    EXPECT_EQ(form.measurement().options.method, EdgeMethod::Standard);
    EXPECT_TRUE(child<QComboBox>(form, "ComboBankCoefficient1")->isEnabled());
    EXPECT_EQ(child<QComboBox>(form, "ComboBankCoefficient1")->currentText(), QStringLiteral("0.70 斜坡岸边"));
    // The local copy still holds the legacy method, so it serves as the figure from before the
    // change. Both figures come from the same logs, and only the method and what goes with it
    // differ.
    EXPECT_NE(form.result().discharge->discharge, computeMeasurement(older).discharge->discharge);
    // Changing the method is an edit like any other, so closing will ask; the queued answer 1
    // declines to save.
    EXPECT_TRUE(form.hasUnsavedChanges());
    test.dialogs.choices.push_back(1);  // 不保存
    form.close();
}

TEST_F(DischargeFormTest, SeveralFloatLogsAreChosenAtOnce) {
    TDischargeForm form(test.services);
    // One dialog answers with one string, in which the chosen paths are separated by line breaks.
    // Three paths in it must give three floats.
    test.dialogs.fileNames.push_back(logs->floats.mid(0, 3).join(u'\n'));
    child<QPushButton>(form, "ButtonAddFloat")->click();
    ASSERT_FALSE(test.dialogs.entries.empty());
    EXPECT_EQ(test.dialogs.entries.front().filter, QStringLiteral("位置记录，可多选 (*.csv)"));
    EXPECT_EQ(test.dialogs.entries.front().folder, test.services.dataFolder() + QStringLiteral("/GPS_Data_LOG"));
    ASSERT_TRUE(testing::waitUntil([&] { return form.measurement().floats.size() == 3; }, 20000));
    EXPECT_EQ(child<QListWidget>(form, "ListFloats")->count(), 3);
}

TEST_F(DischargeFormTest, ClosingWithUnsavedChangesAsks) {
    // A temporary form is made only to ask for the path. Forms with the same services share it, so
    // it can be watched across all the cases below.
    const QString recovery = TDischargeForm(test.services).recoveryPath();
    {
        TDischargeForm form(test.services);
        form.show();
        EXPECT_FALSE(form.hasUnsavedChanges());
        form.close();
        EXPECT_TRUE(test.dialogs.entries.empty()) << "nothing to lose, nothing asked";
    }
    struct Case {
        const char* name;
        // The index of the button in 保存|不保存|取消, counted from 0.
        int choice;  // 保存, 不保存, 取消
        QString savedTo;
        bool closes;
    };
    // An empty savedTo with choice 0 means that no file name is queued, so the save dialog ends as
    // if cancelled. The form must then stay open, because nothing has been saved.
    const Case cases[] = {
        {"取消", 2, {}, false},
        {"保存, then the save dialog cancelled", 0, {}, false},
        {"不保存", 1, {}, true},
        {"保存", 0, test.folder.filePath(QStringLiteral("关闭时保存.json")), true},
    };
    for (const Case& c : cases) {
        test.dialogs.clear();
        auto* form = new TDischargeForm(test.services);
        // With this attribute an accepted close also deletes the form, so the QPointer becomes
        // null exactly when the window has really closed. A form on the stack could not be used
        // this way.
        form->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<TDischargeForm> alive(form);
        form->show();
        type(*form, "EditName", QStringLiteral("未存的测次"));
        // The recovery file may be written some time after the edit. Waiting for it first gives
        // meaning to the later checks that it is gone or still there.
        ASSERT_TRUE(testing::waitUntil([&] { return QFile::exists(recovery); })) << c.name;
        test.dialogs.choices.push_back(c.choice);
        if (c.choice == 0 && !c.savedTo.isEmpty()) test.dialogs.fileNames.push_back(c.savedTo);
        form->close();
        // The question is the first entry; with 保存 a save dialog may follow it, so the front is
        // examined and not the back.
        ASSERT_FALSE(test.dialogs.entries.empty()) << c.name;
        const auto& asked = test.dialogs.entries.front();
        EXPECT_EQ(asked.kind, testing::RecordingDialogs::Entry::Choice) << c.name;
        EXPECT_EQ(asked.filter, QStringLiteral("保存|不保存|取消"));
        EXPECT_EQ(asked.text, QStringLiteral("测流“未存的测次”有未保存的修改。关闭之前要保存吗？"));
        // Deletion on close is only posted as an event. It is delivered here by hand, or the
        // pointer would still be set for a form that has closed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(alive.isNull(), c.closes) << c.name;
        if (!c.savedTo.isEmpty()) {
            EXPECT_TRUE(QFile::exists(c.savedTo)) << c.name;
            EXPECT_EQ(loadMeasurement(c.savedTo).name, QStringLiteral("未存的测次"));
        }
        // The recovery file follows the fate of the form: it goes once the operator has decided,
        // by saving or by declining, and stays as long as the window is open with its changes.
        if (c.closes) {
            EXPECT_TRUE(testing::waitUntil([&] { return !QFile::exists(recovery); })) << c.name << ": closed on purpose";
        } else {
            EXPECT_TRUE(QFile::exists(recovery)) << c.name;
            EXPECT_TRUE(alive->isVisible()) << c.name;
            // The form that refused to close is now closed without saving, so the next case does
            // not start beside a window left over from this one.
            test.dialogs.choices.push_back(1);
            alive->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
}

TEST_F(DischargeFormTest, AMeasurementLeftByACrashIsOfferedOnTheNextOpening) {
    QString recovery;
    {
        // The program stops with the form open and changed: no close, no question.
        TDischargeForm form(test.services);
        recovery = form.recoveryPath();
        form.show();
        fill(form);
        type(form, "EditName", QStringLiteral("崩溃前的测次"));
        // The file may first be written with an earlier state while fill() is typing, so its
        // existence is not enough; the last name typed must be in it. The form then goes out of
        // scope without close(), which leaves the file behind as a crash would.
        ASSERT_TRUE(testing::waitUntil([&] { return QFile::exists(recovery) && loadMeasurement(recovery).name == QStringLiteral("崩溃前的测次"); }));
    }
    ASSERT_TRUE(QFile::exists(recovery));
    // Declining comes first and restoring second. The first round uses up the recovery file, so a
    // copy is put by for the second.
    for (const bool restore : {false, true}) {
        if (!restore) {
            // Kept aside: declining removes it.
            QFile::copy(recovery, recovery + QStringLiteral(".kept"));
        } else {
            // QFile::rename() does not overwrite an existing file. It works here because the
            // declining round waited until the recovery file was gone.
            QFile::rename(recovery + QStringLiteral(".kept"), recovery);
        }
        test.dialogs.clear();
        // Answers to yes or no questions have a queue of their own, apart from choices, and must
        // be there before the form is shown and asks.
        test.dialogs.answers.push_back(restore);
        TDischargeForm form(test.services);
        form.show();
        ASSERT_TRUE(testing::waitUntil([&] { return !test.dialogs.questions().isEmpty(); }));
        EXPECT_EQ(test.dialogs.entries.front().caption, QStringLiteral("恢复测流"));
        EXPECT_TRUE(test.dialogs.questions().front().contains(QStringLiteral("“崩溃前的测次”")));
        EXPECT_TRUE(test.dialogs.questions().front().contains(QStringLiteral("10 个浮标记录")));
        if (!restore) {
            EXPECT_TRUE(child<QLineEdit>(form, "EditName")->text().isEmpty());
            // Declining must also clear the file, or the same measurement would be offered at each
            // opening.
            EXPECT_TRUE(testing::waitUntil([&] { return !QFile::exists(recovery); }));
            continue;
        }
        EXPECT_EQ(child<QLineEdit>(form, "EditName")->text(), QStringLiteral("崩溃前的测次"));
        settle(form);
        EXPECT_EQ(form.measurement().floats.size(), 10u);
        EXPECT_NEAR(text(form, "LabelDischarge").toDouble(), logs->trueDischarge, 0.03 * logs->trueDischarge);
        // What was restored exists in no file the operator chose, so it counts as unsaved and
        // closing asks again; the file is removed after that answer.
        EXPECT_TRUE(form.hasUnsavedChanges());
        test.dialogs.choices.push_back(1);
        form.close();
        EXPECT_TRUE(testing::waitUntil([&] { return !QFile::exists(recovery); }));
    }
}

TEST_F(DischargeFormTest, TheMainWindowOpensItFromItsButton) {
    // The globals are reset both before and after, so this test neither inherits state from
    // earlier ones nor leaves its own behind.
    testing::resetGlobals();
    testing::RecordingMapPage page;
    page.synchronous = true;
    TMainForm main(test.services, nullptr, &page);
    auto* button = main.findChild<QPushButton*>(QStringLiteral("ButtonDischarge"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("测流"));
    button->click();
    auto* form = main.findChild<TDischargeForm*>();
    ASSERT_NE(form, nullptr);
    // In the main window, in a panel of its own.
    EXPECT_TRUE(form->isVisibleTo(&main));
    EXPECT_EQ(main.dischargeDock()->widget(), form);
    EXPECT_EQ(main.dischargeDock()->windowTitle(), QStringLiteral("测流"));
    // The program does not end with an unsaved measurement without asking.
    form->findChild<QLineEdit*>(QStringLiteral("EditName"))->setText(QStringLiteral("未存"));
    test.dialogs.choices.push_back(2);  // 取消
    // FormCloseQuery() answers whether the main window may close. Cancelling at the measurement's
    // question has to stop the whole program from closing, not just the panel.
    EXPECT_FALSE(main.FormCloseQuery());
    EXPECT_TRUE(form->isVisibleTo(&main));
    ASSERT_EQ(test.dialogs.entries.back().kind, testing::RecordingDialogs::Entry::Choice);
    test.dialogs.choices.push_back(1);  // 不保存
    EXPECT_TRUE(main.FormCloseQuery());
    testing::resetGlobals();
}

// The main window with a recording map page, its 测流 window opened from it.
class DischargeFormInMainWindow : public ::testing::Test {
protected:
    // The page has to be set to synchronous before the main window is built on it. The form
    // belongs to the main window, so the pointer taken here is not deleted by the fixture; if it
    // is null, the failed ASSERT keeps the test body from running.
    void SetUp() override {
        testing::resetGlobals();
        page.synchronous = true;
        main = std::make_unique<TMainForm>(test.services, nullptr, &page);
        main->startWorking();
        main->show();
        main->openDischargeForm();
        form = main->dischargeForm();
        ASSERT_NE(form, nullptr);
    }
    // The main window goes first, while the page and the services it was given still exist, and
    // the globals are reset only after nothing of it is left to use them.
    void TearDown() override {
        main.reset();
        testing::resetGlobals();
    }
    template <typename T>
    T* child(const char* name) {
        T* found = form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // The lines of the latest show_sections call.
    QJsonArray drawnSections() const {
        // Searched from the end, so the latest call wins. The prefix "show_sections(" has 14
        // characters and the closing bracket is one more, hence size - 15: of the 17 characters in
        // show_sections([]), mid(14, 2) leaves [].
        for (qsizetype i = page.calls.size() - 1; i >= 0; --i) {
            const QString& call = page.calls[i];
            if (!call.startsWith(QStringLiteral("show_sections("))) continue;
            return QJsonDocument::fromJson(call.mid(14, call.size() - 15).toUtf8()).array();
        }
        // No call at all and a call with an empty list look alike to the caller. Where the
        // difference matters, the test also looks at page.calls itself.
        return {};
    }
    int sectionCalls() const {
        return static_cast<int>(page.calls.filter(QRegularExpression(QStringLiteral("^show_sections\\("))).size());
    }

    TestServices test;
    testing::RecordingMapPage page;
    // Declared after test and page, as members are destroyed in reverse order and the window must
    // not outlive what it was given.
    std::unique_ptr<TMainForm> main;
    TDischargeForm* form = nullptr;
};

TEST_F(DischargeFormInMainWindow, TheMiddleLineIsPickedOnTheMapAndTheSectionsAreDrawnThere) {
    EXPECT_TRUE(form->isVisible());
    main->openDischargeForm();
    EXPECT_EQ(main->findChildren<TDischargeForm*>().size(), 1) << "one 测流 window at a time";
    EXPECT_TRUE(drawnSections().isEmpty());

    auto* pick = child<QPushButton>("ButtonPickSection");
    pick->click();
    EXPECT_EQ(page.calls.last(), QStringLiteral("pick_point(点击中断面起点（起点距起算的岸）)"));
    EXPECT_EQ(pick->text(), QStringLiteral("取消选取"));
    MapPicks& picks = main->mapHost()->picks();
    // The map reports longitude first and latitude second, while the form's fields list the
    // latitude first. The fields show seven decimals.
    picks.picked(117.3962, 36.6653);
    EXPECT_EQ(child<QLineEdit>("EditLat1")->text(), QStringLiteral("36.6653000"));
    EXPECT_EQ(child<QLineEdit>("EditLon1")->text(), QStringLiteral("117.3962000"));
    EXPECT_EQ(page.calls.last(), QStringLiteral("pick_point(点击中断面终点（对岸）)"));
    picks.picked(117.3957791, 36.6651771);
    EXPECT_EQ(child<QLineEdit>("EditLat2")->text(), QStringLiteral("36.6651771"));
    EXPECT_EQ(child<QLabel>("LabelPick")->text(), QStringLiteral("已选取中断面的两点"));
    EXPECT_EQ(pick->text(), QStringLiteral("在地图上选取"));
    picks.picked(117.0, 36.0);
    EXPECT_EQ(child<QLineEdit>("EditLat2")->text(), QStringLiteral("36.6651771")) << "an unasked click changes nothing";

    child<QLineEdit>("EditUpper")->setText(QStringLiteral("30"));
    child<QLineEdit>("EditLower")->setText(QStringLiteral("20"));
    QJsonArray lines = drawnSections();
    // The three lines come in the order upper, middle, lower, and the checks below rely on it.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1].toObject().value("name").toString(), QStringLiteral("中断面"));
    // The points sent to the map are longitude, latitude pairs, the reverse of the order in which
    // the section takes them.
    const QJsonArray first = lines[1].toObject().value("points").toArray()[0].toArray();
    EXPECT_NEAR(first[0].toDouble(), 117.3962, 1e-9);
    EXPECT_NEAR(first[1].toDouble(), 36.6653, 1e-9);
    // The upper and lower lines lie their typed distances from the middle one.
    const SectionGeometry& section = *form->result().section;
    // Turns a line's first point round to latitude, longitude and gives its signed distance from
    // the middle line, so the sign tells on which side the line lies.
    auto offsetOf = [&](int line) {
        const QJsonArray point = lines[line].toObject().value("points").toArray()[0].toArray();
        return section.offset(section.toPlane({point[1].toDouble(), point[0].toDouble()}));
    };
    EXPECT_NEAR(std::abs(offsetOf(0)), 30, 0.01);
    EXPECT_NEAR(std::abs(offsetOf(2)), 20, 0.01);
    // With 30 m on one side and 20 m on the other, one offset is the other times -1.5: 30 = -(-20)
    // * 1.5. Had both lines been drawn on the same side, the two checks of absolute values would
    // still pass and only this one would fail.
    EXPECT_NEAR(offsetOf(0), -offsetOf(2) * 1.5, 0.01) << "on opposite sides";

    const int calls = sectionCalls();
    child<QLineEdit>("EditName")->setText(QStringLiteral("不改变断面"));
    EXPECT_EQ(sectionCalls(), calls) << "the same lines are not sent again";
    child<QLineEdit>("EditLower")->setText(QStringLiteral("x"));
    EXPECT_TRUE(drawnSections().isEmpty()) << "no section, no lines";
    child<QLineEdit>("EditLower")->setText(QStringLiteral("20"));
    EXPECT_EQ(drawnSections().size(), 3);

    // Picking again and giving up keeps the points typed.
    pick->click();
    // A second click on the same button gives the picking up; the first had turned it into 取消选取.
    pick->click();
    EXPECT_EQ(page.calls.last(), QStringLiteral("cancel_pick()"));
    EXPECT_EQ(child<QLabel>("LabelPick")->text(), QStringLiteral("已取消选取"));
    EXPECT_EQ(child<QLineEdit>("EditLat1")->text(), QStringLiteral("36.6653000"));
    pick->click();
    // This time the cancelling comes from the map and not from the button, and the form must end
    // in the same state.
    picks.cancelled();
    EXPECT_EQ(child<QLabel>("LabelPick")->text(), QStringLiteral("已取消选取"));

    // Its panel closed, the form takes its lines off the map.
    main->dischargeDock()->close();
    EXPECT_TRUE(drawnSections().isEmpty());
    // The lines are taken off by an explicit call with an empty list, and it must be the last
    // thing the map was told.
    EXPECT_EQ(page.calls.last(), QStringLiteral("show_sections([])"));
}

TEST_F(DischargeFormInMainWindow, AFloatRunIsTakenFromTheLiveTrackBetweenTwoMarks) {
    auto* add = child<QPushButton>("ButtonAddLiveFloat");
    add->click();
    EXPECT_EQ(test.dialogs.messages().last(), QStringLiteral("请先在主窗口为浮标的起止各添加一个标记"));

    // The simulated float, its fixes handed to the main window as the link would.
    std::vector<QByteArray> sent;
    // The device's bytes are only collected here. deliver() hands them over when the test wants,
    // so the moment a fix arrives is fixed in relation to the marks.
    SimulatedDevice device(QStringLiteral("NV-0001"), [&](const QByteArray& bytes) { sent.push_back(bytes); }, 5,
                           &test.clock);
    ASSERT_TRUE(device.setOption("river", "rectangular 40 3"));
    ASSERT_TRUE(device.setOption("river-velocity", "1.2 0.5"));
    ASSERT_TRUE(device.setOption("river-noise", "0.3"));
    ASSERT_TRUE(device.setOption("river-run", "float 20 40"));
    main->ComboBox1->setEditText(QStringLiteral("1"));
    main->Button1->click();
    ASSERT_TRUE(main->start_gps_function);
    // std::exchange() empties the list before the loop begins, so bytes sent while others are
    // being handled wait for the next delivery and do not change the list being walked.
    auto deliver = [&] {
        for (const QByteArray& bytes : std::exchange(sent, {})) main->OnRecvdBuffer3(Delivery{bytes, false});
    };
    // Each step moves the clock before the position is sent, so successive fixes are one second
    // apart however fast the test runs.
    auto run = [&](int seconds) {
        for (int second = 0; second < seconds; ++second) {
            test.clock.moment = test.clock.moment.addSecs(1);
            device.sendPosition();
            deliver();
        }
    };
    device.handleCommand(QStringLiteral("startWork"), QStringLiteral("1"));
    device.handleCommand(QStringLiteral("stopWork"), {});  // the test moves the clock; no timers
    deliver();
    run(3);
    SurveyDataPanel* marks = main->surveyDataPanel();
    // Marked after three fixes have arrived, so the track has points before the first mark as well
    // as after the second, and a run cut at the wrong place would show in the count.
    marks->ButtonMark->click();
    run(75);  // 1.2 m/s from 40 m above the middle line to 50 m below
    marks->ButtonMark->click();
    run(10);
    ASSERT_EQ(marks->marks().size(), 2u);

    auto* from = child<QComboBox>("ComboMarkFrom");
    auto* to = child<QComboBox>("ComboMarkTo");
    ASSERT_EQ(from->count(), 2) << "the window lists marks made while it was open";
    EXPECT_EQ(from->currentIndex(), 0);
    EXPECT_EQ(to->currentIndex(), 1);
    // The section is taken from the device's own river, so the float's path from 40 m above to 50
    // m below crosses both lines typed at 30 m.
    const QStringList corners = device.river().middleSectionText().split(',');
    child<QLineEdit>("EditLat1")->setText(corners[0]);
    child<QLineEdit>("EditLon1")->setText(corners[1]);
    child<QLineEdit>("EditLat2")->setText(corners[2]);
    child<QLineEdit>("EditLon2")->setText(corners[3]);
    child<QLineEdit>("EditUpper")->setText(QStringLiteral("30"));
    child<QLineEdit>("EditLower")->setText(QStringLiteral("30"));
    add->click();
    ASSERT_EQ(form->measurement().floats.size(), 1u);
    const SurveyTrack& taken = form->measurement().floats[0];
    EXPECT_EQ(taken.source, QStringLiteral("实时轨迹 标记1–2"));
    // The first mark falls on the third fix and 75 more follow before the second: 1 + 75 = 76.
    EXPECT_EQ(taken.fixes.size(), 76u) << "the fixes from the first mark to the second, both included";
    ASSERT_EQ(form->result().floats.size(), 1u);
    const FloatRun& measured = form->result().floats[0];
    EXPECT_TRUE(measured.valid) << measured.reason.toStdString();
    // The float was set off at 20 m from the start, and its measured velocity is compared with the
    // river's surface velocity at that same distance.
    EXPECT_NEAR(*measured.startDistance, 20, 1);
    EXPECT_NEAR(*measured.measuredVelocity, device.river().surfaceVelocityAt(20), 0.05);
    EXPECT_EQ(child<QTableWidget>("TableFloats")->item(0, 0)->text(), QStringLiteral("实时轨迹 标记1–2"));

    // One mark twice is no run.
    to->setCurrentIndex(0);
    // Both boxes now name the first mark, so the stretch between them holds a single fix. It is
    // refused with a message, and the float added before stays as it was.
    add->click();
    EXPECT_EQ(test.dialogs.messages().last(), QStringLiteral("两个标记之间的轨迹定位点少于两个"));
    EXPECT_EQ(form->measurement().floats.size(), 1u);
}

}  // namespace
}  // namespace norvik
