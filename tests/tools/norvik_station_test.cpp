// norvik-station as a user runs it: a rating curve from a points file, with
// points left out, and each kind of wrong argument and unusable file.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>

#include "support/test_support.h"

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

}  // namespace
