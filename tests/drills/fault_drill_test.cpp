// Fault drills against the built programs: norvik-relay and the main window
// (the drill client) as processes of their own, the simulated device at ten
// fixes a second, recording on. Each drill asserts what reached the files.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTime>

#include <sys/resource.h>
#include <sys/types.h>

#include <csignal>
#include <optional>

#include "net/codepage.h"
#include "test_support.h"

using namespace norvik;
using namespace norvik::testing;

namespace {

const QString kClockMoment = QStringLiteral("2024-05-01T12:35:20");
constexpr int kPositionFields = 11;
constexpr int kEchoFields = 4;

// The main window in a process of its own; see drill_client.cpp for what it reports.
class DrillClient {
public:
    struct Limits {
        std::optional<rlim_t> fileSize;
        QString faultFlag;  // set: writes under the log folder fail while this file exists
    };

    DrillClient(const QString& folder, quint16 port, const Limits& limits = {}) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!limits.faultFlag.isEmpty()) {
            environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(NORVIK_FAILING_DISK));
            environment.insert(QStringLiteral("NORVIK_FAULT_FOLDER"), folder + QStringLiteral("/GPS_Data_LOG"));
            environment.insert(QStringLiteral("NORVIK_FAULT_FLAG"), limits.faultFlag);
            // Under AddressSanitizer the preloaded library comes before the sanitizer's own.
            QString sanitizer = environment.value(QStringLiteral("ASAN_OPTIONS"));
            if (!sanitizer.isEmpty()) sanitizer += u':';
            environment.insert(QStringLiteral("ASAN_OPTIONS"), sanitizer + QStringLiteral("verify_asan_link_order=0"));
        }
        process_.setProcessEnvironment(environment);
        const std::optional<rlim_t> fileSize = limits.fileSize;
        dieWithThisProcess(process_, [fileSize] {
            if (!fileSize) return;
            const rlimit limit{*fileSize, *fileSize};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        process_.start(QStringLiteral(NORVIK_DRILL_CLIENT), {folder, QString::number(port), kClockMoment});
        process_.waitForStarted(5000);
    }
    ~DrillClient() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    QStringList lines() {
        pending_ += process_.readAllStandardOutput();
        qsizetype newline;
        while ((newline = pending_.indexOf('\n')) >= 0) {
            lines_ << QString::fromUtf8(pending_.left(newline));
            pending_.remove(0, newline + 1);
        }
        return lines_;
    }
    QStringList linesStartingWith(const QString& prefix) {
        QStringList found;
        for (const QString& line : lines()) {
            if (line.startsWith(prefix)) found << line.mid(prefix.size());
        }
        return found;
    }
    bool waitFor(const QString& prefix, int count = 1, int timeoutMs = 15000) {
        return waitUntil([&] { return linesStartingWith(prefix).size() >= count || !running(); }, timeoutMs) &&
               linesStartingWith(prefix).size() >= count;
    }
    // Seconds of day of the fixes the window was handed, in order.
    QList<int> fixSeconds() {
        QList<int> seconds;
        for (const QString& line : lines()) {
            if (line == u"stopped") break;
            if (!line.startsWith(QStringLiteral("recv "))) continue;
            const QJsonObject object = QJsonDocument::fromJson(line.mid(5).toUtf8()).object();
            if (object.value(QStringLiteral("ext")).toString() != u"gps") continue;
            const QTime time = QTime::fromString(object.value(QStringLiteral("context")).toString().left(6), QStringLiteral("HHmmss"));
            if (time.isValid()) seconds << time.msecsSinceStartOfDay() / 1000;
        }
        return seconds;
    }
    // Waits until fixes of `count` more distinct seconds have arrived.
    bool waitForNewSeconds(int count) {
        const QList<int> before = fixSeconds();
        const int last = before.isEmpty() ? -1 : before.last();
        return waitUntil(
            [&] {
                QList<int> seconds = fixSeconds();
                int fresh = 0;
                int previous = last;
                for (int second : seconds.mid(before.size())) {
                    if (second != previous) ++fresh;
                    previous = second;
                }
                return fresh >= count || !running();
            },
            15000) &&
               running();
    }
    bool running() const { return process_.state() == QProcess::Running; }
    void command(const QByteArray& line) { process_.write(line + '\n'); }
    bool quit() {
        process_.write("quit\n");
        return process_.waitForFinished(10000) && process_.exitStatus() == QProcess::NormalExit &&
               process_.exitCode() == 0;
    }
    void killHard() {
        ::kill(static_cast<pid_t>(process_.processId()), SIGKILL);
        process_.waitForFinished(5000);
    }

private:
    QProcess process_;
    QByteArray pending_;
    QStringList lines_;
};

// The position rows a log must hold for the fixes handed over: one for the
// first fix and one for each fix in a later second than the last row's.
QList<int> expectedRowSeconds(const QList<int>& fixes) {
    QList<int> rows;
    for (int second : fixes) {
        if (rows.isEmpty() || second != rows.last()) rows << second;
    }
    return rows;
}

struct LogFile {
    QByteArray bytes;
    QStringList rows;  // without the header
    QString header;
};

// Reads a log and checks it is whole: GBK text of CR LF ended rows, each with
// its field count, no line break elsewhere, the header once at the top.
LogFile readLog(const QString& path, int fields) {
    LogFile log;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    log.bytes = file.readAll();
    EXPECT_TRUE(log.bytes.endsWith("\r\n")) << "torn last row in " << path.toStdString();
    QStringList lines = codepage::fromAnsi(log.bytes).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    if (lines.isEmpty()) {
        ADD_FAILURE() << "empty log " << path.toStdString();
        return log;
    }
    log.header = lines.takeFirst();
    for (const QString& row : lines) {
        EXPECT_FALSE(row.contains(u'\r') || row.contains(u'\n')) << row.toStdString();
        EXPECT_EQ(row.split(u',').size(), fields) << "torn row: " << row.toStdString();
        EXPECT_NE(row, log.header) << "header repeated";
    }
    log.rows = lines;
    return log;
}

// Seconds of day of the fixes behind position rows: the log shows a fix's
// time 480 minutes on.
QList<int> rowSeconds(const QStringList& rows) {
    QList<int> seconds;
    for (const QString& row : rows) {
        const QString shown = row.section(u',', 0, 0);
        const QString clock = shown.contains(u' ') ? shown.section(u' ', 1) : QStringLiteral("0:00:00");
        const QTime time = QTime::fromString(clock, QStringLiteral("H:mm:ss"));
        EXPECT_TRUE(time.isValid()) << row.toStdString();
        seconds << (time.msecsSinceStartOfDay() / 1000 - 480 * 60 + 86400) % 86400;
    }
    return seconds;
}

// True when `part` is `whole` with some runs of elements left out, in
// order; counts the runs left out.
bool isInOrderWithGaps(const QList<int>& part, const QList<int>& whole, int* gaps) {
    *gaps = 0;
    qsizetype at = 0;
    bool inGap = false;
    for (int value : part) {
        while (at < whole.size() && whole[at] != value) {
            if (!inGap) ++*gaps;
            inGap = true;
            ++at;
        }
        if (at == whole.size()) return false;
        inGap = false;
        ++at;
    }
    if (at < whole.size()) ++*gaps;
    return true;
}

class FaultDrill : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(relay.start());
        relay.command(QStringLiteral("device rate 10"));
        ASSERT_TRUE(relay.waitForLog(QStringLiteral("done device rate 10")));
    }
    QString logPath(const QString& suffix) const {
        const QStringList files = QDir(folder.path() + QStringLiteral("/GPS_Data_LOG"))
                                      .entryList({QStringLiteral("*_SF0050.csv")}, QDir::Files);
        EXPECT_EQ(files.size(), 1) << files.join(u' ').toStdString();
        if (files.isEmpty()) return {};
        return folder.path() + QStringLiteral("/GPS_Data_LOG/") + files[0].chopped(11) + suffix;
    }
    QString positionsPath() const { return logPath(QStringLiteral(".csv")); }
    QString echoesPath() const { return logPath(QStringLiteral("_SF0050.csv")); }

    QTemporaryDir folder;
    RelayProcess relay{RelayProcess::Mode::Process};
};

// The login as the relay received it on each connection, in order.
QStringList loginsPerConnection(const QStringList& relayLog) {
    static const QRegularExpression received(QStringLiteral(R"(^recv #(\d+) (.*)$)"));
    QStringList logins;
    QSet<QString> seen;
    for (const QString& line : relayLog) {
        const auto match = received.match(line);
        if (!match.hasMatch() || seen.contains(match.captured(1))) continue;
        seen.insert(match.captured(1));
        logins << match.captured(2);
    }
    return logins;
}

TEST_F(FaultDrill, FiftyLinkDropsReconnectResendTheLoginAndLoseOnlyFixesThatNeverArrived) {
    DrillClient client(folder.path(), relay.port());
    ASSERT_TRUE(client.waitFor(QStringLiteral("recording")));
    ASSERT_TRUE(client.waitForNewSeconds(1));
    constexpr int kDrops = 50;
    for (int drop = 1; drop <= kDrops; ++drop) {
        const int from = relay.logSize();
        relay.command(QStringLiteral("drop"));
        // Back when the new connection has its login answered and a fix is on its way.
        ASSERT_TRUE(relay.waitForLog(QStringLiteral(R"({"action":"login","status":"OK"})"), 10000, from)) << drop;
        ASSERT_TRUE(relay.waitForLog(QStringLiteral(R"("ext":"gps")"), 10000, relay.logSize())) << drop;
    }
    ASSERT_TRUE(client.waitForNewSeconds(1));
    ASSERT_TRUE(client.quit());

    const QStringList logins = loginsPerConnection(relay.log());
    ASSERT_EQ(logins.size(), kDrops + 1);
    EXPECT_TRUE(logins[0].contains(QStringLiteral(R"("action":"login")"))) << logins[0].toStdString();
    for (int i = 1; i < logins.size(); ++i) EXPECT_EQ(logins[i], logins[0]) << "connection " << i + 1;
    EXPECT_EQ(client.linesStartingWith(QStringLiteral("memo ")).filter(QStringLiteral("连接服务器成功")).size(), kDrops);

    const LogFile positions = readLog(positionsPath(), kPositionFields);
    EXPECT_EQ(rowSeconds(positions.rows), expectedRowSeconds(client.fixSeconds()));
    const LogFile echoes = readLog(echoesPath(), kEchoFields);
    EXPECT_EQ(echoes.rows.size(), client.linesStartingWith(QStringLiteral("recv ")).filter(QStringLiteral(R"("ext":"water")")).size());
    EXPECT_TRUE(client.linesStartingWith(QStringLiteral("box ")).isEmpty());
}

TEST_F(FaultDrill, FullDiskAndReadOnlyFolderShowTheErrorOnceAndRecordingResumes) {
    const QString flag = folder.path() + QStringLiteral("/fault");
    DrillClient client(folder.path(), relay.port(), {std::nullopt, flag});
    ASSERT_TRUE(client.waitFor(QStringLiteral("recording")));
    ASSERT_TRUE(client.waitForNewSeconds(2));

    const struct {
        const char* fault;
        const char* reason;
    } faults[] = {{"ENOSPC", "No space left on device"}, {"EROFS", "Read-only file system"}};
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.fault);
        const qsizetype boxesBefore = client.linesStartingWith(QStringLiteral("box ")).size();
        QFile flagFile(flag);
        ASSERT_TRUE(flagFile.open(QIODevice::WriteOnly));
        flagFile.write(fault.fault);
        flagFile.close();
        ASSERT_TRUE(client.waitFor(QStringLiteral("box "), static_cast<int>(boxesBefore) + 1));
        ASSERT_TRUE(client.waitForNewSeconds(3)) << "the program stopped during the fault";
        ASSERT_TRUE(QFile::remove(flag));
        const QStringList boxes = client.linesStartingWith(QStringLiteral("box ")).mid(boxesBefore);
        EXPECT_TRUE(boxes[0].contains(QString::fromLatin1(fault.reason))) << boxes[0].toStdString();
        EXPECT_EQ(boxes.size(), 1) << boxes.join(u'|').toStdString();
        // The rows that failed while the box was open are counted when it closes.
        const qsizetype memoBefore = client.linesStartingWith(QStringLiteral("memo ")).size();
        client.command("close");
        ASSERT_TRUE(client.waitFor(QStringLiteral("closed"), static_cast<int>(&fault - faults) + 1));
        ASSERT_TRUE(client.waitFor(QStringLiteral("memo "), static_cast<int>(memoBefore) + 1));
        EXPECT_TRUE(client.linesStartingWith(QStringLiteral("memo ")).last().contains(QStringLiteral("条错误的数据")));
        ASSERT_TRUE(client.waitForNewSeconds(3));
    }
    ASSERT_TRUE(client.quit());

    const LogFile positions = readLog(positionsPath(), kPositionFields);
    const QList<int> expected = expectedRowSeconds(client.fixSeconds());
    const QList<int> written = rowSeconds(positions.rows);
    int gaps = 0;
    ASSERT_TRUE(isInOrderWithGaps(written, expected, &gaps));
    // One run of lost rows per fault, and rows again after each.
    EXPECT_EQ(gaps, 2);
    EXPECT_GE(written.size(), 4);
    EXPECT_EQ(written.last(), expected.last());
    readLog(echoesPath(), kEchoFields);
}

TEST_F(FaultDrill, AFileSizeLimitStopsNoRecordingAndTearsNoRow) {
    {
        DrillClient first(folder.path(), relay.port());
        ASSERT_TRUE(first.waitFor(QStringLiteral("recording")));
        ASSERT_TRUE(first.waitForNewSeconds(2));
        ASSERT_TRUE(first.quit());
    }
    // Fill the position log with whole rows up to just under the limit.
    QFile positions(positionsPath());
    ASSERT_TRUE(positions.open(QIODevice::ReadWrite | QIODevice::Append));
    const QByteArray row = readLog(positionsPath(), kPositionFields).bytes.split('\n').at(1) + '\n';
    const rlim_t limit = 64 * 1024;
    while (positions.size() + 2 * row.size() <= static_cast<qint64>(limit)) positions.write(row);
    positions.close();
    const LogFile before = readLog(positionsPath(), kPositionFields);

    DrillClient limited(folder.path(), relay.port(), {limit, {}});
    ASSERT_TRUE(limited.waitFor(QStringLiteral("recording")));
    ASSERT_TRUE(limited.waitFor(QStringLiteral("box ")));
    const qsizetype echoRows = readLog(echoesPath(), kEchoFields).rows.size();
    ASSERT_TRUE(limited.waitForNewSeconds(3)) << "the program ended at the limit";
    EXPECT_TRUE(limited.linesStartingWith(QStringLiteral("box "))[0].contains(QStringLiteral("File too large")));
    ASSERT_TRUE(limited.quit());

    const LogFile after = readLog(positionsPath(), kPositionFields);
    EXPECT_LE(after.bytes.size(), static_cast<qsizetype>(limit));
    EXPECT_TRUE(after.bytes.startsWith(before.bytes));
    // The echo log, far from the limit, kept recording.
    EXPECT_GT(readLog(echoesPath(), kEchoFields).rows.size(), echoRows);
}

TEST_F(FaultDrill, KillWhileRecordingLosesAtMostTheRowBeingWrittenAndTheNextStartAppends) {
    QList<int> expected;
    {
        DrillClient killed(folder.path(), relay.port());
        ASSERT_TRUE(killed.waitFor(QStringLiteral("recording")));
        ASSERT_TRUE(killed.waitForNewSeconds(4));
        killed.killHard();
        expected = expectedRowSeconds(killed.fixSeconds());
    }
    const LogFile killedLog = readLog(positionsPath(), kPositionFields);
    const QList<int> written = rowSeconds(killedLog.rows);
    ASSERT_GE(written.size(), 3);
    // A fix is reported before it is handled, so its row may be the one the kill cut short.
    EXPECT_TRUE(written == expected || written == expected.mid(0, expected.size() - 1))
        << written.size() << " rows for " << expected.size() << " fixes";
    const QByteArray echoesBefore = readLog(echoesPath(), kEchoFields).bytes;

    DrillClient next(folder.path(), relay.port());
    ASSERT_TRUE(next.waitFor(QStringLiteral("recording")));
    ASSERT_TRUE(next.waitForNewSeconds(2));
    ASSERT_TRUE(next.quit());
    const LogFile appended = readLog(positionsPath(), kPositionFields);
    EXPECT_TRUE(appended.bytes.startsWith(killedLog.bytes));
    EXPECT_EQ(rowSeconds(appended.rows.mid(killedLog.rows.size())), expectedRowSeconds(next.fixSeconds()));
    EXPECT_TRUE(readLog(echoesPath(), kEchoFields).bytes.startsWith(echoesBefore));
}

TEST(Program, IgnoresTheFileSizeSignalFromItsStart) {
    QProcess program;
    dieWithThisProcess(program);
    program.start(QStringLiteral(NORVIK_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted(5000));
    const QString status = QStringLiteral("/proc/%1/status").arg(program.processId());
    const quint64 fileSizeBit = quint64{1} << (SIGXFSZ - 1);
    const bool ignored = waitUntil([&] {
        QFile file(status);
        if (!file.open(QIODevice::ReadOnly)) return false;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.startsWith("SigIgn:")) return (line.mid(7).trimmed().toULongLong(nullptr, 16) & fileSizeBit) != 0;
        }
        return false;
    });
    program.kill();
    program.waitForFinished(5000);
    EXPECT_TRUE(ignored);
}

}  // namespace
