// The station catalogue with 10,000 logs (three years of twenty stations):
// opening it, and the browser's filters, each printed against a limit
// measured in the same run: reading every log's row of the same database
// with a bare query, which any filter that had to look at every row would
// pay at least. Then the 资料库 window itself, shown, on the same catalogue.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTableView>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>

#include "app/station/catalogue_worker.h"
#include "app/station/library_form.h"
#include "platform/services.h"
#include "station/catalogue.h"

namespace {

using namespace norvik;

constexpr int kLogs = 10000;
constexpr int kStations = 20;

const QDateTime kFirstDay(QDate(2022, 1, 1), QTime(0, 0), Qt::UTC);

struct Made {
    QTemporaryDir folder;
    QString path;
    QStringList stationUids;
};

// Written once, before anything is timed.
const Made& catalogue() {
    static const std::unique_ptr<Made> made = [] {
        auto result = std::make_unique<Made>();
        result->path = result->folder.filePath(QStringLiteral("catalogue.sqlite"));
        Catalogue writer(result->path);
        std::mt19937 random(24);
        const QStringList labels{QStringLiteral("测深"), QStringLiteral("浮标"), QStringLiteral("巡测"),
                                 QStringLiteral("比测"), QStringLiteral("大断面"), QString()};
        writer.inTransaction([&] {
            for (int s = 0; s < kStations; ++s) {
                result->stationUids << writer
                                           .saveStation({{},
                                                         QStringLiteral("测站%1").arg(s),
                                                         QStringLiteral("401%1").arg(s, 5, 10, QChar(u'0')),
                                                         37.0 + s * 0.1,
                                                         118.0 + s * 0.1,
                                                         10.0 + s,
                                                         QStringLiteral("1985国家高程基准")})
                                           .stamp.uid;
            }
            for (int i = 0; i < kLogs; ++i) {
                LogRecord log;
                const QDateTime start = kFirstDay.addSecs(qint64(random() % (3 * 365 * 86400)));
                log.path = QStringLiteral("/home/surveyor/norvik/GPS_Data_LOG/%1_%2.csv")
                               .arg(start.toString(QStringLiteral("yyyyMMdd_hhmmss")))
                               .arg(i);
                log.kind = random() % 5 == 0 ? LogKind::Echo : LogKind::Position;
                log.label = labels[int(random() % labels.size())];
                log.stationUid = result->stationUids[int(random() % kStations)];
                log.start = start;
                log.end = start.addSecs(600 + qint64(random() % 7200));
                log.rows = log.start.secsTo(log.end);
                log.lengthMetres = double(random() % 20000);
                log.depthMin = 0.3;
                log.depthMax = 2.0 + double(random() % 100) / 10;
                log.bounds = GeoBox{37.0, 118.0, 37.01, 118.01};
                log.fileSize = log.rows * 96;
                log.fileModified = log.end;
                writer.saveLog(log);
            }
        });
        return result;
    }();
    return *made;
}

void BM_ReadEveryLogRow(benchmark::State& state) {
    const QString connection = QStringLiteral("bench-bare");
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        database.setDatabaseName(catalogue().path);
        if (!database.open()) state.SkipWithError("cannot open");
        for (auto _ : state) {
            QSqlQuery query(database);
            query.setForwardOnly(true);
            query.exec(QStringLiteral("SELECT * FROM logs"));
            int rows = 0;
            while (query.next()) {
                for (int c = 0; c < 27; ++c) benchmark::DoNotOptimize(query.value(c));
                ++rows;
            }
            if (rows != kLogs) state.SkipWithError("unexpected number of rows");
        }
        database.close();
    }
    QSqlDatabase::removeDatabase(connection);
}
BENCHMARK(BM_ReadEveryLogRow)->Unit(benchmark::kMillisecond);

// What the browser pays to show: open the catalogue and read its newest page.
void BM_OpenAndFirstPage(benchmark::State& state) {
    for (auto _ : state) {
        Catalogue opened(catalogue().path);
        LogFilter filter;
        filter.limit = 200;
        const auto logs = opened.logs(filter);
        if (logs.size() != 200) state.SkipWithError("no first page");
        benchmark::DoNotOptimize(logs.data());
    }
}
BENCHMARK(BM_OpenAndFirstPage)->Unit(benchmark::kMillisecond);

enum Filter { Station, StationAndMonth, KindAndLabel, Text, CountOnly };

// Every filter returns all its matches (no page), the most a browser would read.
void BM_Filter(benchmark::State& state) {
    Catalogue opened(catalogue().path);
    LogFilter filter;
    switch (state.range(0)) {
        case Station: filter.stationUid = catalogue().stationUids[3]; break;
        case StationAndMonth:
            filter.stationUid = catalogue().stationUids[3];
            filter.from = QDateTime(QDate(2023, 7, 1), QTime(0, 0), Qt::UTC);
            filter.to = QDateTime(QDate(2023, 7, 31), QTime(23, 59, 59), Qt::UTC);
            break;
        case KindAndLabel:
            filter.kind = LogKind::Echo;
            filter.label = QStringLiteral("测深");
            break;
        case Text: filter.text = QStringLiteral("20230715"); break;
        case CountOnly: filter.text = QStringLiteral("测站7"); break;
    }
    qint64 found = 0;
    for (auto _ : state) {
        if (state.range(0) == CountOnly) {
            found = opened.countLogs(filter);
        } else {
            const auto logs = opened.logs(filter);
            found = qint64(logs.size());
            benchmark::DoNotOptimize(logs.data());
        }
    }
    if (found == 0) state.SkipWithError("the filter found nothing");
    state.counters["found"] = double(found);
}
BENCHMARK(BM_Filter)
    ->ArgName("filter")
    ->Arg(Station)
    ->Arg(StationAndMonth)
    ->Arg(KindAndLabel)
    ->Arg(Text)
    ->Arg(CountOnly)
    ->Unit(benchmark::kMillisecond);

// What the 资料库 window pays on 10,000 logs, shown, through its model and
// the catalogue's reading thread: opened until its table shows the newest
// page and counts every log, and one filter typed until the table shows its
// answer (its first page and the count of all). Wall time (the
// query runs on another thread); the limits are the window's own, 1 s to
// open and 100 ms to filter.
// Counts the answers the window has shown.
struct Answers {
    explicit Answers(TLibraryForm& form) { QObject::connect(&form, &TLibraryForm::queried, [this] { ++count; }); }
    int count = 0;
};

void waitForQuery(TLibraryForm& form, Answers& answers, int before) {
    while (answers.count == before) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    // The table painted with its new rows.
    QCoreApplication::processEvents();
    form.TableLogs->viewport()->repaint();
}

void BM_BrowserOpen(benchmark::State& state) {
    Services services;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        CatalogueWorker reader(catalogue().path);
        TLibraryForm form(services, reader, {});
        Answers answers(form);
        form.show();
        waitForQuery(form, answers, 0);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (form.model()->total() != kLogs) state.SkipWithError("not every log counted");
    }
}
BENCHMARK(BM_BrowserOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BrowserFilter(benchmark::State& state) {
    Services services;
    CatalogueWorker reader(catalogue().path);
    TLibraryForm form(services, reader, {});
    Answers answers(form);
    form.show();
    waitForQuery(form, answers, 0);
    const QStringList texts{QStringLiteral("20230715"), QStringLiteral("测站7"), QStringLiteral("20220301")};
    int round = 0;
    qint64 found = 0;
    for (auto _ : state) {
        const int before = answers.count;
        QElapsedTimer timer;
        timer.start();
        form.EditText->setText(texts[round++ % texts.size()]);
        waitForQuery(form, answers, before);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        found = form.model()->rowCount();
    }
    if (found == 0) state.SkipWithError("the filter found nothing");
}
BENCHMARK(BM_BrowserFilter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

class RecordingReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            cpuTime[run.benchmark_name()] = run.GetAdjustedCPUTime();
            realTime[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> cpuTime;
    std::map<std::string, double> realTime;  // in the runs' unit, milliseconds here
};

void printAgainstLimit(const RecordingReporter& reporter, const char* what, const std::string& measured, double limitMs) {
    const auto found = reporter.realTime.find(measured);
    if (found == reporter.realTime.end()) return;
    const auto bare = reporter.realTime.find("BM_ReadEveryLogRow");
    const double reads = bare == reporter.realTime.end() || bare->second <= 0 ? 0 : found->second / bare->second;
    std::printf("%-44s %8.2f  (%.1f ms against the window's %.0f ms; %.2f bare reads of every row)\n", what,
                found->second / limitMs, found->second, limitMs, reads);
}

void printRatio(const RecordingReporter& reporter, const char* what, const std::string& measured) {
    const auto a = reporter.cpuTime.find(measured);
    const auto b = reporter.cpuTime.find("BM_ReadEveryLogRow");
    if (a == reporter.cpuTime.end() || b == reporter.cpuTime.end() || b->second <= 0) return;
    std::printf("%-44s %8.2f  (%s / BM_ReadEveryLogRow)\n", what, a->second / b->second, measured.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    // The window is measured shown: under Xvfb when there is a display, offscreen otherwise.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);  // Qt SQL loads its drivers as plugins
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    catalogue();
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nRatios (CPU time against reading every log's row of the same catalogue, same run):\n");
    printRatio(reporter, "open and read the newest 200", "BM_OpenAndFirstPage");
    printRatio(reporter, "one station", "BM_Filter/filter:0");
    printRatio(reporter, "one station, one month", "BM_Filter/filter:1");
    printRatio(reporter, "echo logs with one label", "BM_Filter/filter:2");
    printRatio(reporter, "text in the path", "BM_Filter/filter:3");
    printRatio(reporter, "count of a text in station names", "BM_Filter/filter:4");
    std::printf("\n资料库 shown, through its model (wall time: the query runs on the catalogue's thread):\n");
    printAgainstLimit(reporter, "open with every one of 10,000 logs", "BM_BrowserOpen/iterations:5/manual_time", 1000);
    printAgainstLimit(reporter, "a text typed, every match shown", "BM_BrowserFilter/iterations:30/manual_time", 100);
    return 0;
}
