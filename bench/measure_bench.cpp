#include <benchmark/benchmark.h>

#include <QApplication>

#include <nlohmann/json.hpp>

#include <cstdio>

#include "app/main_form.h"
#include "map/map_page.h"
#include "map/map_rendering.h"
#include "platform/services.h"

// The main window's handling of "gps" messages, without the map and the log,
// against the bare JSON parse of the same bytes, in CPU time.

namespace {

class NullPage final : public norvik::MapPage {
public:
    void call(const QString&, const QList<norvik::PageArgument>&, Done) override {}
};

class NullDialogs final : public norvik::Dialogs {
public:
    void message(QWidget*, const QString& text) override { shown_(text); }
    void error(QWidget*, const QString& text) override { shown_(text); }
    void notice(QWidget*, const QString& text, bool, std::function<void()>) override { shown_(text); }
    bool question(QWidget*, const QString&, const QString&) override { return false; }
    QString openFileName(QWidget*, const QString&, const QString&) override { return {}; }
    QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    int shown = 0;

private:
    // The first box is printed: a bench that fails on its way measures nothing.
    void shown_(const QString& text) {
        if (shown++ == 0) std::fprintf(stderr, "measure_bench: the window said: %s\n", qPrintable(text));
    }
};

// One accepted fix a second along a line of latitude.
std::vector<QByteArray> gpsMessages(int count) {
    std::vector<QByteArray> messages;
    messages.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const int second = i % 86400;
        const QString time = QStringLiteral("%1%2%3.00")
                                 .arg(second / 3600, 2, 10, QLatin1Char('0'))
                                 .arg(second / 60 % 60, 2, 10, QLatin1Char('0'))
                                 .arg(second % 60, 2, 10, QLatin1Char('0'));
        const QString context = QStringLiteral("%1,3639.%2,N,11723.7738,E,1,08,0.9,545.4")
                                    .arg(time)
                                    .arg(10000 + i % 80000, 5, 10, QLatin1Char('0'));
        messages.push_back(QStringLiteral(R"({"action":"trans","ext":"gps","context":"%1"})").arg(context).toUtf8());
    }
    return messages;
}

const std::vector<QByteArray>& messages() {
    static const std::vector<QByteArray> all = gpsMessages(86400);
    return all;
}

void BM_BareJsonParse(benchmark::State& state) {
    size_t i = 0;
    for (auto _ : state) {
        const QByteArray& bytes = messages()[i++ % messages().size()];
        benchmark::DoNotOptimize(nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size()));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_MainWindowGpsHandling(benchmark::State& state) {
    norvik::SystemClock clock;
    NullDialogs dialogs;
    NullPage page;
    norvik::Services services;
    services.clock = &clock;
    services.dialogs = &dialogs;
    services.appDir = QCoreApplication::applicationDirPath();
    norvik::TMainForm form(services, nullptr, &page);
    form.startWorking();
    form.Button1Click();  // positioning on; the start command finds no link and is not sent
    size_t i = 0;
    for (auto _ : state) {
        const QByteArray& bytes = messages()[i++ % messages().size()];
        form.OnRecvdBuffer3(norvik::Delivery{bytes, false});
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["faults"] = dialogs.shown;
}

BENCHMARK(BM_BareJsonParse);
BENCHMARK(BM_MainWindowGpsHandling);

// Prints handled messages per second and their ratio to the bare parse.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // With repetitions, the medians are compared.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            // CPU time: a shared machine's waits would otherwise count against the slower one.
            const double perSecond = 1e9 / run.GetAdjustedCPUTime();  // the time unit is ns
            if (run.benchmark_name() == "BM_BareJsonParse") parse_ = perSecond;
            if (run.benchmark_name() == "BM_MainWindowGpsHandling") handled_ = perSecond;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        if (parse_ > 0 && handled_ > 0) {
            std::printf("gps messages handled per second: %.0f; bare JSON parses per second: %.0f; "
                        "handling costs %.1f parses\n",
                        handled_, parse_, parse_ / handled_);
        }
    }

private:
    double parse_ = 0;
    double handled_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    norvik::chooseMapRendering();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
