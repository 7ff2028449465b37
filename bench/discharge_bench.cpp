// The 测流 form's recomputation, as the operator meets it on every keystroke:
// a measurement as large as a field day gives (a drifting sounding crossing
// and thirty whole float logs with their walks and returns), the form shown
// with its tables and charts, one field typed. The time is what the keystroke
// holds the window's thread (goal: under a frame, 16 ms); until_shown_ms is
// until its figures are shown, work off that thread included.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include "app/survey/discharge_form.h"
#include "support/test_support.h"
#include "map/map_rendering.h"
#include "tools/river_recording.h"

namespace {

constexpr double kFrameMs = 16;

void BM_DischargeRecompute(benchmark::State& state) {
    const int floatRounds = static_cast<int>(state.range(0));
    QTemporaryDir folder;
    norvik::testing::RiverLogs logs;
    if (!norvik::testing::recordRiverMeasurement(folder.path(), logs)) {
        state.SkipWithError("the river's logs could not be written");
        return;
    }
    norvik::testing::TestServices test;
    norvik::TDischargeForm form(test.services);
    form.resize(1366, 768);
    form.show();
    const QStringList corners = logs.middle.split(u',');
    const char* edits[] = {"EditLat1", "EditLon1", "EditLat2", "EditLon2"};
    for (int i = 0; i < 4; ++i) form.findChild<QLineEdit*>(QString::fromLatin1(edits[i]))->setText(corners[i]);
    form.findChild<QLineEdit*>(QStringLiteral("EditUpper"))->setText(QStringLiteral("30"));
    form.findChild<QLineEdit*>(QStringLiteral("EditLower"))->setText(QStringLiteral("30"));
    form.loadSounding(logs.sounding);
    QStringList floats;
    for (int round = 0; round < floatRounds; ++round) floats += logs.floats;
    form.addFloats(floats);
    const auto wanted = static_cast<size_t>(floats.size());
    if (!norvik::testing::waitUntil(
            [&] { return form.measurement().floats.size() == wanted && !form.measurement().sounding.fixes.empty(); },
            60000)) {
        state.SkipWithError("the logs were not read");
        return;
    }
    // A coefficient typed keeps the section, so the floats' passages are kept;
    // a distance of the section typed finds them all again.
    const bool section = state.range(1) != 0;
    auto* typedInto = form.findChild<QLineEdit*>(section ? QStringLiteral("EditUpper") : QStringLiteral("EditCoefficient"));
    int typed = 0;
    double longestHeldMs = 0, shownMs = 0;
    for (auto _ : state) {
        ++typed;
        QElapsedTimer clock;
        clock.start();
        typedInto->setText(section ? QString::number(20 + typed % 15) : QString::number(0.85 + typed % 2 * 0.01));
        const double heldMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        // The keystroke's figures shown, work off the window's thread included.
        if (!norvik::testing::waitUntil([&] { return form.result().discharge.has_value(); }, 30000)) {
            state.SkipWithError("no discharge was shown");
            return;
        }
        shownMs += static_cast<double>(clock.nsecsElapsed()) / 1e6;
        longestHeldMs = std::max(longestHeldMs, heldMs);
        state.SetIterationTime(heldMs / 1000);
    }
    state.counters["longest_held_ms"] = longestHeldMs;
    state.counters["until_shown_ms"] = shownMs / std::max(typed, 1);
    QApplication::processEvents();
    state.counters["floats"] = static_cast<double>(wanted);
    size_t fixes = 0;
    for (const auto& track : form.measurement().floats) fixes += track.fixes.size();
    state.counters["float_fixes"] = static_cast<double>(fixes);
    state.counters["sounding_rows"] = static_cast<double>(form.measurement().sounding.fixes.size());
    state.counters["frame_ms"] = kFrameMs;
}
// 10 floats, and 30 (each log three times: floats at one 起点距 are averaged);
// a coefficient typed, and a section distance typed.
BENCHMARK(BM_DischargeRecompute)
    ->ArgsProduct({{1, 3}, {0, 1}})
    ->ArgNames({"rounds", "section"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    norvik::chooseMapRendering();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
