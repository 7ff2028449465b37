#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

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
        m.sounding.fixes.push_back({1000.0 + i, at(s, 0.3 * std::sin(i)), 2.0 + std::sin(s / 30 * 3.14159) * 1.5});
    }
    m.floats = {planeTrack({{0, 8, 20}, {10, 8.2, 5}, {20, 8.1, -10}, {30, 8.3, -25}}, QStringLiteral("浮标1.csv")),
                planeTrack({{0, 15, 18}, {8, 15, 2}, {16, 15.5, -14}, {24, 15, -30}}, QStringLiteral("浮标2.csv")),
                planeTrack({{0, 22, 17}, {12, 21, -1}, {24, 22, -19}}, QStringLiteral("浮标3.csv")),
                planeTrack({{0, 25, 17}, {12, 25, 1}}, QStringLiteral("浮标4.csv"))};
    m.correction = {false, 0.1, 0.9, 0.05};
    m.options = {0.85, 0.7};
    m.firstEdge = {0.25, 0.1};
    return m;
}

void expectSameFigures(const MeasurementResult& a, const MeasurementResult& b) {
    ASSERT_TRUE(a.discharge && b.discharge);
    EXPECT_EQ(resultsJson(a), resultsJson(b));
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
        {"no float valid", [](Measurement& m) { m.floats.resize(0); }, QStringLiteral("没有有效的浮标")},
        {"no sounding", [](Measurement& m) { m.sounding.fixes.clear(); }, QStringLiteral("没有测深记录")},
        {"sounding far from the line",
         [](Measurement& m) {
             for (TrackFix& fix : m.sounding.fixes) fix.position = at(10, 40);
         },
         QStringLiteral("测深记录中离中断面足够近的水深点不足两组")},
        {"short table",
         [](Measurement& m) {
             m.useTable = true;
             m.table = {{0, 1}};
         },
         QStringLiteral("断面表中的垂线少于两条")},
    };
    for (const Case& c : cases) {
        Measurement m = riverMeasurement();
        c.change(m);
        const MeasurementResult result = computeMeasurement(m);
        EXPECT_FALSE(result.discharge) << c.name;
        EXPECT_EQ(result.problem, c.problem) << c.name;
    }
}

TEST(MeasurementTest, AFloatPassingOutsideTheWaterEdgesIsInvalid) {
    Measurement m = riverMeasurement();
    m.useTable = true;
    m.table = {{10, 1}, {12, 2}, {20, 1}};
    m.firstEdge = {};
    const MeasurementResult result = computeMeasurement(m);
    ASSERT_TRUE(result.discharge);
    EXPECT_FALSE(result.floats[0].valid);
    EXPECT_EQ(result.floats[0].reason, QStringLiteral("过中断面处在水边以外"));
    EXPECT_TRUE(result.floats[1].valid);
    EXPECT_EQ(result.discharge->validFloats, 1);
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
        saveMeasurement(path, m);
        const Measurement reopened = loadMeasurement(path);
        EXPECT_EQ(reopened.name, m.name);
        EXPECT_EQ(reopened.site, m.site);
        EXPECT_EQ(reopened.observer, m.observer);
        EXPECT_EQ(reopened.waterLevel, m.waterLevel);
        EXPECT_EQ(reopened.useTable, useTable);
        EXPECT_EQ(reopened.floats.size(), m.floats.size());
        EXPECT_EQ(reopened.floats[2].source, QStringLiteral("浮标3.csv"));
        expectSameFigures(computeMeasurement(m), computeMeasurement(reopened));
        // Saving again writes the same bytes.
        EXPECT_EQ(measurementFileText(reopened), measurementFileText(m));
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("\"version\": 1"));
    EXPECT_TRUE(text.contains("\"results\""));
    EXPECT_TRUE(text.contains("泺口"));
}

TEST(MeasurementFileTest, RefusesWhatItCannotRead) {
    QByteArray newer = measurementFileText(riverMeasurement());
    newer.replace("\"version\": 1", "\"version\": 2");
    QByteArray cut = measurementFileText(riverMeasurement());
    cut.replace("\"observer\"", "\"someone\"");
    const QByteArray cases[] = {"", "not json", "{\"format\":\"other\",\"version\":1}", "[1,2]", newer, cut};
    for (const QByteArray& text : cases) {
        EXPECT_THROW(measurementFromFileText(text), SurveyError) << text.left(60).toStdString();
    }
    try {
        measurementFromFileText(newer);
    } catch (const SurveyError& error) {
        EXPECT_TRUE(error.text().contains(QStringLiteral("版本 2")));
    }
    EXPECT_THROW(loadMeasurement(QStringLiteral("/nonexistent/测流.json")), SurveyError);
}

}  // namespace
}  // namespace norvik
