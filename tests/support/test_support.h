#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "map/map_page.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/services.h"

namespace norvik::testing {

// Records every box instead of showing it; questions are answered from a queue
// (OK when the queue is empty), file dialogs likewise (cancel when empty; open and
// save take from the same queue).
class RecordingDialogs final : public Dialogs {
public:
    struct Entry {
        enum Kind { Message, Error, Question, OpenFile, SaveFile, Choice } kind;
        QString caption;
        QString text;
        QString folder;  // file dialogs: where it starts (the proposed name, saving) and what it shows
        QString filter;
    };

    void message(QWidget* parent, const QString& text) override;
    void error(QWidget* parent, const QString& text) override;
    // Recorded as a Message or Error entry; the box stays open until the
    // test closes it.
    void notice(QWidget* parent, const QString& text, bool error, std::function<void()> closed) override;
    bool question(QWidget* parent, const QString& caption, const QString& text) override;
    // Recorded as a Choice entry (its buttons joined by "|" as the filter);
    // answered from `choices`, the last button when the queue is empty.
    int choose(QWidget* parent, const QString& caption, const QString& text, const QStringList& buttons) override;
    QString openFileName(QWidget* parent, const QString& folder, const QString& filter) override;
    QString saveFileName(QWidget* parent, const QString& caption, const QString& suggested,
                         const QString& filter) override;
    // Recorded as an OpenFile entry; a queued name with line breaks is several files.
    QStringList openPositionLogs(QWidget* parent, const QString& folder, bool several) override;

    QStringList messages() const;  // texts of Message entries, in order
    QStringList errors() const;    // texts of Error entries, in order
    QStringList questions() const;
    void clear() { entries.clear(); }
    int openNotices() const { return static_cast<int>(noticeClosers.size()); }
    // Closes the oldest open notice box, as the operator's OK would; false when none is open.
    bool closeNotice();

    std::vector<Entry> entries;
    std::deque<bool> answers;
    std::deque<int> choices;
    std::deque<QString> fileNames;
    std::deque<std::function<void()>> noticeClosers;
};

// A clock that stands still until a test moves it.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2024, 5, 1), QTime(12, 35, 20))) : moment(start) {}
    QDateTime now() const override { return moment; }
    QDateTime moment;
};

// Records page calls and answers them; a function can be made to fail, and a
// result can be set per function. Answers asynchronously like the real page
// unless `synchronous` is set.
class RecordingMapPage final : public MapPage {
public:
    void call(const QString& function, const QList<PageArgument>& arguments, Done done) override;

    // "add_line(117.1,36.1,117.2,36.2)"; an omitted argument shows as "<undefined>".
    QStringList calls;
    std::map<QString, QString> failing;  // function name -> error text
    std::map<QString, QString> results;  // function name -> returned text
    bool synchronous = false;
};

// Services for a test: recording dialogs, a manual clock, a temporary folder as
// the executable's folder, and short intervals.
struct TestServices {
    TestServices();
    RecordingDialogs dialogs;
    ManualClock clock;
    QTemporaryDir folder;
    Services services;
};

// Copies the map pages and Leaflet from beside the test binary into `folder`,
// which then serves as the executable's folder.
bool copyMapPages(const QString& folder);

// Waits, running the event loop, until predicate() holds or timeoutMs passes.
bool waitUntil(const std::function<bool()>& predicate, int timeoutMs = 5000);

// A command-line program run to its end, as a user runs it from a shell.
struct ProcessRun {
    int exitCode = -1;  // -1 when it did not start, did not finish or crashed
    QByteArray out;
    QByteArray error;
    QStringList errorLines() const { return QString::fromLocal8Bit(error).split(u'\n', Qt::SkipEmptyParts); }
};
ProcessRun runProgram(const QString& program, const QStringList& arguments);
// The same with its own environment.
ProcessRun runProgram(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment);

// Makes a child process die with this process, even when this one is killed
// or aborts. Call before start(); the signal comes when the starting thread
// ends, so start children from the main thread. `inChild` runs in the child
// too, before the program starts (only calls safe after a fork).
void dieWithThisProcess(QProcess& process, std::function<void()> inChild = {});

// norvik-relay on a free loopback port, with its own accounts file in a
// temporary folder. Its log lines are collected; commands go to it as lines.
// It runs as a real process unless the build asks for it in-process, on a
// thread of its own: ThreadSanitizer cannot follow a fork from a threaded
// program, and this way it sees the relay's threads too.
class RelayProcess {
public:
    enum class Mode { Process, InProcess };
#ifdef NORVIK_IN_PROCESS_RELAY
    static constexpr Mode kDefaultMode = Mode::InProcess;
#else
    static constexpr Mode kDefaultMode = Mode::Process;
#endif

    explicit RelayProcess(Mode mode = kDefaultMode);
    ~RelayProcess();
    RelayProcess(const RelayProcess&) = delete;
    RelayProcess& operator=(const RelayProcess&) = delete;

    bool start();  // true once it listens
    void stop();
    quint16 port() const { return port_; }
    QString dataDir() const { return dir_.path(); }

    void command(const QString& line);  // e.g. "drop", "refuse 500"
    QStringList log();                  // all lines so far
    // Waits for a log line containing `needle` after line index `from`.
    bool waitForLog(const QString& needle, int timeoutMs = 5000, int from = 0);
    int logSize();

private:
    struct InProcess;

    Mode mode_;
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> process_;
    std::unique_ptr<InProcess> inProcess_;
    QStringList lines_;
    QByteArray pending_;
    quint16 port_ = 0;
    bool startProcess();
    bool startInProcess();
    void readOutput();
};

}  // namespace norvik::testing
