// The 测流 window as an operator uses it: typed section, logs recorded from
// the simulated river, figures shown at once, saved and reopened, the report
// and the table exported and read back by programs that did not write them.
#include <QAreaSeries>
#include <QLineSeries>
#include <QChartView>
#include <QCheckBox>
#include <QXYSeries>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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

#include "tools/river_recording.h"
#include "app/main_form.h"
#include "app/survey_data_panel.h"
#include "map/map_host.h"
#include "map/section_map_view.h"
#include "session.h"
#include "support/test_support.h"
#include "app/survey/discharge_form.h"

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
    // The charts show the profile, the verticals' velocities and the ten floats.
    QChart* profile = child<QChartView>(form, "ProfileView")->chart();
    ASSERT_EQ(profile->series().size(), 1);
    auto* water = qobject_cast<QAreaSeries*>(profile->series()[0]);
    ASSERT_NE(water, nullptr);
    EXPECT_EQ(water->lowerSeries()->count(), static_cast<int>(form.result().profile.size()));
    QChart* velocity = child<QChartView>(form, "VelocityView")->chart();
    ASSERT_EQ(velocity->series().size(), 2);
    EXPECT_EQ(qobject_cast<QXYSeries*>(velocity->series()[0])->count(), child<QTableWidget>(form, "TableVerticals")->rowCount());
    EXPECT_EQ(qobject_cast<QXYSeries*>(velocity->series()[1])->count(), 10);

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
    // Saved through the save dialog, which proposes the measurement's name in the data folder.
    const QString saved = test.folder.filePath(QStringLiteral("测流.json"));
    test.dialogs.fileNames.push_back(saved);
    child<QPushButton>(form, "ButtonSave")->click();
    ASSERT_EQ(test.dialogs.entries.size(), 1u);
    const auto& dialog = test.dialogs.entries[0];
    EXPECT_EQ(dialog.kind, testing::RecordingDialogs::Entry::SaveFile);
    EXPECT_EQ(dialog.caption, QStringLiteral("保存测流"));
    EXPECT_EQ(dialog.folder, test.services.dataFolder() + QStringLiteral("/泺口 第 3 次.json"));
    EXPECT_EQ(dialog.filter, QStringLiteral("测流文件 (*.json)"));
    ASSERT_TRUE(QFile::exists(saved));

    TDischargeForm reopened(test.services);
    ASSERT_TRUE(reopened.openFile(saved));
    for (const char* label : {"LabelDischarge", "LabelVirtualDischarge", "LabelArea", "LabelWidth", "LabelMeanDepth",
                              "LabelMaxDepth", "LabelMeanVelocity", "LabelMaxVelocity", "LabelValidFloats"}) {
        EXPECT_EQ(text(reopened, label), text(form, label)) << label;
    }
    EXPECT_EQ(child<QLineEdit>(reopened, "EditSite")->text(), QStringLiteral("泺口站"));
    EXPECT_EQ(reopened.result().discharge->discharge, form.result().discharge->discharge);

    const QString pdf = test.folder.filePath(QStringLiteral("报告.pdf"));
    test.dialogs.fileNames.push_back(pdf);
    child<QPushButton>(reopened, "ButtonReport")->click();
    EXPECT_EQ(test.dialogs.entries.back().caption, QStringLiteral("导出报告"));
    ASSERT_TRUE(QFile::exists(pdf));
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

// The main window with a recording map page, its 测流 window opened from it.
class DischargeFormInMainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        testing::resetGlobals();
        page.synchronous = true;
        main = std::make_unique<TMainForm>(test.services, nullptr, &page);
        main->startWorking();
        main->openDischargeForm();
        form = main->dischargeForm();
        ASSERT_NE(form, nullptr);
    }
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
        for (qsizetype i = page.calls.size() - 1; i >= 0; --i) {
            const QString& call = page.calls[i];
            if (!call.startsWith(QStringLiteral("show_sections("))) continue;
            return QJsonDocument::fromJson(call.mid(14, call.size() - 15).toUtf8()).array();
        }
        return {};
    }
    int sectionCalls() const {
        return static_cast<int>(page.calls.filter(QRegularExpression(QStringLiteral("^show_sections\\("))).size());
    }

    TestServices test;
    testing::RecordingMapPage page;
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
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1].toObject().value("name").toString(), QStringLiteral("中断面"));
    const QJsonArray first = lines[1].toObject().value("points").toArray()[0].toArray();
    EXPECT_NEAR(first[0].toDouble(), 117.3962, 1e-9);
    EXPECT_NEAR(first[1].toDouble(), 36.6653, 1e-9);
    // The upper and lower lines lie their typed distances from the middle one.
    const SectionGeometry& section = *form->result().section;
    auto offsetOf = [&](int line) {
        const QJsonArray point = lines[line].toObject().value("points").toArray()[0].toArray();
        return section.offset(section.toPlane({point[1].toDouble(), point[0].toDouble()}));
    };
    EXPECT_NEAR(std::abs(offsetOf(0)), 30, 0.01);
    EXPECT_NEAR(std::abs(offsetOf(2)), 20, 0.01);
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
    pick->click();
    EXPECT_EQ(page.calls.last(), QStringLiteral("cancel_pick()"));
    EXPECT_EQ(child<QLabel>("LabelPick")->text(), QStringLiteral("已取消选取"));
    EXPECT_EQ(child<QLineEdit>("EditLat1")->text(), QStringLiteral("36.6653000"));
    pick->click();
    picks.cancelled();
    EXPECT_EQ(child<QLabel>("LabelPick")->text(), QStringLiteral("已取消选取"));

    // Closed, the window takes its lines off the map.
    form->close();
    EXPECT_TRUE(drawnSections().isEmpty());
    EXPECT_EQ(page.calls.last(), QStringLiteral("show_sections([])"));
}

TEST_F(DischargeFormInMainWindow, AFloatRunIsTakenFromTheLiveTrackBetweenTwoMarks) {
    auto* add = child<QPushButton>("ButtonAddLiveFloat");
    add->click();
    EXPECT_EQ(test.dialogs.messages().last(), QStringLiteral("请先在主窗口为浮标的起止各添加一个标记"));

    // The simulated float, its fixes handed to the main window as the link would.
    std::vector<QByteArray> sent;
    SimulatedDevice device(QStringLiteral("NV-0001"), [&](const QByteArray& bytes) { sent.push_back(bytes); }, 5,
                           &test.clock);
    ASSERT_TRUE(device.setOption("river", "rectangular 40 3"));
    ASSERT_TRUE(device.setOption("river-velocity", "1.2 0.5"));
    ASSERT_TRUE(device.setOption("river-noise", "0.3"));
    ASSERT_TRUE(device.setOption("river-run", "float 20 40"));
    main->ComboBox1->setEditText(QStringLiteral("1"));
    main->Button1->click();
    ASSERT_TRUE(main->start_gps_function);
    auto deliver = [&] {
        for (const QByteArray& bytes : std::exchange(sent, {})) main->OnRecvdBuffer3(Delivery{bytes, false});
    };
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
    const QStringList corners = device.river().middleSectionText().split(',');
    child<QLineEdit>("EditLat1")->setText(corners[0]);
    child<QLineEdit>("EditLon1")->setText(corners[1]);
    child<QLineEdit>("EditLat2")->setText(corners[2]);
    child<QLineEdit>("EditLon2")->setText(corners[3]);
    child<QLineEdit>("EditUpper")->setText(QStringLiteral("30"));
    child<QLineEdit>("EditLower")->setText(QStringLiteral("30"));
    add->click();
    ASSERT_EQ(form->measurement().floats.size(), 1u);
    const RecordedTrack& taken = form->measurement().floats[0];
    EXPECT_EQ(taken.source, QStringLiteral("实时轨迹 标记1–2"));
    EXPECT_EQ(taken.fixes.size(), 76u) << "the fixes from the first mark to the second, both included";
    ASSERT_EQ(form->result().floats.size(), 1u);
    const FloatRun& measured = form->result().floats[0];
    EXPECT_TRUE(measured.valid) << measured.reason.toStdString();
    EXPECT_NEAR(*measured.startDistance, 20, 1);
    EXPECT_NEAR(*measured.measuredVelocity, device.river().surfaceVelocityAt(20), 0.05);
    EXPECT_EQ(child<QTableWidget>("TableFloats")->item(0, 0)->text(), QStringLiteral("实时轨迹 标记1–2"));

    // One mark twice is no run.
    to->setCurrentIndex(0);
    add->click();
    EXPECT_EQ(test.dialogs.messages().last(), QStringLiteral("两个标记之间的轨迹定位点少于两个"));
    EXPECT_EQ(form->measurement().floats.size(), 1u);
}

}  // namespace
}  // namespace norvik
