// Costs of the recording files, each printed against a limit measured in the
// same run: appending a position row (row 100,000 against row 1 of the same
// file, and rows per second against a bare write of the same bytes), and
// loading and splitting a 100,000-line log for the replay.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "map/history_replay.h"
#include "net/codepage.h"
#include "platform/clock.h"
#include "record/measurement_log.h"
#include "record/text_file.h"

namespace {

using namespace norvik;

// Counts lines where the header is one of them: the replay benchmarks write kLogRows - 1 = 99,999
// rows below one header and expect 100,000 lines. The append benchmark puts the same 99,999 rows
// in front, so the row it times is number 100,000.
constexpr int kLogRows = 100000;
const QDateTime kFixTime(QDate(2024, 5, 1), QTime(10, 0, 0));

class FixedClock final : public Clock {
public:
    QDateTime now() const override { return kFixTime; }
};

// A recording folder with one position log that holds the header and
// `rowsBefore` rows, so the next row written is row rowsBefore + 1.
struct RecordingFixture {
    // Members are built in declaration order, so services exists before log is constructed from
    // it; its clock and folder are filled in only afterwards, in the body.
    explicit RecordingFixture(int rowsBefore) : log(services) {
        services.clock = &clock;
        services.appDir = folder.path();
        // The name has to be set before positionLogPath() is asked for, so that the seeded file is
        // the one later appended to.
        log.setStrLogFileName(logFileStamp(kFixTime));
        QDir().mkdir(log.folderPath());
        QString text = kPositionLogHeader + QStringLiteral("\r\n");
        for (int row = 0; row < rowsBefore; ++row) text += rowText(row) + QStringLiteral("\r\n");
        const QByteArray bytes = codepage::toAnsi(text);
        QFile file(log.positionLogPath());
        // A short or failed seed ends the program, since timings against a file of the wrong
        // length would mean nothing.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) std::abort();
        // Taken from the bytes in memory, as the QFile may still hold some of them in its buffer
        // until it is destroyed at the end of the constructor.
        size = bytes.size();
    }

    QString rowText(int row) const {
        // Rows lie one second apart; row 0 carries the same values that BM_PositionRowAppend logs,
        // so BM_BareWrite can write matching bytes.
        return positionRow(services, kFixTime.addSecs(row), "117.396230", "36.665327", "E", "N", 3.46, 1, true,
                           "1.23 m", "1.15", "0.98");
    }

    FixedClock clock;
    QTemporaryDir folder;
    Services services;
    MeasurementLog log;
    qint64 size = 0;
};

void BM_PositionRowAppend(benchmark::State& state) {
    RecordingFixture fixture(static_cast<int>(state.range(0)));
    const QByteArray path = QFile::encodeName(fixture.log.positionLogPath());
    for (auto _ : state) {
        state.PauseTiming();
        // Cuts the file back to its seeded length, untimed, so each iteration appends the same row
        // number. Without this the "row 1" case would drift to later rows as iterations add up.
        if (::truncate(path.constData(), fixture.size) != 0) state.SkipWithError("truncate failed");
        state.ResumeTiming();
        const FileOutcome written = fixture.log.log_to_file(kFixTime, "117.396230", "36.665327", "E", "N", 3.46, 1,
                                                            true, "1.23 m", "1.15", "0.98");
        if (!written) state.SkipWithError(written.error.toStdString().c_str());
    }
    state.SetItemsProcessed(state.iterations());
}
// Wall time is used because waiting for the disk costs no CPU time; it also adds the "/real_time"
// suffix that main looks up.
BENCHMARK(BM_PositionRowAppend)->ArgName("rows_before")->Arg(0)->Arg(kLogRows - 1)->UseRealTime();

// The same row's bytes with one write() to a descriptor held open, with and
// without the fsync that makes them durable.
void BM_BareWrite(benchmark::State& state) {
    RecordingFixture fixture(0);
    const QByteArray bytes = codepage::toAnsi(fixture.rowText(0) + QStringLiteral("\r\n"));
    const QByteArray path = QFile::encodeName(fixture.log.positionLogPath());
    // If the open fails, the descriptor is -1 and the first write reports the error.
    const int descriptor = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const bool sync = state.range(0) != 0;
    for (auto _ : state) {
        // A partial write counts as a failure too, as the time would then be for fewer bytes.
        if (::write(descriptor, bytes.constData(), static_cast<size_t>(bytes.size())) != bytes.size()) {
            state.SkipWithError("write failed");
        }
        if (sync && ::fsync(descriptor) != 0) state.SkipWithError("fsync failed");
    }
    ::close(descriptor);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareWrite)->ArgName("fsync")->Arg(0)->Arg(1)->UseRealTime();

QString writeReplayLog(const QTemporaryDir& folder) {
    RecordingFixture fixture(kLogRows - 1);
    const QString path = folder.filePath(QStringLiteral("replay.csv"));
    // The fixture's temporary folder is deleted when this function returns, so the log is copied
    // into the caller's folder, which must outlive the use of the path.
    QFile::copy(fixture.log.positionLogPath(), path);
    return path;
}

void BM_ReplayLoadAndSplit(benchmark::State& state) {
    QTemporaryDir folder;
    const QString path = writeReplayLog(folder);
    for (auto _ : state) {
        const TextLines loaded = loadTextLines(path);
        QString longitude;
        QString latitude;
        qsizetype positions = 0;
        for (const QString& line : loaded.lines) positions += replayPosition(line, longitude, latitude);
        // The expected total includes the header line: 1 + 99,999. Checking it also keeps a failed
        // or partial load from passing as a fast one.
        if (positions != kLogRows) state.SkipWithError("unexpected number of positions");
        benchmark::DoNotOptimize(positions);
    }
    state.SetItemsProcessed(state.iterations() * kLogRows);
}
BENCHMARK(BM_ReplayLoadAndSplit)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor for loading: read the bytes and count the line breaks.
void BM_ReadAndCountLines(benchmark::State& state) {
    QTemporaryDir folder;
    const QString path = writeReplayLog(folder);
    for (auto _ : state) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) state.SkipWithError("open failed");
        const QByteArray bytes = file.readAll();
        // Each line ends in "\r\n", so counting '\n' alone finds it once.
        qsizetype lines = bytes.count('\n');
        if (lines != kLogRows) state.SkipWithError("unexpected number of lines");
        benchmark::DoNotOptimize(lines);
    }
    state.SetItemsProcessed(state.iterations() * kLogRows);
}
// Same unit as BM_ReplayLoadAndSplit: the reporter stores times in each benchmark's own unit, and
// a ratio holds only when both sides share it.
BENCHMARK(BM_ReadAndCountLines)->Unit(benchmark::kMillisecond)->UseRealTime();

class RecordingReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Failed runs are left out, so printRatio finds no entry for them. If a name is
            // reported more than once, the last time stays.
            if (!run.error_occurred) realTime[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> realTime;
};

// Prints nothing when either time is missing, as after a failed run or when a filter on the
// command line left that benchmark out. A measured 12 against a limit of 4 prints 3.00.
void printRatio(const RecordingReporter& reporter, const char* what, const std::string& measured,
                const std::string& limit) {
    const auto a = reporter.realTime.find(measured);
    const auto b = reporter.realTime.find(limit);
    if (a == reporter.realTime.end() || b == reporter.realTime.end() || b->second <= 0) return;
    std::printf("%-58s %8.2f  (%s / %s)\n", what, a->second / b->second, measured.c_str(), limit.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already removed the flags it knows from argv, so whatever is left is a
    // mistake and stops the run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // These keys must match the names the library composes from function, argument name, value and
    // suffix; after renaming a benchmark or its argument the ratio would silently vanish.
    const std::string row1 = "BM_PositionRowAppend/rows_before:0/real_time";
    const std::string row100k = "BM_PositionRowAppend/rows_before:" + std::to_string(kLogRows - 1) + "/real_time";
    std::printf("\nRatios (time against time, same run):\n");
    printRatio(reporter, "row 100,000 against row 1 (should stay near 1)", row100k, row1);
    printRatio(reporter, "log row against bare write + fsync of the same bytes", row1,
               "BM_BareWrite/fsync:1/real_time");
    printRatio(reporter, "log row against bare write of the same bytes", row1, "BM_BareWrite/fsync:0/real_time");
    printRatio(reporter, "replay load and split against read and count lines", "BM_ReplayLoadAndSplit/real_time",
               "BM_ReadAndCountLines/real_time");
    return 0;
}
