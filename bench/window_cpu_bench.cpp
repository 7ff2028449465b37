// The program's CPU while the simulated device sends 1, 10 and 50 fixes a
// second to a shown main window at work (real map page, recording on), with
// the side panel's updates coalesced (as the program runs them) against the same
// run with every fix written to the panel at once. Run it under a display:
//   xvfb-run -a -s '-screen 0 1366x768x24' build/bin/window_cpu_bench
// CPU time is this process's (user + system); the page's renderer runs in a
// process of its own and does the same work in both runs.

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
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>

#include "account/choose_form.h"
#include "account/login_form.h"
#include "app/main_form.h"
#include "net/public_unit.h"
#include "net/tcp_client.h"
#include "platform/services.h"

namespace {

constexpr int kWarmUpMs = 1500;
constexpr int kMeasureMs = 8000;
constexpr double kLimitAtFifty = 0.3;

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

class CountingDialogs final : public norvik::Dialogs {
public:
    void message(QWidget*, const QString&) override { ++shown; }
    void error(QWidget*, const QString&) override { ++shown; }
    void notice(QWidget*, const QString&, bool, std::function<void()> closed) override {
        ++shown;
        if (closed) closed();
    }
    bool question(QWidget*, const QString&, const QString&) override { return true; }
    QString openFileName(QWidget*, const QString&, const QString&) override { return {}; }
    QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    int shown = 0;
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

Program* program = nullptr;
std::map<int, std::map<bool, double>> cpuFraction;  // rate -> coalesced -> CPU seconds per second

void BM_WindowCpu(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    const bool coalesced = state.range(1) != 0;
    norvik::TMainForm& form = *program->form;
    form.panelUpdates().setInterval(coalesced ? program->services.intervals.displayRefreshMs : 0);
    program->relay.command(QStringLiteral("device rate %1").arg(rate));
    for (auto _ : state) {
        form.ComboBox1->setEditText(QStringLiteral("1"));
        form.Button1->click();
        form.ButtonStartRecord->click();
        runFor(kWarmUpMs);
        const quint32 fixesBefore = form.gps_data_records;
        const int flushesBefore = form.panelUpdates().flushes();
        const double cpuBefore = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        runFor(kMeasureMs);
        const double cpu = processCpuSeconds() - cpuBefore;
        const double seconds = static_cast<double>(wall.elapsed()) / 1000.0;
        state.SetIterationTime(cpu);
        state.counters["cpu_of_a_core"] = cpu / seconds;
        state.counters["fixes_per_s"] = (form.gps_data_records - fixesBefore) / seconds;
        state.counters["panel_writes_per_s"] = (form.panelUpdates().flushes() - flushesBefore) / seconds;
        cpuFraction[rate][coalesced] = cpu / seconds;
        form.Button2->click();
        runFor(300);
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
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Program running;
    if (!running.start()) {
        std::fprintf(stderr, "window_cpu_bench: the program did not reach its main window\n");
        return 1;
    }
    program = &running;
    for (int rate : {1, 10, 50}) {
        for (int coalesced : {1, 0}) {
            benchmark::RegisterBenchmark("BM_WindowCpu", BM_WindowCpu)
                ->Args({rate, coalesced})
                ->ArgNames({"fixes_per_s", "coalesced"})
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    running.form->Button2Click();
    running.form.reset();
    return 0;
}
