// norvik-export as a user runs it, on a 1,000-row and a 1,000,000-row
// position log: its peak memory and its CPU time, read from the kernel's
// account of the child process (wait4), beside gpsbabel turning the same
// points from a CSV file into the same format. Goals: the long log's peak
// within a constant of the short one's, and no more CPU than gpsbabel.
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "net/codepage.h"
#include "platform/services.h"
#include "record/measurement_log.h"

namespace {

using namespace norvik;

struct Logs {
    QString log;       // as recording writes it
    QString unicsv;    // the same points for gpsbabel
};

// One fix a second moving north-east, a depth on most rows.
Logs writeLogs(const QString& folder, int rows) {
    Services services;
    const QString name = QStringLiteral("%1/log_%2").arg(folder).arg(rows);
    QFile log(name + QStringLiteral(".csv")), unicsv(name + QStringLiteral(".txt"));
    if (!log.open(QIODevice::WriteOnly) || !unicsv.open(QIODevice::WriteOnly)) std::abort();
    log.write(codepage::toAnsi(kPositionLogHeader + QStringLiteral("\r\n")));
    unicsv.write("Latitude,Longitude,Date,Time,Depth\n");
    const QDateTime start(QDate(2024, 5, 1), QTime(10, 0, 0), Qt::UTC);
    QString text;
    QByteArray points;
    for (int row = 0; row < rows; ++row) {
        const QDateTime at = start.addSecs(row);
        const QString latitude = QString::number(36.665327 + row * 1e-7, 'f', 6);
        const QString longitude = QString::number(117.396230 + row * 1e-7, 'f', 6);
        const QString depth = QString::number(1 + row % 300 / 100.0, 'f', 2);
        text += positionRow(services, at, longitude, latitude, "E", "N", 0.11, 1, true, depth + QStringLiteral(" m"),
                            "0.110", "0.098");
        text += QStringLiteral("\r\n");
        points += (latitude + u',' + longitude + u',' + at.toString(QStringLiteral("yyyy/MM/dd,HH:mm:ss")) + u',' +
                   depth + u'\n')
                      .toLatin1();
        if (text.size() > (1 << 20) || row + 1 == rows) {
            log.write(codepage::toAnsi(text));
            unicsv.write(points);
            text.clear();
            points.clear();
        }
    }
    return {log.fileName(), unicsv.fileName()};
}

struct ChildRun {
    bool ok = false;
    double peakMiB = 0;
    double cpuSeconds = 0;
    double wallSeconds = 0;
};

// Runs a program to the end, its output thrown away, and reads what the
// kernel counted for it.
ChildRun runChild(const std::vector<std::string>& arguments) {
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) return {};
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        std::vector<char*> argv;
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return {};
    ChildRun run;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.peakMiB = double(usage.ru_maxrss) / 1024.0;
    run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return run;
}

const char* const kFormats[] = {"gpx", "kml", "geojson"};
const char* const kGpsbabelFormats[] = {"gpx,gpxver=1.1,garminextensions", "kml", "geojson"};
constexpr int kShort = 1000;
constexpr int kMiddle = 100000;  // between the two, to show the peak does not grow with the rows
constexpr int kLong = 1000000;

QTemporaryDir* folder = nullptr;
std::map<int, Logs> logs;
std::map<std::string, ChildRun> runs;  // by benchmark name

void record(benchmark::State& state, const std::string& name, const std::vector<std::string>& arguments) {
    for (auto _ : state) {
        const ChildRun run = runChild(arguments);
        if (!run.ok) {
            state.SkipWithError("the program failed");
            return;
        }
        state.SetIterationTime(run.wallSeconds);
        state.counters["peak_MiB"] = run.peakMiB;
        state.counters["cpu_s"] = run.cpuSeconds;
        runs[name] = run;
    }
}

std::string output(const char* format, const char* program, int rows) {
    return (folder->path() + QStringLiteral("/out_%1_%2.%3").arg(program).arg(rows).arg(format)).toStdString();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    QTemporaryDir temporary;
    folder = &temporary;
    for (const int rows : {kShort, kMiddle, kLong}) logs[rows] = writeLogs(temporary.path(), rows);
    const std::string tool = (QCoreApplication::applicationDirPath() + QStringLiteral("/norvik-export")).toStdString();

    for (int f = 0; f < 3; ++f) {
        for (const int rows : {kShort, kMiddle, kLong}) {
            const std::string name = std::string("norvik-export/") + kFormats[f] + "/rows:" + std::to_string(rows);
            const std::vector<std::string> arguments{tool, logs[rows].log.toStdString(), "--to", kFormats[f], "-o",
                                                     output(kFormats[f], "norvik", rows)};
            benchmark::RegisterBenchmark(name.c_str(), [name, arguments](benchmark::State& state) {
                record(state, name, arguments);
            })->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
        }
        const std::string name = std::string("gpsbabel/") + kFormats[f] + "/rows:" + std::to_string(kLong);
        const std::vector<std::string> arguments{"/usr/bin/gpsbabel", "-t", "-i", "unicsv,utc=0", "-f",
                                                 logs[kLong].unicsv.toStdString(), "-o", kGpsbabelFormats[f], "-F",
                                                 output(kFormats[f], "gpsbabel", kLong)};
        benchmark::RegisterBenchmark(name.c_str(), [name, arguments](benchmark::State& state) {
            record(state, name, arguments);
        })->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%-8s %12s %13s %12s %12s %16s %9s %11s\n", "format", "peak 1k MiB", "peak 100k MiB",
                "peak 1M MiB", "1M - 1k MiB", "gpsbabel 1M MiB", "CPU 1M s", "gpsbabel s");
    for (const char* format : kFormats) {
        const auto find = [&](const std::string& name) {
            const auto run = runs.find(name);
            return run == runs.end() ? ChildRun{} : run->second;
        };
        const ChildRun small = find(std::string("norvik-export/") + format + "/rows:" + std::to_string(kShort));
        const ChildRun middle = find(std::string("norvik-export/") + format + "/rows:" + std::to_string(kMiddle));
        const ChildRun large = find(std::string("norvik-export/") + format + "/rows:" + std::to_string(kLong));
        const ChildRun babel = find(std::string("gpsbabel/") + format + "/rows:" + std::to_string(kLong));
        std::printf("%-8s %12.1f %13.1f %12.1f %12.1f %16.1f %9.2f %11.2f\n", format, small.peakMiB, middle.peakMiB,
                    large.peakMiB, large.peakMiB - small.peakMiB, babel.peakMiB, large.cpuSeconds, babel.cpuSeconds);
    }
    return 0;
}
