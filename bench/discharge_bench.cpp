// The 测流 form's recomputation, as the operator meets it on every keystroke:
// a measurement as large as a field day gives (a drifting sounding crossing
// and thirty whole float logs with their walks and returns), the form shown
// with its tables and charts, one field typed. The interface thread does
// this work; the goal is under a frame (16 ms) per recomputation.
#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "app/survey/discharge_form.h"
#include "support/test_support.h"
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
    auto* coefficient = form.findChild<QLineEdit*>(QStringLiteral("EditCoefficient"));
    int typed = 0;
    for (auto _ : state) {
        coefficient->setText(typed++ % 2 == 0 ? QStringLiteral("0.85") : QStringLiteral("0.86"));
    }
    QApplication::processEvents();
    state.counters["floats"] = static_cast<double>(wanted);
    state.counters["sounding_rows"] = static_cast<double>(form.measurement().sounding.fixes.size());
    state.counters["discharge"] = form.result().discharge ? form.result().discharge->discharge : -1;
    state.counters["frame_ms"] = kFrameMs;
}
// 10 floats, and 30 (each log three times: floats at one 起点距 are averaged).
BENCHMARK(BM_DischargeRecompute)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
