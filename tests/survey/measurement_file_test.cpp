#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include "survey/measurement_file.h"
#include "survey/survey_error.h"
#include "survey_fixtures.h"

namespace norvik {
namespace {

using testing::at;
using testing::planeTrack;

// A 30 m wide river flowing south under a middle line running east, sounded
// every half metre, with three floats and one that stops short.
Measurement riverMeasurement() {
    Measurement m;
    m.name = QStringLiteral("浮标法测流 1");
    m.site = QStringLiteral("泺口");
    m.date = QStringLiteral("2026-12-16");
    m.observer = QStringLiteral("王工");
    m.waterLevel = 23.41;
    m.section = {at(0, 0), at(30, 0), 15, 15};
    m.sounding.source = QStringLiteral("测深.csv");
    for (int i = 0; i <= 60; ++i) {
        const double s = i * 0.5;
        m.sounding.fixes.append(testing::fixAt(1000.0 + i, at(s, 0.3 * std::sin(i)), 2.0 + std::sin(s / 30 * 3.14159) * 1.5));
    }
    m.sounding.unread = {{5, QStringLiteral("空行")}};
    m.floats = {planeTrack({{0, 8, 20}, {10, 8.2, 5}, {20, 8.1, -10}, {30, 8.3, -25}}, QStringLiteral("浮标1.csv")),
                planeTrack({{0, 15, 18}, {8, 15, 2}, {16, 15.5, -14}, {24, 15, -30}}, QStringLiteral("浮标2.csv")),
                planeTrack({{0, 22, 17}, {12, 21, -1}, {24, 22, -19}}, QStringLiteral("浮标3.csv")),
                planeTrack({{0, 25, 17}, {12, 25, 1}}, QStringLiteral("浮标4.csv"))};
    m.correction = {false, 0.1, 0.9, 0.05};
    m.options.floatCoefficient = 0.85;
    m.options.bankCoefficients = {0.7, 0.8};
    m.firstEdge = {0.25, 0.1};
    return m;
}

// A float drifting south at `velocity` straight down 起点距 s from 25 m above
// the middle line to 25 m below, a fix a second, `origin` the plane's.
SurveyTrack driftAt(double s, double velocity, const QString& name, GeoPoint origin = testing::kOrigin) {
    SurveyTrack track{name, {}, {}};
    const LocalPlane plane(origin);
    for (double t = 0; 25 - velocity * t >= -25; t += 1) track.fixes.append(testing::fixAt(t, plane.toGeo({s, 25 - velocity * t})));
    return track;
}

// Everything a hydrologist wants: a table every metre across 30 m with dry
// edges, lines 15 m either side, and six floats spread across at 1 m/s, each
// 30 s between the lines. Gives no warning.
Measurement cleanMeasurement(GeoPoint origin = testing::kOrigin) {
    Measurement m;
    const LocalPlane plane(origin);
    m.section = {plane.toGeo({0, 0}), plane.toGeo({30, 0}), 15, 15};
    m.useTable = true;
    for (int s = 0; s <= 30; ++s) m.table.push_back({double(s), s == 0 || s == 30 ? 0.0 : 2.0});
    for (const double s : {3.0, 8.0, 13.0, 18.0, 23.0, 28.0}) {
        m.floats.push_back(driftAt(s, 1, QStringLiteral("浮标%1.csv").arg(s), origin));
    }
    return m;
}

QStringList codesOf(const MeasurementResult& result) {
    QStringList codes;
    for (const MeasurementWarning& warning : result.warnings) codes << warning.code;
    return codes;
}

void expectSameFigures(const Measurement& ma, const MeasurementResult& a, const Measurement& mb,
                       const MeasurementResult& b) {
    ASSERT_TRUE(a.discharge && b.discharge);
    EXPECT_EQ(resultsJson(ma, a), resultsJson(mb, b));
    EXPECT_EQ(a.discharge->discharge, b.discharge->discharge);
    EXPECT_EQ(a.discharge->area, b.discharge->area);
}

TEST(MeasurementTest, ComputesFromSoundingAndFloats) {
    const MeasurementResult result = computeMeasurement(riverMeasurement());
    ASSERT_TRUE(result.discharge) << result.problem.toStdString();
    EXPECT_TRUE(result.problem.isEmpty());
    ASSERT_EQ(result.floats.size(), 4u);
    EXPECT_TRUE(result.floats[0].valid && result.floats[1].valid && result.floats[2].valid);
    EXPECT_EQ(result.floats[3].reason, QStringLiteral("未穿过下断面"));
    EXPECT_EQ(result.discharge->validFloats, 3);
    EXPECT_NEAR(result.profile.front().startDistance, 0.25, 1e-12);
    EXPECT_NEAR(result.discharge->width, result.profile.back().startDistance - 0.25, 1e-12);
    EXPECT_NEAR(result.profile.back().startDistance, 29.75, 0.25);
    EXPECT_GT(result.discharge->discharge, 0);
    EXPECT_NEAR(*result.floats[1].velocity, 30.0 / 15, 1e-6);
    EXPECT_EQ(result.crossSection.band, 7.5) << "half the nearer line's distance";
    EXPECT_EQ(result.crossSection.rows.total, 62);
    EXPECT_EQ(result.crossSection.rows.unread, 1);
    ASSERT_TRUE(result.uncertainty);
    EXPECT_GT(result.uncertainty->percent, 0);
}

TEST(MeasurementTest, SaysWhyThereIsNoDischarge) {
    struct Case {
        const char* name;
        std::function<void(Measurement&)> change;
        QString problem;
    };
    const Case cases[] = {
        {"zero-length section", [](Measurement& m) { m.section.second = m.section.first; },
         QStringLiteral("中断面的两个端点重合，断面线长度为零")},
        {"no float", [](Measurement& m) { m.floats.resize(0); }, QStringLiteral("没有有效的浮标")},
        {"no float valid", [](Measurement& m) { m.floats = {m.floats[3], m.floats[3]}; },
         QStringLiteral("没有有效的浮标（浮标4.csv：未穿过下断面；浮标4.csv：未穿过下断面）")},
        {"no sounding", [](Measurement& m) { m.sounding.fixes.clear(); }, QStringLiteral("没有测深记录")},
        {"sounding far from the line",
         [](Measurement& m) {
             m.sounding.fixes = testing::changed(m.sounding.fixes, [](std::size_t, Fix& fix) { testing::moveTo(fix, at(10, 40)); });
         },
         QStringLiteral("测深记录中离中断面足够近的水深点不足两组")},
        {"short table",
         [](Measurement& m) {
             m.useTable = true;
             m.table = {{0, 1}};
         },
         QStringLiteral("断面表中的垂线少于两条")},
        {"coefficient as a percentage", [](Measurement& m) { m.options.floatCoefficient = 85; },
         QStringLiteral("浮标系数 的值 85 超出范围：应在 0.5 到 1 之间（系数是小数，不是百分数：85% 应写作 0.85）")},
        {"negative coefficient", [](Measurement& m) { m.options.floatCoefficient = -1; },
         QStringLiteral("浮标系数 的值 -1 超出范围：应在 0.5 到 1 之间")},
        {"bank coefficient", [](Measurement& m) { m.options.bankCoefficients[1] = 0.2; },
         QStringLiteral("对岸边岸系数 的值 0.2 超出范围：应在 0.5 到 1 之间")},
        {"latitude", [](Measurement& m) { m.section.second.latitude = 95; },
         QStringLiteral("终点纬度 的值 95° 超出范围：应在 -90 到 90° 之间")},
        {"a bin too small", [](Measurement& m) { m.bin = 1e-320; }, QStringLiteral("分组宽度 的值")},
        {"edges in the wrong order",
         [](Measurement& m) {
             m.firstEdge = {20.0, 0};
             m.secondEdge = {10.0, 0};
         },
         QStringLiteral("两岸水边的顺序反了：起点岸水边起点距（20.00 米）应小于对岸水边起点距（10.00 米）")},
        {"an edge beyond the middle line", [](Measurement& m) { m.secondEdge = {31.0, 0}; },
         QStringLiteral("对岸水边起点距 31.00 米在中断面以外：中断面从起点到终点长 30.00 米")},
        {"an edge before it", [](Measurement& m) { m.firstEdge = {-1.0, 0}; },
         QStringLiteral("起点岸水边起点距 -1.00 米在中断面以外：中断面从起点到终点长 30.00 米")},
        {"a figure beyond any",
         [](Measurement& m) {
             m.useTable = true;
             m.table = {{0, 0}, {10, 1e308}, {30, 0}};
         },
         QStringLiteral("计算结果不是有限的数，请检查输入的数值")},
    };
    for (const Case& c : cases) {
        Measurement m = riverMeasurement();
        c.change(m);
        const MeasurementResult result = computeMeasurement(m);
        EXPECT_FALSE(result.discharge) << c.name;
        EXPECT_TRUE(result.problem.startsWith(c.problem)) << c.name << ": " << result.problem.toStdString();
    }
}

// A change of meaning: a float that crossed the middle line where no depth
// was sounded was refused; it crossed water, so its velocity counts.
TEST(MeasurementTest, AFloatBeyondTheSoundedProfileCountsWithAWarning) {
    Measurement m = riverMeasurement();
    m.useTable = true;
    m.table = {{10, 1}, {12, 2}, {20, 1}};
    m.firstEdge = {};
    const MeasurementResult result = computeMeasurement(m);
    ASSERT_TRUE(result.discharge);
    EXPECT_TRUE(result.floats[0].valid);
    EXPECT_TRUE(result.floats[0].beyondProfile);
    EXPECT_EQ(result.discharge->validFloats, 3);
    EXPECT_TRUE(codesOf(result).contains(QStringLiteral("float_beyond_profile")));
}

// Each warning on the smallest change of a clean measurement that shows it.
TEST(MeasurementTest, EachWarningHasItsFixture) {
    ASSERT_TRUE(computeMeasurement(cleanMeasurement()).discharge);
    EXPECT_EQ(codesOf(computeMeasurement(cleanMeasurement())), QStringList{});
    struct Case {
        const char* code;
        std::function<void(Measurement&)> change;
        int run;  // the float it points at, or -1
    };
    const Case cases[] = {
        {"few_floats",
         [](Measurement& m) {
             m.floats.clear();
             for (const double s : {6.0, 12.0, 18.0, 24.0}) m.floats.push_back(driftAt(s, 1, QStringLiteral("f")));
         },
         -1},
        {"float_gap", [](Measurement& m) { m.floats[4] = driftAt(19, 1, QStringLiteral("f")); }, -1},
        // Lines 8 m either side: 16 s between them for every float.
        {"short_travel",
         [](Measurement& m) {
             m.section.upperDistance = 8;
             m.section.lowerDistance = 8;
         },
         0},
        {"float_outlier", [](Measurement& m) { m.floats[2] = driftAt(13, 1.5, QStringLiteral("f")); }, 2},
        {"fix_outlier",
         [](Measurement& m) {
             m.floats[3].fixes = testing::changed(m.floats[3].fixes, [](std::size_t i, Fix& fix) {
                 if (i == 20) testing::moveTo(fix, at(18, 25 - 20 - 30));
             });
         },
         3},
        {"edge_not_reached", [](Measurement& m) { m.table.front().depth = 1; }, -1},
        {"float_beyond_profile",
         [](Measurement& m) {
             std::erase_if(m.table, [](const Vertical& v) { return v.startDistance < 4; });
             m.table.front().depth = 0;
         },
         0},
        {"rows_dropped",
         [](Measurement& m) {
             for (int i = 0; i < 11; ++i) m.table.push_back({15.5, -1});
         },
         -1},
        {"depth_gap",
         [](Measurement& m) {
             std::erase_if(m.table, [](const Vertical& v) { return v.startDistance > 10 && v.startDistance < 14; });
         },
         -1},
    };
    for (const Case& c : cases) {
        Measurement m = cleanMeasurement();
        c.change(m);
        const MeasurementResult result = computeMeasurement(m);
        ASSERT_TRUE(result.discharge) << c.code << ": " << result.problem.toStdString();
        QStringList codes = codesOf(result);
        codes.removeDuplicates();
        EXPECT_EQ(codes, QStringList{QString::fromLatin1(c.code)}) << c.code;
        if (codes.size() != 1) continue;
        EXPECT_EQ(result.warnings[0].run, c.run) << c.code;
        EXPECT_FALSE(result.warnings[0].text.isEmpty());
        // A warning never changes the figure: what it flags is computed as usual.
        EXPECT_GT(result.discharge->discharge, 0) << c.code;
    }
}

// The same river, drawn at the same metres around points all over the world,
// gives the same figures.
TEST(MeasurementTest, TheSameResultsAcrossHemispheresTheEquatorAndTheAntimeridian) {
    const MeasurementResult here = computeMeasurement(cleanMeasurement());
    ASSERT_TRUE(here.discharge);
    for (const GeoPoint origin : {GeoPoint{-33.8688, 151.2093}, GeoPoint{0, 0}, GeoPoint{-0.0001, -78.5},
                                  GeoPoint{64.1466, -21.9426}, GeoPoint{0.5, 179.99995}, GeoPoint{-16.5, -179.99999}}) {
        const MeasurementResult there = computeMeasurement(cleanMeasurement(origin));
        ASSERT_TRUE(there.discharge) << origin.latitude << "," << origin.longitude << ": " << there.problem.toStdString();
        EXPECT_NEAR(there.discharge->discharge, here.discharge->discharge, 1e-6 * here.discharge->discharge)
            << origin.latitude << "," << origin.longitude;
        EXPECT_NEAR(there.discharge->width, 30, 1e-6);
        for (std::size_t i = 0; i < here.floats.size(); ++i) {
            EXPECT_NEAR(*there.floats[i].startDistance, *here.floats[i].startDistance, 1e-6);
        }
    }
}

// One float, or floats over half the width, come out with a wide interval
// and their warnings, not a quiet number.
TEST(MeasurementTest, SparseFloatsGiveAWideIntervalAndWarnings) {
    const MeasurementResult clean = computeMeasurement(cleanMeasurement());
    ASSERT_TRUE(clean.uncertainty);
    Measurement one = cleanMeasurement();
    one.floats = {driftAt(15, 1, QStringLiteral("一个浮标.csv"))};
    Measurement half = cleanMeasurement();
    half.floats = {driftAt(2, 0.6, QStringLiteral("a")), driftAt(6, 0.9, QStringLiteral("b")),
                   driftAt(10, 1.0, QStringLiteral("c")), driftAt(14, 1.1, QStringLiteral("d"))};
    for (const auto& [name, sparse] : {std::pair{"one float", one}, std::pair{"floats over half the width", half}}) {
        const MeasurementResult result = computeMeasurement(sparse);
        ASSERT_TRUE(result.uncertainty) << name;
        EXPECT_GT(result.uncertainty->percent, 2.5 * clean.uncertainty->percent) << name;
        EXPECT_GT(result.uncertainty->percent, 20) << name;
        EXPECT_TRUE(codesOf(result).contains(QStringLiteral("few_floats"))) << name;
        EXPECT_TRUE(codesOf(result).contains(QStringLiteral("float_gap"))) << name;
    }
}

TEST(MeasurementFileTest, SavedAndReopenedGivesTheSameFigures) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("测流.json"));
    for (bool useTable : {false, true}) {
        Measurement m = riverMeasurement();
        m.useTable = useTable;
        m.table = {{0.5, 0.4}, {7.25, 2.1}, {19.75, 3.3}, {29.5, 0.2}};
        m.correction.enabled = useTable;
        m.secondEdge = {29.5, 0};
        m.waterLevel = useTable ? std::optional<double>() : 23.41;
        m.band = useTable ? std::optional<double>(5) : std::nullopt;
        m.options.interpolation = useTable ? Interpolation::Linear : Interpolation::Monotone;
        saveMeasurement(path, m);
        const Measurement reopened = loadMeasurement(path);
        EXPECT_EQ(reopened.name, m.name);
        EXPECT_EQ(reopened.site, m.site);
        EXPECT_EQ(reopened.observer, m.observer);
        EXPECT_EQ(reopened.waterLevel, m.waterLevel);
        EXPECT_EQ(reopened.useTable, useTable);
        EXPECT_EQ(reopened.band, m.band);
        EXPECT_EQ(reopened.options.bankCoefficients, m.options.bankCoefficients);
        EXPECT_EQ(reopened.options.interpolation, m.options.interpolation);
        EXPECT_EQ(reopened.options.method, EdgeMethod::Standard);
        EXPECT_EQ(reopened.floats.size(), m.floats.size());
        EXPECT_EQ(reopened.floats[2].source, QStringLiteral("浮标3.csv"));
        EXPECT_EQ(reopened.sounding.unread.size(), 1u);
        expectSameFigures(m, computeMeasurement(m), reopened, computeMeasurement(reopened));
        // Saving again writes the same bytes.
        EXPECT_EQ(measurementFileText(reopened), measurementFileText(m));
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("\"version\": 1"));
    EXPECT_TRUE(text.contains("\"results\""));
    EXPECT_TRUE(text.contains("\"bank_coefficients\""));
    EXPECT_FALSE(text.contains("\"edge_coefficient\""));
    EXPECT_TRUE(text.contains("泺口"));
}

// A file written before the bank coefficients: its "edge_coefficient" and
// a numeric band, no "bank_coefficients" or "interpolation".
QByteArray olderFileText(double edgeCoefficient) {
    Measurement m = riverMeasurement();
    m.band = 5;
    const QByteArray current = measurementInputsText(m);
    auto json = nlohmann::ordered_json::parse(current.begin(), current.end());
    json.erase("bank_coefficients");
    json.erase("interpolation");
    json["edge_coefficient"] = edgeCoefficient;
    const std::string text = json.dump(1, '\t');
    return QByteArray(text.data(), qsizetype(text.size()));
}

TEST(MeasurementFileTest, AnOlderFileKeepsItsMeaning) {
    const Measurement older = measurementFromFileText(olderFileText(0.6));
    EXPECT_EQ(older.options.method, EdgeMethod::Legacy);
    EXPECT_EQ(older.options.edgeCoefficient, 0.6);
    EXPECT_EQ(older.options.interpolation, Interpolation::Linear);
    EXPECT_EQ(older.band, 5);
    const MeasurementResult result = computeMeasurement(older);
    ASSERT_TRUE(result.discharge) << result.problem.toStdString();
    // As computed then: the old ramp to 0.6 of the outermost float at the edges, linear between.
    std::vector<FloatVelocity> floats;
    for (const FloatRun& run : result.floats) {
        if (run.valid) floats.push_back({*run.startDistance, *run.velocity});
    }
    const double firstEdge = result.profile.front().startDistance, secondEdge = result.profile.back().startDistance;
    double expected = 0;
    for (std::size_t i = 0; i + 1 < result.profile.size(); ++i) {
        const Vertical& a = result.profile[i];
        const Vertical& b = result.profile[i + 1];
        const double va = legacySurfaceVelocityAt(a.startDistance, floats, firstEdge, secondEdge, 0.6);
        const double vb = legacySurfaceVelocityAt(b.startDistance, floats, firstEdge, secondEdge, 0.6);
        expected += (a.depth + b.depth) / 2 * (b.startDistance - a.startDistance) * (va + vb) / 2;
    }
    EXPECT_NEAR(result.discharge->discharge, 0.85 * expected, 1e-9);
    // Written back, it stays what it was.
    const QByteArray again = measurementFileText(older);
    EXPECT_TRUE(again.contains("\"edge_coefficient\""));
    EXPECT_FALSE(again.contains("\"bank_coefficients\""));
    EXPECT_EQ(measurementFromFileText(again).options.method, EdgeMethod::Legacy);
}

TEST(MeasurementFileTest, RefusesWhatItCannotRead) {
    const QByteArray good = measurementFileText(riverMeasurement());
    auto changed = [&](const std::function<void(nlohmann::ordered_json&)>& change) {
        auto json = nlohmann::ordered_json::parse(good.begin(), good.end());
        change(json);
        const std::string text = json.dump();
        return QByteArray(text.data(), qsizetype(text.size()));
    };
    struct Case {
        const char* name;
        QByteArray text;
        QString error;
    };
    const Case cases[] = {
        {"empty", "", QStringLiteral("不是测流文件")},
        {"not JSON", "not json", QStringLiteral("不是测流文件")},
        {"another format", "{\"format\":\"other\",\"version\":1}", QStringLiteral("不是测流文件")},
        {"an array", "[1,2]", QStringLiteral("不是测流文件")},
        {"truncated", good.left(good.size() / 3), QStringLiteral("测流文件已损坏：内容在第")},
        {"not UTF-8", QByteArray(good).replace("泺口", "\xe9\xe9"), QStringLiteral("测流文件已损坏：不是有效的 UTF-8 文本")},
        {"a number beyond any double", QByteArray(good).replace("\"upper\": 15", "\"upper\": 1e999"),
         QStringLiteral("测流文件已损坏：其中有超出范围的数")},
        {"newer", changed([](auto& j) { j["version"] = 2; }), QStringLiteral("测流文件的版本 2 比本程序新")},
        {"a version that wraps to 1", changed([](auto& j) { j["version"] = 4294967297ULL; }),
         QStringLiteral("测流文件的版本 4294967297 比本程序新")},
        {"a fractional version", changed([](auto& j) { j["version"] = 1.0; }), QStringLiteral("测流文件没有有效的版本号")},
        {"version 0", changed([](auto& j) { j["version"] = 0; }), QStringLiteral("测流文件没有有效的版本号")},
        {"a negative version", changed([](auto& j) { j["version"] = -4294967295LL; }), QStringLiteral("测流文件没有有效的版本号")},
        {"no version", changed([](auto& j) { j.erase("version"); }), QStringLiteral("测流文件没有有效的版本号")},
        {"a missing key", changed([](auto& j) { j.erase("observer"); }), QStringLiteral("测流文件内容不完整或有误")},
        {"latitude 95", changed([](auto& j) { j["section"]["first"][0] = 95; }),
         QStringLiteral("section.first[0]（纬度） 的值 95° 超出范围")},
        {"a fix's longitude", changed([](auto& j) { j["floats"][1]["fixes"][2][2] = 181; }),
         QStringLiteral("floats[1].fixes[2][2]（经度） 的值 181° 超出范围")},
        {"a bin of 1e-320", changed([](auto& j) { j["cross_section"]["bin"] = 1e-320; }),
         QStringLiteral("cross_section.bin 的值")},
        {"a band of 0", changed([](auto& j) { j["cross_section"]["band"] = 0; }),
         QStringLiteral("cross_section.band 的值 0 米 超出范围")},
        {"a coefficient of 85", changed([](auto& j) { j["float_coefficient"] = 85; }),
         QStringLiteral("float_coefficient 的值 85 超出范围：应在 0.5 到 1 之间（系数是小数，不是百分数：85% 应写作 0.85）")},
        {"a bank coefficient", changed([](auto& j) { j["bank_coefficients"][0] = 1.2; }),
         QStringLiteral("bank_coefficients[0] 的值 1.2 超出范围")},
        {"one bank coefficient", changed([](auto& j) { j["bank_coefficients"] = {0.7}; }),
         QStringLiteral("bank_coefficients 应是两个数")},
        {"an interpolation", changed([](auto& j) { j["interpolation"] = "spline"; }),
         QStringLiteral("interpolation 应是 monotone 或 linear")},
        {"a text for a number", changed([](auto& j) { j["section"]["upper"] = "15"; }),
         QStringLiteral("section.upper 应是数")},
        {"a negative line distance", changed([](auto& j) { j["section"]["lower"] = -3; }),
         QStringLiteral("section.lower 的值 -3 米 超出范围")},
        {"a negative edge depth", changed([](auto& j) { j["cross_section"]["first_edge"]["depth"] = -0.5; }),
         QStringLiteral("cross_section.first_edge.depth 的值 -0.5 米 超出范围")},
        {"a fix that is no fix", changed([](auto& j) { j["floats"][0]["fixes"][0] = {1, 2}; }),
         QStringLiteral("floats[0].fixes[0] 应是")},
    };
    for (const Case& c : cases) {
        try {
            measurementFromFileText(c.text);
            ADD_FAILURE() << c.name << " read";
        } catch (const SurveyError& error) {
            EXPECT_TRUE(error.text().startsWith(c.error)) << c.name << ": " << error.text().toStdString();
        }
    }
    // A negative depth in the file is a row the cross-section refuses, not a damaged file.
    const Measurement negative = measurementFromFileText(changed([](auto& j) {
        j["cross_section"]["sounding"]["fixes"][3][3] = -2;
    }));
    EXPECT_EQ(computeMeasurement(negative).crossSection.rows.refusedDepth, 1);
    EXPECT_THROW(loadMeasurement(QStringLiteral("/nonexistent/测流.json")), SurveyError);
}

}  // namespace
}  // namespace norvik
