// What the operator meets with the real window at work (real map page,
// norvik-relay on loopback, recording on):
// - BM_WindowCpu: the program's CPU and its page renderer's while the device
//   sends 1, 10 and 50 distinct fixes a second (its clock runs as fast, so no
//   fix shares a second with the one before), with the charts shown and
//   hidden; and, charts hidden, the side panel's updates coalesced (as the
//   program runs them) against every fix written to the panel at once. Each
//   run also gives the longest stall of the window's thread while it ran.
// - BM_LivePositioningStall: the longest stall over 10,000 fixes with the
//   charts shown, at 50 fixes a second (the fastest the other paths
//   take) and at 100; with the window's repaints a second, and how much of
//   the longest event the window's thread ran (the rest it waited: for the
//   processor, or, with the map drawn through OpenGL, for the window's
//   composition). The map is drawn as the program would draw it here.
// - BM_ReplayOpeningStall: opening a 100,000-row log for replay with the
//   charts shown: the longest stall and the window thread's CPU until it plays.
// Goal for each stall: under 50 ms. Run it under a display:
//   xvfb-run -a -s '-screen 0 1366x768x24' build/bin/window_cpu_bench

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QToolButton>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "account/choose_form.h"
#include "account/login_form.h"
#include "app/main_form.h"
#include "charts/track_chart_view.h"
#include "map/history_replay.h"
#include "map/map_rendering.h"
#include "net/codepage.h"
#include "record/measurement_log.h"
#include "net/public_unit.h"
#include "net/tcp_client.h"
#include "platform/services.h"
#include "stall_monitor.h"

namespace {

constexpr int kWarmUpMs = 1500;
constexpr int kMeasureMs = 8000;
constexpr int kStallMs = 4000;
constexpr double kLimitAtFifty = 0.3;
constexpr double kStallLimitMs = 50;
constexpr int kReplaySettleMs = 1000;

bool waitFor(const std::function<bool()>& predicate, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// The program's own event loop, not a polling one: a poll would cost both
// runs the same CPU and hide the difference being measured.
void runFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// This thread's CPU: the window's, as the bench runs on it.
double threadCpuSeconds() {
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

// The CPU of every process below this one: the page's renderer, its GPU and
// zygote processes. The relay is a child too and is left out by name.
double childrenCpuSeconds(pid_t pid) {
    double seconds = 0;
    std::ifstream tasks("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child = 0;
    while (tasks >> child) {
        std::ifstream statFile("/proc/" + std::to_string(child) + "/stat");
        std::string line;
        std::getline(statFile, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        const std::string name = line.substr(line.find('(') + 1, close - line.find('(') - 1);
        if (name == "norvik-relay") continue;
        std::istringstream fields(line.substr(close + 2));
        std::string field;
        unsigned long long ticks = 0;
        for (int index = 3; fields >> field; ++index) {
            if (index == 14 || index == 15) ticks += std::stoull(field);  // utime, stime
            if (index == 15) break;
        }
        seconds += static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
        seconds += childrenCpuSeconds(child);
    }
    return seconds;
}

class CountingDialogs final : public norvik::Dialogs {
public:
    void message(QWidget*, const QString&) override { ++shown; }
    void error(QWidget*, const QString&) override { ++shown; }
    void notice(QWidget*, const QString&, bool, std::function<void()> closed) override {
        ++shown;
        if (closed) closed();
    }
    bool question(QWidget*, const QString&, const QString&) override { return true; }
    QString openFileName(QWidget*, const QString&, const QString&) override { return std::exchange(nextFile, {}); }
    QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    int shown = 0;
    QString nextFile;  // what the next open-file dialog answers
};

// norvik-relay on a free loopback port, its drills written to its input.
class Relay {
public:
    bool start() {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QCoreApplication::applicationDirPath() + QStringLiteral("/norvik-relay"),
                       {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"), data_.path()});
        static const QRegularExpression listening(QStringLiteral("listening on [^:]+:(\\d+)"));
        QString output;
        return waitFor(
            [&] {
                output += QString::fromUtf8(process_.readAll());
                const auto match = listening.match(output);
                if (match.hasMatch()) port = static_cast<quint16>(match.captured(1).toUInt());
                return port != 0 || process_.state() == QProcess::NotRunning;
            },
            10000) &&
               port != 0;
    }
    void command(const QString& line) {
        process_.write((line + u'\n').toUtf8());
        process_.waitForBytesWritten(1000);
        process_.readAll();  // its log is not needed
    }
    ~Relay() {
        process_.closeWriteChannel();
        process_.terminate();
        if (!process_.waitForFinished(3000)) process_.kill();
    }
    quint16 port = 0;

private:
    QTemporaryDir data_;
    QProcess process_;
};

// The program as an operator starts it: login as demo, the first device, the map.
struct Program {
    norvik::SystemClock clock;
    CountingDialogs dialogs;
    QTemporaryDir data;
    norvik::Services services;
    Relay relay;
    std::unique_ptr<norvik::TMainForm> form;

    bool start() {
        if (!relay.start()) return false;
        services.clock = &clock;
        services.dialogs = &dialogs;
        services.appDir = QCoreApplication::applicationDirPath();
        services.dataDir = data.path();
        services.settings.serverPort = relay.port;
        QTimer operatorTimer;
        bool pressed = false;
        QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* login = qobject_cast<norvik::TLoginForm*>(modal)) {
                if (!pressed && norvik::FIocpClientSocket && norvik::FIocpClientSocket->count() > 0 &&
                    norvik::FIocpClientSocket->item(0)->state() == norvik::LinkState::Connected) {
                    pressed = true;
                    login->EditName->setText(QStringLiteral("demo"));
                    login->EditPasswd->setText(QStringLiteral("demo"));
                    login->Button1->click();
                }
            } else if (auto* chooser = qobject_cast<norvik::TChooseForm*>(modal)) {
                if (chooser->cbbDeviceList->count() > 0) chooser->Button1->click();
            }
        });
        operatorTimer.start(20);
        form = std::make_unique<norvik::TMainForm>(services);
        form->show();
        if (!waitFor([&] { return form->hbTimer.isActive(); }, 30000)) return false;
        runFor(2000);  // the map page loads
        return true;
    }
};

// The window's thread's longest event deliveries, to name what a stall was.
class TimedApplication final : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        struct Nested {
            int& depth;
            explicit Nested(int& d) : depth(++d) {}
            ~Nested() { --depth; }
        } nested(depth_);
        if (depth_ > 1) return QApplication::notify(receiver, event);
        if (event->type() == QEvent::UpdateRequest && receiver->isWidgetType() &&
            static_cast<QWidget*>(receiver)->isWindow()) {
            ++windowRepaints;
        }
        // Named before delivery (the receiver may be gone after), but only as
        // text when it is the longest: the bench must not load the thread it measures.
        const int type = static_cast<int>(event->type());
        const char* className = receiver->metaObject()->className();
        const QString objectName = receiver->objectName();
        const double cpuBefore = threadCpuSeconds();
        QElapsedTimer timer;
        timer.start();
        const bool handled = QApplication::notify(receiver, event);
        const qint64 ns = timer.nsecsElapsed();
        if (ns > longestNs) {
            longestNs = ns;
            longestCpuMs = (threadCpuSeconds() - cpuBefore) * 1000;
            longest = QStringLiteral("event %1 to %2 \"%3\"").arg(type).arg(QString::fromLatin1(className), objectName);
        }
        return handled;
    }
    // The longest delivery since the last call, what it was, and how much of
    // it the window's thread ran (the rest it waited, for the processor or a lock).
    QString takeLongest() {
        const QString text = QStringLiteral("%1 ms (%2 ms on the processor): %3")
                                 .arg(static_cast<double>(longestNs) / 1e6, 0, 'f', 1)
                                 .arg(longestCpuMs, 0, 'f', 1)
                                 .arg(longest);
        longestNs = 0;
        longestCpuMs = 0;
        longest.clear();
        return text;
    }
    // Repaints of a whole window (each composes the window again).
    qint64 windowRepaints = 0;

private:
    int depth_ = 0;
    qint64 longestNs = 0;
    double longestCpuMs = 0;
    QString longest;
};

TimedApplication* application = nullptr;

Program* program = nullptr;
std::map<int, std::map<bool, double>> cpuFraction;  // rate -> coalesced -> CPU seconds per second (charts hidden)

void showCharts(bool shown) {
    norvik::TMainForm& form = *program->form;
    if (form.chartView()->isVisible() != shown) form.ButtonCharts->click();
    runFor(300);
}

// Positioning on, at `rate` distinct fixes a second, and recording.
void startPositioning(int rate) {
    norvik::TMainForm& form = *program->form;
    // One fix each of the device's seconds, its clock `rate` times as fast.
    program->relay.command(QStringLiteral("device time-scale %1").arg(rate));
    program->relay.command(QStringLiteral("device rate 1"));
    form.ComboBox1->setEditText(QStringLiteral("1"));
    form.Button1->click();
    form.ButtonStartRecord->click();
}

void stopPositioning() {
    program->form->Button2->click();
    runFor(300);
}

void BM_WindowCpu(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    const bool charts = state.range(1) != 0;
    const bool coalesced = state.range(2) != 0;
    norvik::TMainForm& form = *program->form;
    form.panelUpdates().setInterval(coalesced ? program->services.intervals.displayRefreshMs : 0);
    showCharts(charts);
    for (auto _ : state) {
        startPositioning(rate);
        runFor(kWarmUpMs);
        const quint32 fixesBefore = form.gps_data_records;
        const size_t countedBefore = form.track().size();
        const int flushesBefore = form.panelUpdates().flushes();
        const double cpuBefore = processCpuSeconds();
        const double rendererBefore = childrenCpuSeconds(getpid());
        QElapsedTimer wall;
        wall.start();
        runFor(kMeasureMs);
        const double cpu = processCpuSeconds() - cpuBefore;
        const double renderer = childrenCpuSeconds(getpid()) - rendererBefore;
        const double seconds = static_cast<double>(wall.elapsed()) / 1000.0;
        const double counted = static_cast<double>(form.track().size() - countedBefore);
        // The stall apart: its timer's own ticks would count in the CPU above.
        StallMonitor monitor;
        application->takeLongest();
        monitor.start();
        runFor(kStallMs);
        const double stall = monitor.stop();
        std::fprintf(stderr, "the longest event took %s\n", qPrintable(application->takeLongest()));
        state.SetIterationTime(cpu);
        state.counters["cpu_of_a_core"] = cpu / seconds;
        state.counters["renderer_of_a_core"] = renderer / seconds;
        state.counters["fixes_per_s"] = (form.gps_data_records - fixesBefore) / seconds;
        state.counters["counted_per_s"] = counted / seconds;
        state.counters["panel_writes_per_s"] = (form.panelUpdates().flushes() - flushesBefore) / seconds;
        state.counters["stall_ms"] = stall;
        if (!charts) cpuFraction[rate][coalesced] = cpu / seconds;
        stopPositioning();
    }
    form.panelUpdates().setInterval(program->services.intervals.displayRefreshMs);
}

void BM_LivePositioningStall(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    constexpr size_t kFixes = 10000;
    norvik::TMainForm& form = *program->form;
    showCharts(true);
    for (auto _ : state) {
        StallMonitor monitor;
        startPositioning(rate);
        // The track of an earlier run is cleared by the new one's first fix.
        waitFor([&] { return form.track().size() < kFixes; }, 30 * 1000);
        application->takeLongest();
        const qint64 repaintsBefore = application->windowRepaints;
        QElapsedTimer took;
        took.start();
        monitor.start();
        const bool reached = waitFor([&] { return form.track().size() >= kFixes; }, 2 * kFixes * 1000 / rate + 60 * 1000);
        const double stall = monitor.stop();
        state.counters["window_repaints_per_s"] =
            static_cast<double>(application->windowRepaints - repaintsBefore) * 1000 / static_cast<double>(took.elapsed());
        std::fprintf(stderr, "the longest event took %s\n", qPrintable(application->takeLongest()));
        const size_t fixes = form.track().size();
        stopPositioning();
        if (!reached) {
            state.SkipWithError("the track did not reach 10,000 fixes");
            return;
        }
        state.SetIterationTime(stall / 1000);
        state.counters["fixes"] = static_cast<double>(fixes);
        state.counters["stall_ms"] = stall;
        state.counters["limit_ms"] = kStallLimitMs;
    }
}

// A position log of `rows` rows a second apart, as the program writes one.
QString writeLog(const QString& folder, int rows) {
    QByteArray bytes = norvik::codepage::toAnsi(norvik::kPositionLogHeader) + "\r\n";
    bytes.reserve(rows * 80);
    const QDateTime start(QDate(2024, 5, 1), QTime(18, 0, 0));
    for (int row = 0; row < rows; ++row) {
        bytes += start.addSecs(row).toString("yyyy/M/d H:mm:ss").toLatin1() + ",36.650000,N," +
                 QByteArray::number(117.39 + row * 1e-5, 'f', 6) + ",E," + (row == 0 ? "0.000,0" : "0.894,1") +
                 ",\xca\xc7,1.50 m,0.894,\r\n";
    }
    const QString path = folder + QStringLiteral("/replay.csv");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return {};
    return path;
}

void BM_ReplayOpeningStall(benchmark::State& state) {
    constexpr int kRows = 100000;
    norvik::TMainForm& form = *program->form;
    QTemporaryDir folder;
    const QString path = writeLog(folder.path(), kRows);
    showCharts(true);
    for (auto _ : state) {
        // The window's thread idle for as long, the stall monitor ticking: what
        // the opening costs is what it takes beyond this.
        StallMonitor idle;
        idle.start();
        const double idleBefore = threadCpuSeconds();
        runFor(kReplaySettleMs + 500);
        const double idleCpu = threadCpuSeconds() - idleBefore;
        idle.stop();

        program->dialogs.nextFile = path;
        StallMonitor monitor;
        application->takeLongest();
        monitor.start();
        const double threadBefore = threadCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        form.Button11->click();
        const bool playing = waitFor(
            [&] { return form.replay() && form.replay()->state() == norvik::HistoryReplay::State::Playing; }, 60000);
        const double untilPlaying = static_cast<double>(wall.elapsed());
        runFor(kReplaySettleMs);  // the charts' and the page's first drawing of it
        const double threadCpu = threadCpuSeconds() - threadBefore;
        const double openingMs = static_cast<double>(wall.elapsed());
        const double stall = monitor.stop();
        std::fprintf(stderr, "the longest event took %s\n", qPrintable(application->takeLongest()));
        const size_t rows = form.replay() ? form.replay()->log().contents.track.size() : 0;
        if (form.replay()) form.replay()->stop();
        runFor(300);
        if (!playing || rows != kRows) {
            state.SkipWithError("the replay did not open the whole log");
            return;
        }
        state.SetIterationTime(stall / 1000);
        state.counters["rows"] = static_cast<double>(rows);
        state.counters["stall_ms"] = stall;
        // The idle share scaled to the opening's length.
        state.counters["window_cpu_ms"] = 1000 * (threadCpu - idleCpu * openingMs / (kReplaySettleMs + 500));
        state.counters["window_cpu_idle_ms"] = 1000 * idleCpu;
        state.counters["until_playing_ms"] = untilPlaying;
        state.counters["limit_ms"] = kStallLimitMs;
    }
}

// Prints, per rate, the coalesced window's CPU as a share of the uncoalesced one.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [rate, runs] : cpuFraction) {
            if (!runs.contains(true) || !runs.contains(false) || runs.at(false) <= 0) continue;
            const double ratio = runs.at(true) / runs.at(false);
            std::printf("%2d fixes/s: coalesced %.1f %% of a core, every fix %.1f %%: ratio %.2f%s\n", rate,
                        100 * runs.at(true), 100 * runs.at(false), ratio,
                        rate == 50 ? (ratio <= kLimitAtFifty ? " (limit 0.30: met)" : " (limit 0.30: NOT met)") : "");
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "window_cpu_bench shows the window: run it under xvfb-run -a\n");
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS")) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    TimedApplication app(argc, argv);
    norvik::chooseMapRendering();
    application = &app;
    benchmark::Initialize(&argc, argv);
    Program running;
    if (!running.start()) {
        std::fprintf(stderr, "window_cpu_bench: the program did not reach its main window\n");
        return 1;
    }
    program = &running;
    for (int rate : {1, 10, 50}) {
        // {charts shown, panel coalesced}
        for (const auto& [charts, coalesced] : {std::pair{0, 1}, std::pair{1, 1}, std::pair{0, 0}}) {
            benchmark::RegisterBenchmark("BM_WindowCpu", BM_WindowCpu)
                ->Args({rate, charts, coalesced})
                ->ArgNames({"fixes_per_s", "charts", "coalesced"})
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    for (auto* bench : {benchmark::RegisterBenchmark("BM_LivePositioningStall", BM_LivePositioningStall)
                            ->ArgName("fixes_per_s")
                            ->Arg(50)
                            ->Arg(100),
                        benchmark::RegisterBenchmark("BM_ReplayOpeningStall", BM_ReplayOpeningStall)}) {
        bench->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    running.form->Button2Click();
    running.form.reset();
    return 0;
}
