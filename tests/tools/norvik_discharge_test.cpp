// norvik-discharge as a user runs it: on logs recorded from the simulated
// river as one GPS float gives them (each log from the device's last spot,
// the walk to the release point, the drift and the return upstream; a
// sounding boat that drifts), on a saved measurement, and on each kind of
// bad input.
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>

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

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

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
    // A measurement file holding what `change` makes of the river's measurement.
    static QString measurementFile(const QString& name, const std::function<void(nlohmann::ordered_json&)>& change) {
        const Settings settings;
        Measurement measurement;
        const QStringList corners = middle.split(',');
        measurement.section = {
            {corners[0].toDouble(), corners[1].toDouble()}, {corners[2].toDouble(), corners[3].toDouble()}, 30, 30};
        measurement.sounding = trackFromPositionLog(sounding, settings);
        measurement.floats.push_back(trackFromPositionLog(floats.first(), settings));
        const QByteArray text = measurementInputsText(measurement);
        auto json = nlohmann::ordered_json::parse(text.begin(), text.end());
        change(json);
        const QString path = folder->filePath(name);
        const std::string dumped = json.dump();
        EXPECT_TRUE(writeFile(path, QByteArray(dumped.data(), qsizetype(dumped.size()))));
        return path;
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

TEST_F(SimulatedRiverTest, DischargeWithinThreePercentOfTheRiversTruthFromWholeFloatLogs) {
    const ProcessRun run = discharge(arguments());
    ASSERT_EQ(run.exitCode, 0) << run.error.toStdString();
    const nlohmann::json out = parsed(run.out);
    ASSERT_TRUE(out.is_object()) << run.out.toStdString();

    const std::vector<std::string> keys{"discharge",     "virtual_discharge", "area",       "width",
                                        "mean_depth",    "max_depth",         "mean_velocity", "uncertainty",
                                        "method",        "bank_coefficients", "interpolation", "band",
                                        "sounding_rows", "floats",            "verticals",  "warnings"};
    std::vector<std::string> seen;
    for (const auto& [key, value] : out.items()) seen.push_back(key);
    std::vector<std::string> expected = keys;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);

    const double figure = out.at("discharge").get<double>();
    EXPECT_NEAR(figure, trueDischarge, 0.03 * trueDischarge) << "true " << trueDischarge;
    const double percent = out.at("uncertainty").at("percent").get<double>();
    std::cout << "discharge " << figure << " ± " << percent << " % (95 %), the river's " << trueDischarge << ", "
              << (figure / trueDischarge - 1) * 100 << " %; " << out.at("uncertainty").at("components").dump()
              << "; warnings " << out.at("warnings").dump() << std::endl;
    EXPECT_LE(std::abs(figure / trueDischarge - 1) * 100, percent) << "the interval covers the truth";
    EXPECT_LT(percent, 15) << "ten floats well spread: not a wide interval";
    double squares = 0;
    for (const char* part : {"width", "depth", "velocity", "verticals", "coefficient", "timing"}) {
        squares += std::pow(out.at("uncertainty").at("components").at(part).get<double>(), 2);
    }
    EXPECT_NEAR(std::sqrt(squares), percent, 1e-9);
    EXPECT_EQ(out.at("method"), "standard");
    EXPECT_EQ(out.at("interpolation"), "monotone");
    EXPECT_EQ(out.at("band").get<double>(), 15) << "half the distance to the nearer line";
    EXPECT_NEAR(out.at("width").get<double>(), 40, 1.5);
    EXPECT_NEAR(out.at("max_depth").get<double>(), 3.2, 0.1);
    EXPECT_NEAR(out.at("virtual_discharge").get<double>() * ratio, figure, 1e-9);
    EXPECT_NEAR(out.at("mean_velocity").get<double>() * out.at("area").get<double>(), figure, 1e-9);
    // The boat drifted 12 m: every row with a depth lay within the band.
    EXPECT_EQ(out.at("sounding_rows").at("outside_band"), 0);

    ASSERT_EQ(out.at("floats").size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        const auto& run = out.at("floats").at(i);
        EXPECT_EQ(run.at("file").get<std::string>(), floats[int(i)].toStdString());
        EXPECT_TRUE(run.at("valid").get<bool>()) << run.dump();
        EXPECT_EQ(run.at("passage"), 1);
        EXPECT_EQ(run.at("reason").get<std::string>(), "");
        // Released every 4 m from the first bank; GNSS noise of 0.5 m.
        EXPECT_NEAR(run.at("start_distance").get<double>(), 2 + 4.0 * i, 1.5) << i;
        EXPECT_GT(run.at("travel_time").get<double>(), 40);
        EXPECT_NEAR(run.at("velocity").get<double>() * run.at("travel_time").get<double>(), 60, 1e-6);
        // The part used lies within the log and is far shorter: the walks are left out.
        const auto first = QDateTime::fromString(QString::fromStdString(run.at("first_fix_time")), Qt::ISODate);
        const auto last = QDateTime::fromString(QString::fromStdString(run.at("last_fix_time")), Qt::ISODate);
        ASSERT_TRUE(first.isValid() && last.isValid()) << run.dump();
        EXPECT_NEAR(first.secsTo(last), run.at("travel_time").get<double>(), 3) << i;
    }
    // The verticals of the edge strips carry no velocity of their own.
    const auto& verticals = out.at("verticals");
    ASSERT_GE(verticals.size(), 38u);
    EXPECT_TRUE(verticals.front().at("velocity").is_null());
    EXPECT_TRUE(verticals.back().at("velocity").is_null());
    for (const auto& vertical : verticals) {
        EXPECT_EQ(vertical.size(), 3u);
        EXPECT_TRUE(vertical.contains("start_distance") && vertical.contains("depth") && vertical.contains("velocity"));
    }
    // Each warning once in the JSON and once on standard error, one a line.
    const QStringList lines = run.errorLines();
    ASSERT_EQ(lines.size(), static_cast<int>(out.at("warnings").size())) << run.error.toStdString();
    for (std::size_t i = 0; i < out.at("warnings").size(); ++i) {
        const auto& warning = out.at("warnings").at(i);
        EXPECT_EQ(lines[int(i)], QStringLiteral("norvik-discharge: 提示 [%1] %2")
                                     .arg(QString::fromStdString(warning.at("code")),
                                          QString::fromStdString(warning.at("text"))));
    }
}

TEST_F(SimulatedRiverTest, LinearInterpolationAndBankCoefficientsAreOptions) {
    const ProcessRun standard = discharge(arguments());
    const ProcessRun linear = discharge(arguments() << "--interpolation" << "linear");
    const ProcessRun walls = discharge(arguments() << "--bank-coefficient" << "0.9");
    const ProcessRun each = discharge(arguments() << "--bank-coefficients" << "0.6,0.9");
    for (const ProcessRun* run : {&standard, &linear, &walls, &each}) ASSERT_EQ(run->exitCode, 0) << run->error.toStdString();
    const auto a = parsed(standard.out), b = parsed(linear.out), c = parsed(walls.out), d = parsed(each.out);
    EXPECT_EQ(b.at("interpolation"), "linear");
    EXPECT_NE(a.at("discharge"), b.at("discharge"));
    EXPECT_NEAR(a.at("discharge").get<double>(), b.at("discharge").get<double>(), 0.02 * a.at("discharge").get<double>());
    EXPECT_EQ(c.at("bank_coefficients"), nlohmann::json::array({0.9, 0.9}));
    EXPECT_EQ(d.at("bank_coefficients"), nlohmann::json::array({0.6, 0.9}));
    EXPECT_GT(c.at("discharge").get<double>(), a.at("discharge").get<double>());
}

TEST_F(SimulatedRiverTest, GivenWaterEdgesBoundTheSection) {
    const ProcessRun run = discharge(arguments() << "--edge1" << "0.5" << "--edge2" << "39.5,0.1");
    ASSERT_EQ(run.exitCode, 0) << run.error.toStdString();
    const auto out = parsed(run.out);
    EXPECT_NEAR(out.at("width").get<double>(), 39, 1e-9);
    EXPECT_EQ(out.at("verticals").front().at("start_distance"), 0.5);
    EXPECT_EQ(out.at("verticals").front().at("depth"), 0);
    EXPECT_EQ(out.at("verticals").back().at("depth"), 0.1);
    EXPECT_NEAR(out.at("discharge").get<double>(), trueDischarge, 0.03 * trueDischarge);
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
    // 起点距 from the other bank now.
    EXPECT_NEAR(b.at("floats").at(0).at("start_distance").get<double>(), 40 - 2, 1.5);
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
    const Measurement reopened = loadMeasurement(saved);
    EXPECT_EQ(b, nlohmann::json::parse(resultsJson(reopened, computeMeasurement(reopened)).dump()));
}

// Two rows in three of the sounding unreadable: the figure is computed from
// the rest, and standard error says what was dropped.
TEST_F(SimulatedRiverTest, DroppedSoundingRowsAreSaidOnStandardError) {
    QFile original(sounding);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    QStringList lines = codepage::fromAnsi(original.readAll()).split(QStringLiteral("\r\n"));
    for (int i = 1; i < lines.size(); ++i) {
        QStringList fields = lines[i].split(u',');
        if (fields.size() == 11 && i % 3 != 0) {
            fields[8] = QStringLiteral("?? m");
            lines[i] = fields.join(u',');
        }
    }
    const QString damaged = folder->filePath("damaged_sounding.csv");
    ASSERT_TRUE(writeFile(damaged, codepage::toAnsi(lines.join(QStringLiteral("\r\n")))));
    QStringList withDamaged = arguments();
    withDamaged[withDamaged.indexOf("--sounding") + 1] = damaged;
    const ProcessRun run = discharge(withDamaged);
    ASSERT_EQ(run.exitCode, 0) << run.error.toStdString();
    const auto out = parsed(run.out);
    const auto& rows = out.at("sounding_rows");
    EXPECT_GT(rows.at("unread").get<int>(), rows.at("total").get<int>() / 2);
    EXPECT_EQ(rows.at("first_problems").size(), 5u);
    EXPECT_EQ(rows.at("first_problems").at(0).at("line"), 2);
    EXPECT_TRUE(QString::fromStdString(rows.at("first_problems").at(0).at("reason")).contains(QStringLiteral("水深")));
    bool said = false;
    for (const QString& line : run.errorLines()) said = said || line.startsWith(QStringLiteral("norvik-discharge: 提示 [rows_dropped] "));
    EXPECT_TRUE(said) << run.error.toStdString();
}

TEST_F(SimulatedRiverTest, BadInputEndsWithOneLineAndAFailure) {
    const QString stray = folder->filePath("stray.csv");
    ASSERT_TRUE(writeFile(stray, "hello,world\r\n1,2\r\n"));
    // A position log saved as UTF-8 without its byte-order mark.
    const QString utf8Log = folder->filePath("utf8.csv");
    ASSERT_TRUE(writeFile(utf8Log, (kPositionLogHeader + "\r\n").toUtf8()));
    const QString missing = folder->filePath("nothing-here.csv");
    const QString floatFile = floats.first();
    const QStringList base{"--middle", middle, "--upper", "30", "--lower", "30", "--sounding", sounding};
    const QStringList withFloat = base + QStringList{"--float", floatFile};
    const QStringList corners = middle.split(',');
    const QString samePoint = QStringList{corners[0], corners[1], corners[0], corners[1]}.join(',');
    const QString newer = measurementFile("newer.json", [](auto& json) { json["version"] = 4294967297ULL; });
    const QString fractional = measurementFile("fractional.json", [](auto& json) { json["version"] = 1.0; });
    const QString farNorth =
        measurementFile("north.json", [](auto& json) { json["section"]["first"][0] = 95; });
    const QString tinyBin =
        measurementFile("bin.json", [](auto& json) { json["cross_section"]["bin"] = 1e-320; });
    const QString percentage =
        measurementFile("percentage.json", [](auto& json) { json["float_coefficient"] = 85; });
    const QString fixNorth =
        measurementFile("fix.json", [](auto& json) { json["floats"][0]["fixes"][3][1] = -91; });
    QFile whole(measurementFile("whole.json", [](auto&) {}));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray wholeBytes = whole.readAll();
    const QString truncated = folder->filePath("truncated.json");
    ASSERT_TRUE(writeFile(truncated, wholeBytes.left(wholeBytes.size() / 2)));
    const QString notUtf8 = folder->filePath("latin1.json");
    ASSERT_TRUE(writeFile(notUtf8, QByteArray(wholeBytes).replace("\"name\":\"\"", "\"name\":\"\xe9t\xe9\"")));

    struct Case {
        const char* name;
        QStringList arguments;
        int exitCode;
        QString expected;  // a part of the one line
    };
    const Case cases[] = {
        {"missing float file", base + QStringList{"--float", missing}, 1, missing},
        {"missing sounding file",
         QStringList{"--middle", middle, "--upper", "30", "--lower", "30", "--sounding", missing, "--float", floatFile},
         1, missing},
        {"not a position log", base + QStringList{"--float", stray}, 1,
         QStringLiteral("表头应为：") + kPositionLogHeader},
        {"UTF-8 without its mark", base + QStringList{"--float", utf8Log}, 1,
         QStringLiteral("没有字节顺序标记的 UTF-8")},
        // The sounding crossing drifts with no float: it never passes the upper line.
        {"no valid float", base + QStringList{"--float", sounding}, 1,
         QStringLiteral("没有有效的浮标（20240501_12352000.csv：")},
        {"zero-length section",
         QStringList{"--middle", samePoint, "--upper", "30", "--lower", "30", "--sounding", sounding, "--float",
                     floatFile},
         1, QStringLiteral("断面线长度为零")},
        {"three corners",
         QStringList{"--middle", "1,2,3", "--upper", "30", "--lower", "30", "--sounding", sounding, "--float",
                     floatFile},
         2, QStringLiteral("--middle")},
        {"latitude out of range",
         QStringList{"--middle", "95,117,36,117.1", "--upper", "30", "--lower", "30", "--sounding", sounding,
                     "--float", floatFile},
         2, QStringLiteral("--middle 的纬度1")},
        {"not a number", withFloat + QStringList{"--coefficient", "0,85"}, 2, QStringLiteral("0,85")},
        {"negative coefficient", withFloat + QStringList{"--coefficient", "-1"}, 2, QStringLiteral("0.5 到 1")},
        {"coefficient as a percentage", withFloat + QStringList{"--coefficient", "85"}, 2,
         QStringLiteral("85% 应写作 0.85")},
        {"coefficient too large", withFloat + QStringList{"--coefficient", "1e308"}, 2, QStringLiteral("超出范围")},
        {"bank coefficient", withFloat + QStringList{"--bank-coefficient", "0.3"}, 2,
         QStringLiteral("--bank-coefficient")},
        {"both bank options", withFloat + QStringList{"--bank-coefficient", "0.7", "--bank-coefficients", "0.7,0.8"},
         2, QStringLiteral("只能给出一个")},
        {"interpolation", withFloat + QStringList{"--interpolation", "spline"}, 2, QStringLiteral("spline")},
        {"edges in the wrong order", withFloat + QStringList{"--edge1", "30", "--edge2", "10"}, 1,
         QStringLiteral("两岸水边的顺序反了")},
        {"edge beyond the middle line", withFloat + QStringList{"--edge2", "55"}, 1,
         QStringLiteral("对岸水边起点距 55.00 米在中断面以外")},
        {"tiny bin", withFloat + QStringList{"--bin", "1e-320"}, 2, QStringLiteral("--bin")},
        {"no float option", base, 2, QStringLiteral("缺少 --float")},
        {"unknown option", withFloat + QStringList{"--speed", "3"}, 2, QStringLiteral("不认识的选项 --speed")},
        {"option without its value", withFloat + QStringList{"--band"}, 2, QStringLiteral("--band 后面缺少参数")},
        {"option twice", withFloat + QStringList{"--bin", "1", "--bin", "2"}, 2, QStringLiteral("--bin 只能给出一次")},
        {"missing measurement file", {missing}, 1, missing},
        {"measurement file that is a log", {sounding}, 1, QStringLiteral("不是测流文件")},
        {"version beyond any", {newer}, 1, QStringLiteral("版本 4294967297")},
        {"version not an integer", {fractional}, 1, QStringLiteral("应为整数 1")},
        {"latitude 95 in the file", {farNorth}, 1, QStringLiteral("section.first[0]（纬度） 的值 95")},
        {"a fix's latitude in the file", {fixNorth}, 1, QStringLiteral("floats[0].fixes[3][1]（纬度）")},
        {"a bin of 1e-320 in the file", {tinyBin}, 1, QStringLiteral("cross_section.bin")},
        {"a percentage in the file", {percentage}, 1, QStringLiteral("85% 应写作 0.85")},
        {"truncated measurement file", {truncated}, 1, QStringLiteral("测流文件已损坏")},
        {"measurement file not in UTF-8", {notUtf8}, 1, QStringLiteral("测流文件已损坏：不是有效的 UTF-8")},
    };
    for (const Case& c : cases) {
        const ProcessRun run = discharge(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << ": " << run.error.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << c.name;
        const QString error = QString::fromUtf8(run.error);
        EXPECT_EQ(error.count(u'\n'), 1) << c.name << ": " << error.toStdString();
        EXPECT_TRUE(error.startsWith(QStringLiteral("norvik-discharge: "))) << c.name;
        EXPECT_TRUE(error.contains(c.expected)) << c.name << ": " << error.toStdString();
    }
}

TEST_F(SimulatedRiverTest, AFileNameCannotSendEscapeSequencesToTheTerminal) {
    const QString hostile = folder->filePath(QStringLiteral("浮标\x1b]0;pwned\x07\x1b[31m.csv"));
    const ProcessRun run = discharge(QStringList{"--middle", middle, "--upper", "30", "--lower", "30", "--sounding",
                                                 sounding, "--float", hostile});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_FALSE(run.error.contains('\x1b'));
    EXPECT_FALSE(run.error.contains('\x07'));
    EXPECT_TRUE(QString::fromUtf8(run.error).contains(QStringLiteral("浮标\\x1B]0;pwned\\x07\\x1B[31m.csv")))
        << run.error.toStdString();
}

TEST(NorvikDischargeTest, HelpAndVersion) {
    const ProcessRun help = discharge({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.error.isEmpty());
    const QString text = QString::fromUtf8(help.out);
    EXPECT_TRUE(text.startsWith(QStringLiteral("用法：norvik-discharge")));
    for (const char* option : {"--middle", "--upper", "--lower", "--sounding", "--float", "--coefficient",
                               "--bank-coefficient ", "--bank-coefficients", "--interpolation", "--edge1", "--edge2",
                               "--band", "--bin", "--help", "--version"}) {
        EXPECT_TRUE(text.contains(QString::fromLatin1(option))) << option;
    }
    EXPECT_EQ(discharge({"-h"}).out, help.out);
    const ProcessRun version = discharge({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.startsWith("norvik-discharge 1."));
    EXPECT_EQ(version.out.count('\n'), 1);
}

}  // namespace
