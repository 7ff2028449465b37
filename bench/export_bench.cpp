// Reading a 100,000-row position log back and exporting it, each printed
// against a limit measured in the same run: loading the same file as lines
// and splitting every line at its commas, which every reader of the log pays.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "charts/track_chart_data.h"
#include "map/replay_log.h"
#include "net/codepage.h"
#include "record/measurement_log.h"
#include "record/position_log_reader.h"
#include "record/text_file.h"
#include "record/track_export.h"

namespace {

using namespace norvik;

constexpr int kLogRows = 100000;

// A log as recording writes it, one fix a second across midnight of the log's clock.
QString writeLog(const QTemporaryDir& folder) {
    Services services;
    QString text = kPositionLogHeader + QStringLiteral("\r\n");
    const QDateTime start(QDate(2024, 5, 1), QTime(10, 0, 0));
    for (int row = 0; row < kLogRows; ++row) {
        text += positionRow(services, start.addSecs(row), QString::number(117.396230 + row * 1e-6, 'f', 6),
                            QString::number(36.665327 + row * 1e-6, 'f', 6), "E", "N", 0.11, 1, true,
                            QString::number(1 + row % 300 / 100.0, 'f', 2) + QStringLiteral(" m"), "0.110", "0.098");
        text += QStringLiteral("\r\n");
    }
    const QString path = folder.filePath(QStringLiteral("log.csv"));
    QFile file(path);
    const QByteArray bytes = codepage::toAnsi(text);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) std::abort();
    return path;
}

const QString& logPath() {
    static QTemporaryDir folder;
    static const QString path = writeLog(folder);
    return path;
}

void BM_LoadAndSplitFields(benchmark::State& state) {
    for (auto _ : state) {
        const TextLines loaded = loadTextLines(logPath());
        qsizetype fields = 0;
        for (const QString& line : loaded.lines) fields += line.split(u',').size();
        if (fields != qsizetype(kLogRows + 1) * 11) state.SkipWithError("unexpected number of fields");
        benchmark::DoNotOptimize(fields);
    }
    state.SetItemsProcessed(state.iterations() * kLogRows);
}
BENCHMARK(BM_LoadAndSplitFields)->Unit(benchmark::kMillisecond);

void BM_ReadPositionLog(benchmark::State& state) {
    for (auto _ : state) {
        const PositionLogContents contents = readPositionLog(logPath(), Settings());
        if (contents.track.size() != size_t(kLogRows)) state.SkipWithError("unexpected number of fixes");
        benchmark::DoNotOptimize(contents.track.fixes().data());
    }
    state.SetItemsProcessed(state.iterations() * kLogRows);
}
BENCHMARK(BM_ReadPositionLog)->Unit(benchmark::kMillisecond);

// The same log handed over fix by fix as it is read, as a command-line tool
// takes it, kept nowhere.
void BM_ReadPositionLogStreamed(benchmark::State& state) {
    for (auto _ : state) {
        size_t fixes = 0;
        const PositionLogReading reading =
            readPositionLog(logPath(), Settings(), [&fixes](Fix&& fix) { fixes += fix.positioned; });
        if (!reading.outcome || fixes != size_t(kLogRows)) state.SkipWithError("unexpected number of fixes");
        benchmark::DoNotOptimize(fixes);
    }
    state.SetItemsProcessed(state.iterations() * kLogRows);
}
BENCHMARK(BM_ReadPositionLogStreamed)->Unit(benchmark::kMillisecond);

// The same log read for a replay, as the replay's worker reads it.
void BM_LoadReplayLog(benchmark::State& state) {
    for (auto _ : state) {
        const ReplayLog log = loadReplayLog(logPath(), Settings());
        if (log.contents.track.size() != size_t(kLogRows)) state.SkipWithError("unexpected number of fixes");
        benchmark::DoNotOptimize(log.contents.track.fixes().data());
    }
    state.SetItemsProcessed(state.iterations() * kLogRows);
}
BENCHMARK(BM_LoadReplayLog)->Unit(benchmark::kMillisecond);

// What a chart refresh computes for the replayed log: the three series
// along the time axis, thinned to what the plot draws.
void BM_ChartSeriesOfReplay(benchmark::State& state) {
    const ReplayLog log = loadReplayLog(logPath(), Settings());
    for (auto _ : state) {
        qsizetype points = 0;
        for (const ChartQuantity quantity : {ChartQuantity::Speed, ChartQuantity::CorrectedFlow, ChartQuantity::Depth}) {
            points += chartPoints(log.contents.track.view(), quantity, ChartAxis::Time, 3000).size();
        }
        if (points == 0) state.SkipWithError("nothing to draw");
        benchmark::DoNotOptimize(points);
    }
    state.SetItemsProcessed(state.iterations() * kLogRows);
}
BENCHMARK(BM_ChartSeriesOfReplay)->Unit(benchmark::kMillisecond);

void BM_ExportLog(benchmark::State& state) {
    const auto format = static_cast<ExportFormat>(state.range(0));
    for (auto _ : state) {
        const LogExport exported = exportLog(logPath(), format, Settings());
        if (!exported.outcome || !exported.skipped.empty()) state.SkipWithError("log not read whole");
        benchmark::DoNotOptimize(exported.document.data());
    }
    state.SetItemsProcessed(state.iterations() * kLogRows);
}
BENCHMARK(BM_ExportLog)
    ->ArgName("format")
    ->Arg(static_cast<int>(ExportFormat::Gpx))
    ->Arg(static_cast<int>(ExportFormat::Kml))
    ->Arg(static_cast<int>(ExportFormat::GeoJson))
    ->Unit(benchmark::kMillisecond);

class RecordingReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred) cpuTime[run.benchmark_name()] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> cpuTime;
};

void printRatio(const RecordingReporter& reporter, const char* what, const std::string& measured) {
    const auto a = reporter.cpuTime.find(measured);
    const auto b = reporter.cpuTime.find("BM_LoadAndSplitFields");
    if (a == reporter.cpuTime.end() || b == reporter.cpuTime.end() || b->second <= 0) return;
    std::printf("%-52s %8.2f  (%s / BM_LoadAndSplitFields)\n", what, a->second / b->second, measured.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    logPath();  // written once, before anything is timed
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nRatios (CPU time against loading and splitting the same log, same run):\n");
    printRatio(reporter, "reading the log whole", "BM_ReadPositionLog");
    printRatio(reporter, "reading the log fix by fix", "BM_ReadPositionLogStreamed");
    printRatio(reporter, "reading it for a replay", "BM_LoadReplayLog");
    printRatio(reporter, "the replay's chart series along the time axis", "BM_ChartSeriesOfReplay");
    printRatio(reporter, "GPX export", "BM_ExportLog/format:0");
    printRatio(reporter, "KML export", "BM_ExportLog/format:1");
    printRatio(reporter, "GeoJSON export", "BM_ExportLog/format:2");
    return 0;
}
