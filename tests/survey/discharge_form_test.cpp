// The 测流 window as an operator uses it: typed section, logs recorded from
// the simulated river, figures shown at once, saved and reopened, the report
// and the table exported and read back by programs that did not write them.
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "../tools/river_recording.h"
#include "app/main_form.h"
#include "session.h"
#include "support/test_support.h"
#include "survey/discharge_form.h"

namespace norvik {
namespace {

using testing::RiverLogs;
using testing::TestServices;

class DischargeFormTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new QTemporaryDir;
        ASSERT_TRUE(folder->isValid());
        logs = new RiverLogs;
        ASSERT_TRUE(testing::recordRiverMeasurement(folder->path(), *logs));
    }
    static void TearDownTestSuite() {
        delete logs;
        delete folder;
    }

    template <typename T>
    T* child(TDischargeForm& form, const char* name) {
        T* found = form.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString text(TDischargeForm& form, const char* label) { return child<QLabel>(form, label)->text(); }
    void type(TDischargeForm& form, const char* edit, const QString& value) {
        child<QLineEdit>(form, edit)->setText(value);
    }

    // Types the river's section and reads its logs, as the operator would.
    void fill(TDischargeForm& form) {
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
        type(form, "EditCoefficient", QString::number(logs->meanToSurfaceRatio));
        form.loadSounding(logs->sounding);
        form.addFloats(logs->floats);
        ASSERT_TRUE(testing::waitUntil(
            [&] { return form.measurement().floats.size() == 10 && !form.measurement().sounding.fixes.empty(); },
            20000));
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
    EXPECT_EQ(text(form, "LabelProblem"), QStringLiteral("请输入断面线"));
    fill(form);
    EXPECT_EQ(text(form, "LabelProblem"), QString());
    const double discharge = text(form, "LabelDischarge").toDouble();
    EXPECT_NEAR(discharge, logs->trueDischarge, 0.03 * logs->trueDischarge);
    EXPECT_EQ(text(form, "LabelValidFloats"), QStringLiteral("10"));
    EXPECT_EQ(child<QTableWidget>(form, "TableFloats")->rowCount(), 10);
    EXPECT_EQ(child<QTableWidget>(form, "TableFloats")->item(0, 1)->text(), QStringLiteral("是"));
    EXPECT_GT(child<QTableWidget>(form, "TableVerticals")->rowCount(), 30);

    type(form, "EditCoefficient", QStringLiteral("0.85"));
    EXPECT_NEAR(text(form, "LabelDischarge").toDouble(), discharge / logs->meanToSurfaceRatio * 0.85, 0.002);

    // Lines only 5 m either side: the floats still cross, so the figures hold.
    type(form, "EditUpper", QStringLiteral("5"));
    EXPECT_NEAR(text(form, "LabelDischarge").toDouble(), discharge / logs->meanToSurfaceRatio * 0.85, 0.05 * discharge);
    // Lines 60 m away: no float was recorded that far, none is valid.
    type(form, "EditUpper", QStringLiteral("60"));
    EXPECT_EQ(text(form, "LabelDischarge"), QString());
    EXPECT_EQ(text(form, "LabelProblem"), QStringLiteral("没有有效的浮标"));
    EXPECT_EQ(child<QTableWidget>(form, "TableFloats")->item(0, 7)->text(), QStringLiteral("未穿过上断面"));
    type(form, "EditUpper", QStringLiteral("3O"));
    EXPECT_EQ(text(form, "LabelProblem"), QStringLiteral("“上断面距离”不是数"));
    type(form, "EditUpper", QStringLiteral("30"));

    // A typed table replaces the sounding: a rectangle 40 m by 3 m.
    child<QPlainTextEdit>(form, "MemoTable")->setPlainText(QStringLiteral("0,3\n40\t3\n"));
    child<QCheckBox>(form, "CheckUseTable")->setChecked(true);
    EXPECT_EQ(text(form, "LabelArea"), QStringLiteral("120.00"));
    EXPECT_EQ(text(form, "LabelWidth"), QStringLiteral("40.00"));
    child<QCheckBox>(form, "CheckUseTable")->setChecked(false);
    EXPECT_NE(text(form, "LabelArea"), QStringLiteral("120.00"));
}

TEST_F(DischargeFormTest, ReopenedGivesTheSameFiguresAndExportsAReportAndATable) {
    TDischargeForm form(test.services);
    fill(form);
    const QString saved = test.folder.filePath(QStringLiteral("测流.json"));
    ASSERT_TRUE(form.saveFile(saved));

    TDischargeForm reopened(test.services);
    ASSERT_TRUE(reopened.openFile(saved));
    for (const char* label : {"LabelDischarge", "LabelVirtualDischarge", "LabelArea", "LabelWidth", "LabelMeanDepth",
                              "LabelMaxDepth", "LabelMeanVelocity", "LabelMaxVelocity", "LabelValidFloats"}) {
        EXPECT_EQ(text(reopened, label), text(form, label)) << label;
    }
    EXPECT_EQ(child<QLineEdit>(reopened, "EditSite")->text(), QStringLiteral("泺口站"));
    EXPECT_EQ(reopened.result().discharge->discharge, form.result().discharge->discharge);

    const QString pdf = test.folder.filePath(QStringLiteral("报告.pdf"));
    ASSERT_TRUE(reopened.exportReport(pdf));
    const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
    const QString pdffonts = QStandardPaths::findExecutable(QStringLiteral("pdffonts"));
    ASSERT_FALSE(pdftoppm.isEmpty()) << "poppler-utils is missing; scripts/install.sh installs it";
    QProcess render;
    render.start(pdftoppm, {"-png", "-r", "50", pdf, test.folder.filePath("page")});
    ASSERT_TRUE(render.waitForFinished(60000));
    EXPECT_EQ(render.exitCode(), 0) << render.readAllStandardError().toStdString();
    EXPECT_TRUE(QFile::exists(test.folder.filePath("page-1.png")));
    EXPECT_FALSE(QFile::exists(test.folder.filePath("page-2.png")));
    QProcess fonts;
    fonts.start(pdffonts, {pdf});
    ASSERT_TRUE(fonts.waitForFinished(60000));
    EXPECT_TRUE(fonts.readAllStandardOutput().contains("NotoSansCJK"));

    const QString csv = test.folder.filePath(QStringLiteral("垂线.csv"));
    ASSERT_TRUE(reopened.exportTable(csv));
    QFile table(csv);
    ASSERT_TRUE(table.open(QIODevice::ReadOnly));
    const QByteArray bytes = table.readAll();
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    EXPECT_EQ(lines.first(),
              QStringLiteral("起点距(米),水深(米),水面流速(米/秒),部分面积(平方米),部分流量(立方米/秒)"));
    EXPECT_EQ(lines.size(), child<QTableWidget>(reopened, "TableVerticals")->rowCount() + 1);
    double sum = 0;
    for (int i = 1; i < lines.size(); ++i) sum += lines[i].split(',').value(4).toDouble();
    EXPECT_NEAR(sum * logs->meanToSurfaceRatio, text(reopened, "LabelDischarge").toDouble(), 0.01);
}

TEST_F(DischargeFormTest, FilesItCannotReadAreReportedWithTheirReason) {
    TDischargeForm form(test.services);
    const QString missing = test.folder.filePath(QStringLiteral("无此文件.csv"));
    form.addFloats({missing});
    ASSERT_TRUE(testing::waitUntil([&] { return !test.dialogs.messages().isEmpty(); }));
    EXPECT_TRUE(test.dialogs.messages().first().contains(missing));
    EXPECT_TRUE(form.measurement().floats.empty());

    EXPECT_FALSE(form.openFile(logs->sounding));
    EXPECT_TRUE(test.dialogs.messages().last().contains(QStringLiteral("不是测流文件")));
}

TEST_F(DischargeFormTest, TheMainWindowOpensItFromItsButton) {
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
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("测流"));
    form->close();
    testing::resetGlobals();
}

}  // namespace
}  // namespace norvik
