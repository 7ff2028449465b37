// norvik-station as a user runs it: a rating curve from a points file, with
// points left out, and each kind of wrong argument and unusable file.
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>

#include "station/log_files.h"
#include "support/postgres_server.h"
#include "support/test_support.h"
#include "survey/measurement_file.h"
#include "survey/position_track.h"
#include "tools/river_recording.h"

using namespace norvik;
using namespace norvik::testing;

namespace {

ProcessRun station(const QStringList& arguments) { return runProgram(QStringLiteral(NORVIK_STATION), arguments); }

nlohmann::json parsed(const QByteArray& out) { return nlohmann::json::parse(out.begin(), out.end(), nullptr, false); }

double curve(double stage) { return 12.5 * std::pow(stage - 100.2, 1.8); }

class NorvikStationTest : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Gaugings on the curve, a few per cent off either way, as a station's
    // measurements are; the fourth is a float measurement 60 % too high.
    QString gaugings() {
        const double stages[] = {100.52, 100.81, 101.13, 101.40, 101.77, 102.05, 102.38, 102.71, 103.02, 103.44, 103.90};
        const double errors[] = {0.02, -0.03, 0.01, 0.60, -0.02, 0.03, -0.01, 0.02, -0.03, 0.01, -0.02};
        QByteArray text = "\xEF\xBB\xBFH,Q\r\n";  // as a spreadsheet saves it
        for (size_t i = 0; i < std::size(stages); ++i) {
            text += QByteArray::number(stages[i], 'f', 2) + ',' +
                    QByteArray::number(curve(stages[i]) * (1 + errors[i]), 'f', 3) + "\r\n";
        }
        return write(QStringLiteral("gaugings.csv"), text);
    }

    QTemporaryDir folder;
};

TEST_F(NorvikStationTest, CurvePrintsTheFitTheChecksAndEveryPoint) {
    const ProcessRun run = station({QStringLiteral("curve"), gaugings()});
    ASSERT_EQ(run.exitCode, 0) << run.error.toStdString();
    EXPECT_TRUE(run.error.isEmpty()) << run.error.toStdString();
    const nlohmann::json out = parsed(run.out);
    ASSERT_TRUE(out.is_object()) << run.out.toStdString();
    for (const char* key : {"C", "H0", "n", "se_percent", "band95", "sign_test", "run_test", "points"}) {
        EXPECT_TRUE(out.contains(key)) << key;
    }
    for (const char* test : {"sign_test", "run_test", "mean_deviation_test"}) {
        EXPECT_TRUE(out[test]["statistic"].is_number()) << test;
        EXPECT_TRUE(out[test]["critical"].is_number()) << test;
        EXPECT_TRUE(out[test]["pass"].is_boolean()) << test;
        EXPECT_EQ(out[test]["level"], 0.05) << test;
    }
    ASSERT_EQ(out["points"].size(), 11u);
    EXPECT_EQ(out["fitted_points"], 11);
    const nlohmann::json& fourth = out["points"][3];
    EXPECT_EQ(fourth["index"], 4);
    EXPECT_DOUBLE_EQ(fourth["H"].get<double>(), 101.40);
    EXPECT_FALSE(fourth["excluded"].get<bool>());
    // Each deviation is the point's against the printed curve.
    for (const nlohmann::json& point : out["points"]) {
        const double q = out["C"].get<double>() *
                         std::pow(point["H"].get<double>() - out["H0"].get<double>(), out["n"].get<double>());
        EXPECT_NEAR(point["Q_curve"].get<double>(), q, q * 1e-9);
        EXPECT_NEAR(point["deviation_percent"].get<double>(), (point["Q"].get<double>() - q) / q * 100, 1e-6);
    }
    const nlohmann::json& band = out["band95"];
    EXPECT_EQ(band["degrees_of_freedom"], 8);
    ASSERT_EQ(band["points"].size(), 11u);
    for (const nlohmann::json& at : band["points"]) {
        const double q = out["points"][at["index"].get<int>() - 1]["Q_curve"].get<double>();
        EXPECT_LT(at["lower"].get<double>(), q);
        EXPECT_GT(at["upper"].get<double>(), q);
    }
}

TEST_F(NorvikStationTest, ExcludedPointsLeaveTheFitButStayInTheOutput) {
    const QString points = gaugings();
    const nlohmann::json all = parsed(station({QStringLiteral("curve"), points}).out);
    const ProcessRun run = station({QStringLiteral("curve"), points, QStringLiteral("--exclude"), QStringLiteral("4")});
    ASSERT_EQ(run.exitCode, 0) << run.error.toStdString();
    const nlohmann::json out = parsed(run.out);
    ASSERT_TRUE(out.is_object());
    EXPECT_EQ(out["fitted_points"], 10);
    EXPECT_EQ(out["sign_test"]["points"], 10);
    ASSERT_EQ(out["points"].size(), 11u);
    EXPECT_TRUE(out["points"][3]["excluded"].get<bool>());
    EXPECT_NEAR(out["points"][3]["deviation_percent"].get<double>(), 60, 3);
    EXPECT_EQ(out["band95"]["degrees_of_freedom"], 7);
    // Without the bad float the curve is the river's again.
    EXPECT_NEAR(out["n"].get<double>(), 1.8, 0.05);
    EXPECT_LT(out["se_percent"].get<double>(), all["se_percent"].get<double>() / 3);

    const nlohmann::json several = parsed(
        station({QStringLiteral("curve"), points, QStringLiteral("--exclude"), QStringLiteral("4,1"),
                 QStringLiteral("--exclude"), QStringLiteral("11")})
            .out);
    EXPECT_EQ(several["fitted_points"], 8);
}

TEST_F(NorvikStationTest, TheSainteAnneExampleFromTheCommandLine) {
    const ProcessRun run =
        station({QStringLiteral("curve"), QStringLiteral(NORVIK_STATION_FIXTURES "/sainte_anne_050408.csv")});
    ASSERT_EQ(run.exitCode, 0) << run.error.toStdString();
    const nlohmann::json out = parsed(run.out);
    EXPECT_NEAR(out["C"].get<double>(), 76.38924950581774, 1e-2);
    EXPECT_NEAR(out["H0"].get<double>(), 26.54581500260024, 1e-4);
    EXPECT_NEAR(out["n"].get<double>(), 1.653076883262162, 1e-4);
}

TEST_F(NorvikStationTest, WrongArgumentsAndUnusableFiles) {
    const QString good = gaugings();
    const QString two = write(QStringLiteral("two.csv"), "H,Q\n100.5,3.4\n101.0,8.0\n");
    const QString word = write(QStringLiteral("word.csv"), "H,Q\n100.5,3.4\n101.0,很多\n102,40\n");
    const QString noHeader = write(QStringLiteral("noheader.csv"), "100.5,3.4\n101.0,8.0\n102,40\n");
    const QString dry = write(QStringLiteral("dry.csv"), "H,Q\n100.5,0\n101.0,8.0\n102,40\n103,90\n");
    const QString empty = write(QStringLiteral("empty.csv"), "");
    const struct {
        QStringList arguments;
        int exitCode;
        QString message;
    } cases[] = {
        {{}, 2, QStringLiteral("缺少命令")},
        {{QStringLiteral("fit")}, 2, QStringLiteral("不认识的命令“fit”")},
        {{QStringLiteral("curve")}, 2, QStringLiteral("curve 缺少测点文件")},
        {{QStringLiteral("curve"), good, good}, 2, QStringLiteral("只能给出一个测点文件")},
        {{QStringLiteral("curve"), good, QStringLiteral("--exclude"), QStringLiteral("0")}, 2,
         QStringLiteral("--exclude 的序号 0 超出范围")},
        {{QStringLiteral("curve"), good, QStringLiteral("--exclude"), QStringLiteral("12")}, 2,
         QStringLiteral("--exclude 的序号 12 超出范围：测点文件有 11 个测点")},
        {{QStringLiteral("curve"), good, QStringLiteral("--exclude"), QStringLiteral("2;3")}, 2,
         QStringLiteral("--exclude 的“2;3”不是测点序号")},
        {{QStringLiteral("curve"), good, QStringLiteral("--h0"), QStringLiteral("低")}, 2,
         QStringLiteral("--h0 的值“低”不是数")},
        {{QStringLiteral("curve"), good, QStringLiteral("--station"), QStringLiteral("1")}, 2, QStringLiteral("station")},
        {{QStringLiteral("--catalogue"), folder.filePath(QStringLiteral("c.sqlite")), QStringLiteral("curve"), good}, 2,
         QStringLiteral("不用 --catalogue")},
        {{QStringLiteral("curve"), folder.filePath(QStringLiteral("none.csv"))}, 1, QStringLiteral("无法读取测点文件")},
        {{QStringLiteral("curve"), folder.path()}, 1, QStringLiteral("无法读取测点文件")},
        {{QStringLiteral("curve"), empty}, 1, QStringLiteral("是空的")},
        {{QStringLiteral("curve"), two}, 1, QStringLiteral("参与定线的测点只有 2 个，至少要 3 个")},
        {{QStringLiteral("curve"), word}, 1, QStringLiteral("第 3 行：流量“很多”不是数")},
        {{QStringLiteral("curve"), noHeader}, 1, QStringLiteral("第 1 行：表头要有 H 和 Q 两列")},
        {{QStringLiteral("curve"), dry}, 1, QStringLiteral("第 1 个测点的流量 0 m³/s 不是正数")},
        {{QStringLiteral("curve"), good, QStringLiteral("--h0"), QStringLiteral("101")}, 1,
         QStringLiteral("第 1 个测点的水位 100.52 m 不高于零流量水位 H₀ = 101 m")},
    };
    for (const auto& c : cases) {
        const ProcessRun run = station(c.arguments);
        const std::string shown = c.arguments.join(u' ').toStdString();
        EXPECT_EQ(run.exitCode, c.exitCode) << shown << ": " << run.error.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << shown;
        ASSERT_EQ(run.errorLines().size(), 1) << shown << ": " << run.error.toStdString();
        EXPECT_TRUE(run.errorLines().front().startsWith(QStringLiteral("norvik-station: "))) << shown;
        EXPECT_TRUE(run.errorLines().front().contains(c.message)) << shown << ": " << run.error.toStdString();
    }
    // An excluded point may be one no curve could take.
    EXPECT_EQ(station({QStringLiteral("curve"), dry, QStringLiteral("--exclude"), QStringLiteral("1")}).exitCode, 0);
}

TEST_F(NorvikStationTest, HelpAndVersion) {
    const ProcessRun help = station({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    const QString text = QString::fromUtf8(help.out);
    EXPECT_TRUE(text.startsWith(QStringLiteral("用法：norvik-station "))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("curve"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("--catalogue"))) << text.toStdString();

    const ProcessRun curveHelp = station({QStringLiteral("curve"), QStringLiteral("--help")});
    EXPECT_EQ(curveHelp.exitCode, 0);
    const QString curveText = QString::fromUtf8(curveHelp.out);
    EXPECT_TRUE(curveText.startsWith(QStringLiteral("用法：norvik-station curve "))) << curveText.toStdString();
    EXPECT_TRUE(curveText.contains(QStringLiteral("--exclude"))) << curveText.toStdString();

    const ProcessRun version = station({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.trimmed(), QByteArray("norvik-station ") + NORVIK_VERSION);
}

// A field day at a station through the built program: the station, the
// logs scanned, the browser's filters, measurements added as the 测流
// window saves them, the station's curve, and each wrong input.
class StationCatalogueTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        river = new QTemporaryDir;
        ASSERT_TRUE(river->isValid());
        ASSERT_TRUE(recordRiverMeasurement(river->path(), riverLogs));
    }
    static void TearDownTestSuite() {
        delete river;
        river = nullptr;
    }

    void SetUp() override {
        catalogue = folder.filePath(QStringLiteral("laptop/catalogue.sqlite"));
        logs = folder.filePath(QStringLiteral("laptop/GPS_Data_LOG"));
        ASSERT_TRUE(QDir().mkpath(logs));
        environment = QProcessEnvironment::systemEnvironment();
        // Days are this computer's days: the test fixes its time zone, and keeps
        // whatever the program might write of its own in the laptop's folder.
        environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
        environment.insert(QStringLiteral("HOME"), folder.filePath(QStringLiteral("laptop/home")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("laptop/home/.config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), folder.filePath(QStringLiteral("laptop/home/.local/share")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), folder.filePath(QStringLiteral("laptop/home/.cache")));
    }

    ProcessRun run(QStringList arguments, const QString& catalogueFile = {}) {
        arguments.prepend(catalogueFile.isEmpty() ? catalogue : catalogueFile);
        arguments.prepend(QStringLiteral("--catalogue"));
        return runProgram(QStringLiteral(NORVIK_STATION), arguments, environment);
    }

    nlohmann::json ok(const QStringList& arguments, const QString& catalogueFile = {}) {
        const ProcessRun result = run(arguments, catalogueFile);
        EXPECT_EQ(result.exitCode, 0) << arguments.join(u' ').toStdString() << ": " << result.error.toStdString();
        EXPECT_TRUE(result.error.isEmpty()) << result.error.toStdString();
        return parsed(result.out);
    }

    // The river's measurement as the 测流 window saves it, with a float
    // coefficient that makes its discharge that of another day.
    QString measurementFile(const QString& name, double coefficient, std::optional<double> waterLevel = {}) {
        const Settings settings;
        Measurement measurement;
        measurement.name = name;
        measurement.date = QStringLiteral("2024-05-01");
        measurement.observer = QStringLiteral("王");
        measurement.waterLevel = waterLevel;
        const QStringList corners = riverLogs.middle.split(u',');
        measurement.section = {{corners[0].toDouble(), corners[1].toDouble()}, {corners[2].toDouble(), corners[3].toDouble()}, 30, 30};
        measurement.sounding = trackFromPositionLog(riverLogs.sounding, settings);
        for (const QString& path : riverLogs.floats) measurement.floats.push_back(trackFromPositionLog(path, settings));
        measurement.options.floatCoefficient = coefficient;
        const QString path = folder.filePath(QStringLiteral("laptop/") + name + QStringLiteral(".json"));
        saveMeasurement(path, measurement);
        return path;
    }

    void fieldDay() {
        ok({QStringLiteral("station"), QStringLiteral("40101500"), QStringLiteral("--name"), QStringLiteral("利津"),
            QStringLiteral("--latitude"), QStringLiteral("37.51"), QStringLiteral("--longitude"), QStringLiteral("118.30")});
        ASSERT_TRUE(writePositionLog(logs + QStringLiteral("/20240501_08000000.csv"),
                                     {QDateTime(QDate(2024, 5, 1), QTime(0, 0), Qt::UTC), 120}));
        ASSERT_TRUE(writePositionLog(logs + QStringLiteral("/20240503_09000000.csv"),
                                     {QDateTime(QDate(2024, 5, 3), QTime(1, 0), Qt::UTC), 60}));
        ASSERT_TRUE(writeEchoLog(logs + QStringLiteral("/20240501_08000000_SF0050.csv"),
                                 QDateTime(QDate(2024, 5, 1), QTime(0, 0, 5), Qt::UTC), 100));
    }

    static QTemporaryDir* river;
    static RiverLogs riverLogs;
    QTemporaryDir folder;
    QString catalogue, logs;
    QProcessEnvironment environment;
};

QTemporaryDir* StationCatalogueTest::river = nullptr;
RiverLogs StationCatalogueTest::riverLogs;

TEST_F(StationCatalogueTest, AFieldDayFromScanToTheStationsCurve) {
    fieldDay();
    const nlohmann::json scanned = ok({QStringLiteral("scan"), logs, QStringLiteral("--station"), QStringLiteral("40101500"),
                                       QStringLiteral("--label"), QStringLiteral("测深")});
    EXPECT_EQ(scanned["added"], 3);
    EXPECT_EQ(ok({QStringLiteral("scan"), logs})["unchanged"], 3);

    const struct {
        QStringList filter;
        std::vector<std::string> files;
    } lists[] = {
        {{}, {"20240501_08000000.csv", "20240501_08000000_SF0050.csv", "20240503_09000000.csv"}},
        {{"--kind", "echo"}, {"20240501_08000000_SF0050.csv"}},
        {{"--kind", "position", "--station", "40101500"}, {"20240501_08000000.csv", "20240503_09000000.csv"}},
        {{"--from", "2024-05-02"}, {"20240503_09000000.csv"}},
        {{"--to", "2024-05-01"}, {"20240501_08000000.csv", "20240501_08000000_SF0050.csv"}},
        // By overlap: a log that began before the range and ended in it; the
        // echo log had ended before it began.
        {{"--from", "2024-05-01T08:01:50+08:00", "--to", "2024-05-01T00:30:00Z"}, {"20240501_08000000.csv"}},
        {{"--from", "2024-05-01T00:03:00Z", "--to", "2024-05-02"}, {}},
        {{"--label", "测深"}, {"20240501_08000000.csv", "20240501_08000000_SF0050.csv", "20240503_09000000.csv"}},
        {{"--label", "浮标"}, {}},
    };
    for (const auto& list : lists) {
        QStringList arguments{QStringLiteral("list")};
        arguments += list.filter;
        const nlohmann::json out = ok(arguments);
        std::vector<std::string> files;
        for (const auto& log : out["logs"]) files.push_back(QFileInfo(QString::fromStdString(log["path"].get<std::string>())).fileName().toStdString());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, list.files) << list.filter.join(u' ').toStdString();
        EXPECT_EQ(out["count"], list.files.size());
    }
    const nlohmann::json echo = ok({QStringLiteral("list"), QStringLiteral("--kind"), QStringLiteral("echo")})["logs"][0];
    EXPECT_EQ(echo["start"], "2024-05-01T00:00:05.000Z");
    EXPECT_EQ(echo["rows"], 100);
    EXPECT_EQ(echo["station"], "40101500");
    EXPECT_EQ(echo["label"], "测深");

    // Five gaugings over the season: each discharge is the river's with another coefficient.
    const double coefficients[] = {0.62, 0.70, 0.78, 0.85, 0.93};
    const double stages[] = {10.21, 10.48, 10.80, 11.12, 11.50};
    std::vector<std::string> uids;
    double previous = 0;
    for (int i = 0; i < 4; ++i) {
        const QString file = measurementFile(QStringLiteral("测流%1").arg(i + 1), coefficients[i], 9.0);
        const nlohmann::json added = ok({QStringLiteral("add-measurement"), file, QStringLiteral("--station"), QStringLiteral("40101500"),
                                         QStringLiteral("--water-level"), QString::number(stages[i])});
        EXPECT_EQ(added["water_level"], stages[i]);  // the level given wins over the file's
        EXPECT_EQ(added["station"], "40101500");
        EXPECT_EQ(added["method"], "浮标法");
        EXPECT_EQ(added["observer"], "王");
        EXPECT_EQ(added["inputs"].size(), riverLogs.floats.size() + 1);
        EXPECT_TRUE(added["curve"].is_null());
        EXPECT_GT(added["discharge"].get<double>(), previous);
        EXPECT_NEAR(added["discharge"].get<double>(), computeMeasurement(loadMeasurement(file)).discharge->discharge, 1e-9);
        previous = added["discharge"].get<double>();
        uids.push_back(added["uid"]);
    }
    // The same file again is the same measurement.
    const nlohmann::json again = ok({QStringLiteral("add-measurement"), folder.filePath(QStringLiteral("laptop/测流1.json")),
                                     QStringLiteral("--station"), QStringLiteral("40101500"), QStringLiteral("--water-level"),
                                     QString::number(stages[0])});
    EXPECT_EQ(again["uid"], uids[0]);
    EXPECT_EQ(ok({QStringLiteral("measurements"), QStringLiteral("--station"), QStringLiteral("40101500")})["measurements"].size(), 4u);

    const nlohmann::json curve = ok({QStringLiteral("curve"), QStringLiteral("--station"), QStringLiteral("40101500"),
                                     QStringLiteral("--save"), QStringLiteral("--valid-from"), QStringLiteral("2024-01-01")});
    EXPECT_EQ(curve["station"], "40101500");
    EXPECT_EQ(curve["fitted_points"], 4);
    ASSERT_EQ(curve["points"].size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(curve["points"][i]["measurement"], uids[i]);
        EXPECT_EQ(curve["points"][i]["H"], stages[i]);
    }
    ASSERT_TRUE(curve["saved"].is_string());

    // A new gauging shows its deviation from the saved curve the moment it is added.
    const nlohmann::json fifth = ok({QStringLiteral("add-measurement"), measurementFile(QStringLiteral("测流5"), coefficients[4]),
                                     QStringLiteral("--station"), QStringLiteral("40101500"), QStringLiteral("--water-level"),
                                     QString::number(stages[4])});
    EXPECT_EQ(fifth["curve"], curve["saved"]);
    const double onCurve = curve["C"].get<double>() * std::pow(stages[4] - curve["H0"].get<double>(), curve["n"].get<double>());
    EXPECT_NEAR(fifth["deviation_percent"].get<double>(), (fifth["discharge"].get<double>() - onCurve) / onCurve * 100, 1e-6);
}

TEST_F(StationCatalogueTest, WrongArgumentsAndUnusableInputs) {
    fieldDay();
    ok({QStringLiteral("station"), QStringLiteral("40102000"), QStringLiteral("--name"), QStringLiteral("高村")});
    const QString measurement = measurementFile(QStringLiteral("测流"), 0.85, 10.4);
    const QString log = logs + QStringLiteral("/20240501_08000000.csv");
    const QString station = QStringLiteral("40101500");
    const struct {
        QStringList arguments;
        int exitCode;
        QString message;
    } cases[] = {
        {{"station", "999"}, 1, QStringLiteral("资料库中没有代码为“999”的测站")},
        {{"station", "999", "--latitude", "1"}, 2, QStringLiteral("新测站需要 --name")},
        {{"station", station, "--latitude", "91"}, 2, QStringLiteral("--latitude 应在 -90 到 90 度之间")},
        {{"station"}, 2, QStringLiteral("station 需要一个测站代码")},
        {{"scan", folder.filePath("nowhere")}, 1, QStringLiteral("不是文件夹")},
        {{"scan", logs, "--station", "000"}, 1, QStringLiteral("资料库中没有代码为“000”的测站")},
        {{"scan", logs, "--kind", "depth"}, 2, QStringLiteral("--kind 的“depth”不是记录种类")},
        {{"list", "--from", "5月1日"}, 2, QStringLiteral("--from 的“5月1日”不是日期")},
        {{"list", "--from", "2024-05-03", "--to", "2024-05-01"}, 2, QStringLiteral("--from 晚于 --to")},
        {{"list", "--station", "000"}, 1, QStringLiteral("资料库中没有代码为“000”的测站")},
        {{"add-measurement", measurement}, 2, QStringLiteral("需要 --station")},
        {{"add-measurement", measurement, "--station", station, "--water-level", "高"}, 2, QStringLiteral("不是数")},
        {{"add-measurement", log, "--station", station}, 1, QStringLiteral("不是测流文件")},
        {{"add-measurement", folder.filePath("none.json"), "--station", station}, 1, QStringLiteral("none.json")},
        {{"add-measurement", measurement, "--station", "000"}, 1, QStringLiteral("资料库中没有代码为“000”的测站")},
        {{"curve", "--station", "40102000"}, 1, QStringLiteral("没有同时有水位和流量的测流成果")},
        {{"curve", "--station", station, "--valid-from", "2024-01-01"}, 2, QStringLiteral("只与 --save 同用")},
        {{"sync"}, 2, QStringLiteral("需要 --team")},
        {{"sync", "--team", "postgresql://norvik:secret@127.0.0.1/team"}, 2, QStringLiteral("不能含密码")},
        {{"sync", "--team", "http://127.0.0.1/team"}, 2, QStringLiteral("postgresql://")},
        {{"resolve", "abc", "--keep", "mine"}, 2, QStringLiteral("--keep 的“mine”")},
        {{"resolve", "abc", "--keep", "ours"}, 1, QStringLiteral("记录 abc 没有同步冲突")},
    };
    for (const auto& c : cases) {
        const ProcessRun result = run(c.arguments);
        const std::string shown = c.arguments.join(u' ').toStdString();
        EXPECT_EQ(result.exitCode, c.exitCode) << shown << ": " << result.error.toStdString();
        EXPECT_TRUE(result.out.isEmpty()) << shown;
        ASSERT_EQ(result.errorLines().size(), 1) << shown << ": " << result.error.toStdString();
        EXPECT_TRUE(result.errorLines().front().startsWith(QStringLiteral("norvik-station: "))) << shown;
        EXPECT_TRUE(result.errorLines().front().contains(c.message)) << shown << ": " << result.error.toStdString();
    }
    const ProcessRun folderAsCatalogue = run({QStringLiteral("list")}, folder.path());
    EXPECT_EQ(folderAsCatalogue.exitCode, 1);
    EXPECT_TRUE(folderAsCatalogue.error.contains("是文件夹")) << folderAsCatalogue.error.toStdString();
}

// Two laptops (two catalogues) sharing the station's record through a
// PostgreSQL server, with the password only in the environment.
TEST_F(StationCatalogueTest, SyncThroughATeamDatabaseWithThePasswordInTheEnvironmentOnly) {
    PostgresServer server;
    ASSERT_TRUE(server.start()) << server.problem().toStdString();
    ASSERT_TRUE(server.createDatabase(QStringLiteral("黄河下游")));
    const QString team = QStringLiteral("postgresql://%1@127.0.0.1:%2/黄河下游").arg(PostgresServer::user()).arg(server.port());
    environment.insert(QStringLiteral("PGPASSWORD"), server.password());
    const QString other = folder.filePath(QStringLiteral("other/catalogue.sqlite"));

    fieldDay();
    ok({QStringLiteral("scan"), logs, QStringLiteral("--station"), QStringLiteral("40101500")});
    ok({QStringLiteral("add-measurement"), measurementFile(QStringLiteral("测流"), 0.85, 10.4), QStringLiteral("--station"),
        QStringLiteral("40101500")});

    const nlohmann::json up = ok({QStringLiteral("sync"), QStringLiteral("--team"), team});
    EXPECT_EQ(up["team"], team.toStdString());
    EXPECT_EQ(up["up"], (nlohmann::json{{"stations", 1}, {"logs", 3}, {"marks", 0}, {"measurements", 1}, {"rating_curves", 0}}));
    EXPECT_EQ(up["files_up"], 4);
    EXPECT_GT(up["bytes_up"].get<qint64>(), 1000);

    const QString otherFiles = folder.filePath(QStringLiteral("other/下载"));
    const nlohmann::json down = ok({QStringLiteral("sync"), QStringLiteral("--team"), team, QStringLiteral("--files"), otherFiles}, other);
    EXPECT_EQ(down["down"], up["up"]);
    EXPECT_EQ(down["files_down"], 4);
    EXPECT_EQ(down["bytes_down"], up["bytes_up"]);
    EXPECT_EQ(down["files_folder"], QDir::cleanPath(otherFiles).toStdString());
    const nlohmann::json listed = ok({QStringLiteral("list"), QStringLiteral("--station"), QStringLiteral("40101500")}, other);
    ASSERT_EQ(listed["count"], 3);
    for (const auto& log : listed["logs"]) {
        const QString path = QString::fromStdString(log["path"].get<std::string>());
        EXPECT_TRUE(path.startsWith(otherFiles + QStringLiteral("/logs/"))) << path.toStdString();
        EXPECT_EQ(fileBytes(path), fileBytes(logs + u'/' + QFileInfo(path).fileName()));
    }
    // Again: the folder recorded the first time is used, and nothing moves.
    for (const QString& laptop : {catalogue, other}) {
        const nlohmann::json again = ok({QStringLiteral("sync"), QStringLiteral("--team"), team}, laptop);
        EXPECT_EQ(again["files_up"].get<int>() + again["files_down"].get<int>(), 0);
        for (const char* way : {"up", "down"}) {
            for (const auto& [table, count] : again[way].items()) EXPECT_EQ(count, 0) << way << ' ' << table;
        }
    }
    EXPECT_EQ(ok({QStringLiteral("sync"), QStringLiteral("--team"), team}, other)["files_folder"],
              QDir::cleanPath(otherFiles).toStdString());

    // The same station renamed on both: the second to sync keeps both and the user chooses.
    ok({QStringLiteral("station"), QStringLiteral("40101500"), QStringLiteral("--name"), QStringLiteral("利津（甲）")});
    ok({QStringLiteral("station"), QStringLiteral("40101500"), QStringLiteral("--name"), QStringLiteral("利津（乙）")}, other);
    ok({QStringLiteral("sync"), QStringLiteral("--team"), team});
    const nlohmann::json clash = ok({QStringLiteral("sync"), QStringLiteral("--team"), team}, other);
    EXPECT_EQ(clash["new_conflicts"], 1);
    const nlohmann::json conflicts = ok({QStringLiteral("conflicts")}, other)["conflicts"];
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_EQ(conflicts[0]["table"], "stations");
    EXPECT_EQ(conflicts[0]["ours"]["name"], "利津（乙）");
    EXPECT_EQ(conflicts[0]["theirs"]["name"], "利津（甲）");
    const QString uid = QString::fromStdString(conflicts[0]["uid"].get<std::string>());
    EXPECT_EQ(ok({QStringLiteral("resolve"), uid, QStringLiteral("--keep"), QStringLiteral("theirs")}, other)["kept"], "theirs");
    EXPECT_EQ(ok({QStringLiteral("station"), QStringLiteral("40101500")}, other)["name"], "利津（甲）");
    EXPECT_EQ(ok({QStringLiteral("sync"), QStringLiteral("--team"), team}, other)["open_conflicts"], 0);

    // A wrong password and a server that is gone: one line each, without the password.
    QProcessEnvironment wrong = environment;
    const QString badPassword = QStringLiteral("Wr0ng-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    wrong.insert(QStringLiteral("PGPASSWORD"), badPassword);
    const ProcessRun refused = runProgram(QStringLiteral(NORVIK_STATION),
                                          {QStringLiteral("--catalogue"), catalogue, QStringLiteral("sync"), QStringLiteral("--team"), team}, wrong);
    EXPECT_EQ(refused.exitCode, 1);
    ASSERT_EQ(refused.errorLines().size(), 1) << refused.error.toStdString();
    EXPECT_TRUE(refused.errorLines()[0].contains(QStringLiteral("无法连接团队数据库"))) << refused.error.toStdString();
    EXPECT_FALSE(refused.error.contains(badPassword.toUtf8()));
    server.stop();
    const ProcessRun gone = run({QStringLiteral("sync"), QStringLiteral("--team"), team});
    EXPECT_EQ(gone.exitCode, 1);
    EXPECT_EQ(gone.errorLines().size(), 1) << gone.error.toStdString();

    // Nothing any of it wrote holds a password.
    const QStringList written = filesUnder(folder.path());
    EXPECT_GE(written.size(), 10);
    for (const QString& path : written) {
        const QByteArray bytes = fileBytes(path);
        EXPECT_FALSE(bytes.contains(server.password().toUtf8())) << path.toStdString();
        EXPECT_FALSE(bytes.contains(badPassword.toUtf8())) << path.toStdString();
    }
}

}  // namespace
