// norvik-discharge as a user runs it: on logs recorded from the simulated
// river, on a saved measurement, and on each kind of bad input.
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "net/codepage.h"
#include "record/measurement_log.h"
#include "river_recording.h"
#include "support/test_support.h"
#include "survey/measurement_file.h"
#include "survey/position_track.h"

using namespace norvik;
using namespace norvik::testing;

namespace {

ProcessRun discharge(const QStringList& arguments) { return runProgram(QStringLiteral(NORVIK_DISCHARGE), arguments); }

nlohmann::json parsed(const QByteArray& out) { return nlohmann::json::parse(out.begin(), out.end(), nullptr, false); }

class SimulatedRiverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new QTemporaryDir;
        ASSERT_TRUE(folder->isValid());
        RiverLogs logs;
        ASSERT_TRUE(recordRiverMeasurement(folder->path(), logs));
        sounding = logs.sounding;
        floats = logs.floats;
        middle = logs.middle;
        trueDischarge = logs.trueDischarge;
        ratio = logs.meanToSurfaceRatio;
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }

    static QStringList arguments() {
        QStringList list{"--middle",      middle,
                         "--upper",       "30",
                         "--lower",       "30",
                         "--sounding",    sounding,
                         "--coefficient", QString::number(ratio, 'g', 17)};
        for (const QString& path : floats) list << "--float" << path;
        return list;
    }

    static QTemporaryDir* folder;
    static QString sounding;
    static QStringList floats;
    static QString middle;
    static double trueDischarge;
    static double ratio;
};

QTemporaryDir* SimulatedRiverTest::folder = nullptr;
QString SimulatedRiverTest::sounding;
QStringList SimulatedRiverTest::floats;
QString SimulatedRiverTest::middle;
double SimulatedRiverTest::trueDischarge = 0;
double SimulatedRiverTest::ratio = 0;

TEST_F(SimulatedRiverTest, DischargeWithinThreePercentOfTheRiversTruth) {
    const ProcessRun run = discharge(arguments());
    ASSERT_EQ(run.exitCode, 0) << run.error.toStdString();
    EXPECT_TRUE(run.error.isEmpty()) << run.error.toStdString();
    const nlohmann::json out = parsed(run.out);
    ASSERT_TRUE(out.is_object()) << run.out.toStdString();

    const std::vector<std::string> keys{"discharge", "virtual_discharge", "area",   "width",    "mean_depth",
                                        "max_depth", "mean_velocity",     "floats", "verticals"};
    std::vector<std::string> seen;
    for (const auto& [key, value] : out.items()) seen.push_back(key);
    std::sort(seen.begin(), seen.end());
    std::vector<std::string> expected = keys;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);

    const double figure = out.at("discharge").get<double>();
    EXPECT_NEAR(figure, trueDischarge, 0.03 * trueDischarge) << "true " << trueDischarge;
    EXPECT_NEAR(out.at("width").get<double>(), 40, 1.5);
    EXPECT_NEAR(out.at("max_depth").get<double>(), 3.2, 0.1);
    EXPECT_NEAR(out.at("virtual_discharge").get<double>() * ratio, figure, 1e-9);
    EXPECT_NEAR(out.at("mean_velocity").get<double>() * out.at("area").get<double>(), figure, 1e-9);

    ASSERT_EQ(out.at("floats").size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        const auto& run = out.at("floats").at(i);
        EXPECT_EQ(run.at("file").get<std::string>(), floats[int(i)].toStdString());
        EXPECT_TRUE(run.at("valid").get<bool>()) << run.dump();
        EXPECT_EQ(run.at("reason").get<std::string>(), "");
        // Released every 4 m from the first bank; GNSS noise of 0.5 m.
        EXPECT_NEAR(run.at("start_distance").get<double>(), 2 + 4.0 * i, 1.5) << i;
        EXPECT_GT(run.at("travel_time").get<double>(), 40);
        EXPECT_NEAR(run.at("velocity").get<double>() * run.at("travel_time").get<double>(), 60, 1e-6);
    }
    const auto& verticals = out.at("verticals");
    ASSERT_GE(verticals.size(), 38u);
    EXPECT_EQ(verticals.front().at("velocity").get<double>(), 0);
    EXPECT_EQ(verticals.back().at("velocity").get<double>(), 0);
    for (const auto& vertical : verticals) {
        EXPECT_EQ(vertical.size(), 3u);
        EXPECT_TRUE(vertical.contains("start_distance") && vertical.contains("depth") && vertical.contains("velocity"));
    }
}

TEST_F(SimulatedRiverTest, TheBankPointsMayBeGivenEitherWay) {
    const QStringList corners = middle.split(',');
    QStringList reversed = arguments();
    reversed[1] = QStringList{corners[2], corners[3], corners[0], corners[1]}.join(',');
    const ProcessRun forward = discharge(arguments());
    const ProcessRun backward = discharge(reversed);
    ASSERT_EQ(forward.exitCode, 0);
    ASSERT_EQ(backward.exitCode, 0) << backward.error.toStdString();
    const auto a = parsed(forward.out), b = parsed(backward.out);
    EXPECT_NEAR(a.at("discharge").get<double>(), b.at("discharge").get<double>(),
                0.01 * a.at("discharge").get<double>());
    const double width = b.at("width").get<double>();
    // 起点距 from the other bank now.
    EXPECT_NEAR(b.at("floats").at(0).at("start_distance").get<double>(), 40 - 2, 1.5) << width;
}

TEST_F(SimulatedRiverTest, ASavedMeasurementGivesTheSameFigures) {
    const Settings settings;
    Measurement measurement;
    const QStringList corners = middle.split(',');
    measurement.section = {
        {corners[0].toDouble(), corners[1].toDouble()}, {corners[2].toDouble(), corners[3].toDouble()}, 30, 30};
    measurement.sounding = trackFromPositionLog(sounding, settings);
    for (const QString& path : floats) measurement.floats.push_back(trackFromPositionLog(path, settings));
    measurement.options.floatCoefficient = ratio;
    const QString saved = folder->filePath("测流.json");
    saveMeasurement(saved, measurement);

    const ProcessRun fromLogs = discharge(arguments());
    const ProcessRun fromFile = discharge({saved});
    ASSERT_EQ(fromFile.exitCode, 0) << fromFile.error.toStdString();
    ASSERT_EQ(fromLogs.exitCode, 0);
    const auto a = parsed(fromLogs.out), b = parsed(fromFile.out);
    for (const char* key : {"discharge", "virtual_discharge", "area", "width", "mean_depth", "max_depth"}) {
        EXPECT_NEAR(a.at(key).get<double>(), b.at(key).get<double>(), 1e-6) << key;
    }
    EXPECT_EQ(b, nlohmann::json::parse(resultsJson(computeMeasurement(loadMeasurement(saved))).dump()));
}

TEST_F(SimulatedRiverTest, BadInputEndsWithOneLineAndAFailure) {
    const QString stray = folder->filePath("stray.csv");
    {
        QFile file(stray);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("hello,world\r\n1,2\r\n");
    }
    const QString missing = folder->filePath("nothing-here.csv");
    const QString floatFile = floats.first();
    const QStringList base{"--middle", middle, "--upper", "30", "--lower", "30", "--sounding", sounding};
    const QStringList corners = middle.split(',');
    const QString samePoint = QStringList{corners[0], corners[1], corners[0], corners[1]}.join(',');
    struct Case {
        const char* name;
        QStringList arguments;
        QString expected;  // a part of the one line
    };
    const Case cases[] = {
        {"missing float file", base + QStringList{"--float", missing}, missing},
        {"missing sounding file",
         QStringList{"--middle", middle, "--upper", "30", "--lower", "30", "--sounding", missing, "--float", floatFile},
         missing},
        {"not a position log", base + QStringList{"--float", stray}, QStringLiteral("不是位置记录文件")},
        // The sounding crossing drifts with no float: it never passes the upper line.
        {"no valid float", base + QStringList{"--float", sounding}, QStringLiteral("没有有效的浮标")},
        {"zero-length section",
         QStringList{"--middle", samePoint, "--upper", "30", "--lower", "30", "--sounding", sounding, "--float",
                     floatFile},
         QStringLiteral("断面线长度为零")},
        {"three corners",
         QStringList{"--middle", "1,2,3", "--upper", "30", "--lower", "30", "--sounding", sounding, "--float",
                     floatFile},
         QStringLiteral("--middle")},
        {"not a number", base + QStringList{"--float", floatFile, "--coefficient", "0,85"}, QStringLiteral("0,85")},
        {"no float option", base, QStringLiteral("缺少 --float")},
        {"unknown option", base + QStringList{"--float", floatFile, "--speed", "3"}, QStringLiteral("--speed")},
        {"missing measurement file", {missing}, missing},
        {"measurement file that is a log", {sounding}, QStringLiteral("不是测流文件")},
    };
    for (const Case& c : cases) {
        const ProcessRun run = discharge(c.arguments);
        EXPECT_NE(run.exitCode, 0) << c.name;
        EXPECT_NE(run.exitCode, -1) << c.name << " crashed";
        EXPECT_TRUE(run.out.isEmpty()) << c.name;
        const QString error = QString::fromUtf8(run.error);
        EXPECT_EQ(error.count(u'\n'), 1) << c.name << ": " << error.toStdString();
        EXPECT_TRUE(error.startsWith(QStringLiteral("norvik-discharge: "))) << c.name;
        EXPECT_TRUE(error.contains(c.expected)) << c.name << ": " << error.toStdString();
    }
}

}  // namespace
