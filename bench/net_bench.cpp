/*
 * Times a message framer and a JSON validity check over inputs built in memory, then prints two
 * cost ratios. Both inputs are built once and fetched before the timed loops, so building them
 * isn't measured. The framing benchmarks share one loop and differ only in input and read size. A
 * custom reporter collects the CPU time of each run by benchmark name and divides the figures once
 * all runs are done.
 */
#include <benchmark/benchmark.h>

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <string>

#include "net/message_framer.h"

// Framing against the bare JSON check of the same bytes, and framing one
// large value in the link's 4096-byte reads against framing it in one read:
// the scan keeps its state across reads, so the two cost about the same.

namespace {

constexpr qsizetype kReadSize = 4096;

// 10000 objects back to back with no separator. Both numbers keep their width (120000 to 124999,
// 10000 to 19999), so all messages have the same length.
const QByteArray& gpsStream() {
    static const QByteArray stream = [] {
        QByteArray bytes;
        for (int i = 0; i < 10000; ++i) {
            bytes += QStringLiteral(R"({"action":"trans","ext":"gps","context":"%1.00,3639.%2,N,11723.7738,E,1,08,0.9,545.4"})")
                         .arg(120000 + i % 5000)
                         .arg(10000 + i, 5, 10, QLatin1Char('0'))
                         .toUtf8();
        }
        return bytes;
    }();
    return stream;
}

const QByteArray& largeValue() {
    // The closing null follows the last repeat's comma and keeps the array valid JSON. 12 + 40000
    // * 24 + 6 bytes make 960018, so 4096-byte reads take 235 feeds, the last of 1554 bytes.
    static const QByteArray value = "{\"context\":[" + QByteArray("\"abc\\u00e9\",12.5e3,true,").repeated(40000) + "null]}";
    return value;
}

void frame(benchmark::State& state, const QByteArray& bytes, qsizetype readSize) {
    // One framer serves all iterations, so the input must end on a complete value, or the next
    // pass would begin inside an unfinished one.
    norvik::MessageFramer framer;
    qsizetype delivered = 0;
    for (auto _ : state) {
        for (qsizetype at = 0; at < bytes.size(); at += readSize) {
            framer.feed(bytes.constData() + at, std::min(readSize, bytes.size() - at),
                        [&](norvik::Delivery delivery) { delivered += delivery.bytes.size(); });
        }
    }
    benchmark::DoNotOptimize(delivered);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
}

void BM_BareJsonCheckOfMessages(benchmark::State& state) {
    const QByteArray& bytes = gpsStream();
    for (auto _ : state) {
        // Each message on its own, as the reader checks it.
        qsizetype start = 0;
        while (start < bytes.size()) {
            // The first '}' ends a message only because these objects are flat and hold no brace
            // in their strings. The stream must also end in '}': a failed search gives -1, so end
            // would be 0 and the loop would start over.
            const qsizetype end = bytes.indexOf('}', start) + 1;
            benchmark::DoNotOptimize(nlohmann::json::accept(bytes.constData() + start, bytes.constData() + end));
            start = end;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
}

void BM_FramingMessages(benchmark::State& state) { frame(state, gpsStream(), kReadSize); }
void BM_FramingLargeValueInOneRead(benchmark::State& state) { frame(state, largeValue(), largeValue().size()); }
void BM_FramingLargeValueInReads(benchmark::State& state) { frame(state, largeValue(), kReadSize); }

BENCHMARK(BM_BareJsonCheckOfMessages);
BENCHMARK(BM_FramingMessages);
BENCHMARK(BM_FramingLargeValueInOneRead);
BENCHMARK(BM_FramingLargeValueInReads);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // CPU time per iteration; a name reported again replaces its earlier figure.
        for (const auto& run : runs) nanoseconds_[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        // operator[] yields 0 for a benchmark that a filter left out, hence the test of both
        // divisors below.
        const double check = nanoseconds_["BM_BareJsonCheckOfMessages"];
        const double framing = nanoseconds_["BM_FramingMessages"];
        const double oneRead = nanoseconds_["BM_FramingLargeValueInOneRead"];
        const double reads = nanoseconds_["BM_FramingLargeValueInReads"];
        if (check > 0 && oneRead > 0) {
            // Both benchmarks cover the whole stream per iteration, so their times divide
            // directly: 3 ms against 2 ms prints 1.50. The limit is only printed and doesn't
            // affect the exit status.
            std::printf("framing costs %.2f bare JSON checks of the same messages (limit 2)\n", framing / check);
            std::printf("a %.0f KiB value in %lld-byte reads costs %.2f times one read (limit 1.5)\n",
                        largeValue().size() / 1024.0, static_cast<long long>(kReadSize), reads / oneRead);
        }
    }

private:
    std::map<std::string, double> nanoseconds_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
