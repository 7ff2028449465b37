#include "test_support.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <mutex>

#include "platform/mailbox.h"
#include "sim/relay_server.h"

namespace norvik::testing {

void RecordingDialogs::message(QWidget*, const QString& text) { entries.push_back({Entry::Message, {}, text, {}, {}}); }

void RecordingDialogs::error(QWidget*, const QString& text) { entries.push_back({Entry::Error, {}, text, {}, {}}); }

void RecordingDialogs::notice(QWidget*, const QString& text, bool error, std::function<void()> closed) {
    entries.push_back({error ? Entry::Error : Entry::Message, {}, text, {}, {}});
    noticeClosers.push_back(std::move(closed));
}

bool RecordingDialogs::closeNotice() {
    if (noticeClosers.empty()) return false;
    auto closed = std::move(noticeClosers.front());
    noticeClosers.pop_front();
    if (closed) closed();
    return true;
}

bool RecordingDialogs::question(QWidget*, const QString& caption, const QString& text) {
    entries.push_back({Entry::Question, caption, text, {}, {}});
    if (answers.empty()) return true;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
}

int RecordingDialogs::choose(QWidget*, const QString& caption, const QString& text, const QStringList& buttons) {
    entries.push_back({Entry::Choice, caption, text, {}, buttons.join(u'|')});
    if (choices.empty()) return static_cast<int>(buttons.size()) - 1;
    const int answer = choices.front();
    choices.pop_front();
    return answer;
}

QString RecordingDialogs::openFileName(QWidget*, const QString& folder, const QString& filter) {
    entries.push_back({Entry::OpenFile, {}, {}, folder, filter});
    if (fileNames.empty()) return {};
    QString name = fileNames.front();
    fileNames.pop_front();
    return name;
}

QStringList RecordingDialogs::openPositionLogs(QWidget* parent, const QString& folder, bool several) {
    const QString names = openFileName(parent, folder, several ? QStringLiteral("位置记录，可多选 (*.csv)") : QStringLiteral("位置记录 (*.csv)"));
    return names.isEmpty() ? QStringList() : names.split(u'\n');
}

QString RecordingDialogs::saveFileName(QWidget*, const QString& caption, const QString& suggested,
                                       const QString& filter) {
    entries.push_back({Entry::SaveFile, caption, {}, suggested, filter});
    if (fileNames.empty()) return {};
    QString name = fileNames.front();
    fileNames.pop_front();
    return name;
}

namespace {
QStringList textsOf(const std::vector<RecordingDialogs::Entry>& entries, RecordingDialogs::Entry::Kind kind) {
    QStringList texts;
    for (const auto& entry : entries) {
        if (entry.kind == kind) texts << entry.text;
    }
    return texts;
}
}  // namespace

QStringList RecordingDialogs::messages() const { return textsOf(entries, Entry::Message); }
QStringList RecordingDialogs::errors() const { return textsOf(entries, Entry::Error); }
QStringList RecordingDialogs::questions() const { return textsOf(entries, Entry::Question); }

void RecordingMapPage::call(const QString& function, const QList<PageArgument>& arguments, Done done) {
    QStringList shown;
    for (const auto& argument : arguments) shown << (argument.supplied ? argument.text : QStringLiteral("<undefined>"));
    calls << function + u'(' + shown.join(u',') + u')';
    PageCallResult result;
    if (auto failure = failing.find(function); failure != failing.end()) {
        result.error = failure->second;
    } else {
        result.ok = true;
        if (auto value = results.find(function); value != results.end()) result.value = value->second;
    }
    if (synchronous) {
        if (done) done(result);
    } else {
        QTimer::singleShot(0, [done, result] {
            if (done) done(result);
        });
    }
}

TestServices::TestServices() {
    services.clock = &clock;
    services.dialogs = &dialogs;
    services.appDir = folder.path();
    services.intervals.heartbeatMs = 50000;
    services.intervals.maintenanceCycleMs = 50;
    services.intervals.reconnectInactivityMs = 100;
    services.intervals.tearDownWaitMs = 2000;
    services.intervals.loginCloseMs = 500;
    services.intervals.chooserNoticeMs = 10;
    services.intervals.replayStepMs = 5;
    services.intervals.batchTestTickMs = 1;
    services.intervals.linkWatchMs = 20;
    services.intervals.statusTickMs = 20;
    services.intervals.displayRefreshMs = 0;  // each fix shown at once; the coalescing has tests of its own
}

bool copyMapPages(const QString& folder) {
    const QDir from(QCoreApplication::applicationDirPath());
    QDirIterator files(from.path() + QStringLiteral("/leaflet"), QDir::Files, QDirIterator::Subdirectories);
    // Every page and script beside the binary, so a page that gains a script needs no change here.
    QStringList names = from.entryList({QStringLiteral("*.html"), QStringLiteral("*.js"), QStringLiteral("*.css")}, QDir::Files);
    while (files.hasNext()) names << from.relativeFilePath(files.next());
    for (const QString& name : names) {
        const QString target = folder + u'/' + name;
        QDir().mkpath(QFileInfo(target).path());
        if (!QFile::exists(target) && !QFile::copy(from.filePath(name), target)) return false;
    }
    return true;
}

namespace {

// Sanitizer builds run everything several times slower; their runs scale
// every wait's bound (never a measurement: a wait ends as soon as its
// condition holds).
qint64 scaledWait(int timeoutMs) {
    static const int scale = std::clamp(qEnvironmentVariableIntValue("NORVIK_TEST_TIME_SCALE"), 1, 20);
    return qint64(timeoutMs) * scale;
}

}  // namespace

bool waitUntil(const std::function<bool()>& predicate, int timeoutMs) {
    const qint64 bound = scaledWait(timeoutMs);
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > bound) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

ProcessRun runProgram(const QString& program, const QStringList& arguments) {
    return runProgram(program, arguments, QProcessEnvironment::systemEnvironment());
}

ProcessRun runProgram(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    ProcessRun result;
    if (!process.waitForStarted(10000)) {
        result.error = "cannot start " + program.toLocal8Bit();
        return result;
    }
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        result.error = program.toLocal8Bit() + " did not finish";
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.error = process.readAllStandardError();
    return result;
}

void dieWithThisProcess(QProcess& process, std::function<void()> inChild) {
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent, inChild = std::move(inChild)] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before the line above took effect.
        if (::getppid() != parent) ::_exit(1);
        if (inChild) inChild();
    });
}

struct RelayProcess::InProcess {
    EventThread thread;
    Mailbox anchor;  // runs work on the relay's thread
    std::unique_ptr<AccountStore> accounts;
    RelayServer* server = nullptr;
    std::mutex mutex;
    QStringList lines;  // guarded by mutex

    void runThere(std::function<void()> work) { anchor.postAndWait(std::move(work)); }
};

RelayProcess::RelayProcess(Mode mode) : mode_(mode) {}

RelayProcess::~RelayProcess() { stop(); }

bool RelayProcess::start() { return mode_ == Mode::Process ? startProcess() : startInProcess(); }

bool RelayProcess::startProcess() {
    // The relay is built beside the test binaries.
    QString program = qEnvironmentVariable("NORVIK_RELAY");
    if (program.isEmpty()) program = QCoreApplication::applicationDirPath() + QStringLiteral("/norvik-relay");
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::MergedChannels);
    dieWithThisProcess(*process_);
    process_->start(program, {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"), dir_.path()});
    if (!process_->waitForStarted(5000)) return false;
    static const QRegularExpression listening(QStringLiteral("listening on [^:]+:(\\d+)"));
    const bool ok = waitUntil(
        [&] {
            readOutput();
            for (const auto& line : lines_) {
                if (auto match = listening.match(line); match.hasMatch()) {
                    port_ = static_cast<quint16>(match.captured(1).toUInt());
                    return true;
                }
            }
            return process_->state() == QProcess::NotRunning;
        },
        10000);
    return ok && port_ != 0;
}

bool RelayProcess::startInProcess() {
    inProcess_ = std::make_unique<InProcess>();
    InProcess& relay = *inProcess_;
    relay.thread.setObjectName(QStringLiteral("norvik-relay"));
    relay.anchor.moveToThread(&relay.thread);
    relay.thread.start();
    const QString accountsPath = QDir(dir_.path()).filePath(QStringLiteral("norvik-relay-accounts.json"));
    relay.runThere([&] {
        relay.accounts = std::make_unique<AccountStore>(accountsPath);
        if (!relay.accounts->load()) return;
        relay.server = new RelayServer(*relay.accounts);
        relay.server->setLogSink([&relay](const QByteArray& line) {
            const std::lock_guard lock(relay.mutex);
            relay.lines << QString::fromUtf8(line).trimmed();
        });
        if (relay.server->listen(QHostAddress::LocalHost, 0)) port_ = relay.server->port();
    });
    return port_ != 0;
}

void RelayProcess::stop() {
    if (inProcess_) {
        InProcess& relay = *inProcess_;
        relay.runThere([&] {
            delete relay.server;
            relay.server = nullptr;
        });
        relay.thread.quitAndWait();
        inProcess_.reset();
    }
    if (!process_) return;
    if (process_->state() != QProcess::NotRunning) {
        process_->closeWriteChannel();
        process_->terminate();
        if (!process_->waitForFinished(3000)) {
            process_->kill();
            process_->waitForFinished(3000);
        }
    }
    process_.reset();
}

void RelayProcess::command(const QString& line) {
    if (inProcess_) {
        RelayServer* server = inProcess_->server;
        if (server) inProcess_->anchor.post([server, line] { server->command(line); });
        return;
    }
    if (!process_) return;
    process_->write((line + u'\n').toUtf8());
    process_->waitForBytesWritten(1000);
}

void RelayProcess::readOutput() {
    if (inProcess_) {
        const std::lock_guard lock(inProcess_->mutex);
        lines_ += inProcess_->lines;
        inProcess_->lines.clear();
        return;
    }
    if (!process_) return;
    pending_ += process_->readAll();
    qsizetype newline;
    while ((newline = pending_.indexOf('\n')) >= 0) {
        lines_ << QString::fromUtf8(pending_.left(newline)).trimmed();
        pending_.remove(0, newline + 1);
    }
}

QStringList RelayProcess::log() {
    readOutput();
    return lines_;
}

int RelayProcess::logSize() { return static_cast<int>(log().size()); }

bool RelayProcess::waitForLog(const QString& needle, int timeoutMs, int from) {
    return waitUntil(
        [&] {
            readOutput();
            for (int i = from; i < lines_.size(); ++i) {
                if (lines_[i].contains(needle)) return true;
            }
            return false;
        },
        timeoutMs);
}

}  // namespace norvik::testing
