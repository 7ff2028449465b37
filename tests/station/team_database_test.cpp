// The team database's ground: a real PostgreSQL 15 server started by the
// test, reached through Qt SQL's PostgreSQL driver, and gone when the test
// is done with it or dies.
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QUuid>

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "support/postgres_server.h"
#include "support/test_support.h"

using namespace norvik::testing;

namespace {

bool processGone(qint64 pid) {
    if (::kill(pid_t(pid), 0) != 0) return true;
    // A process that has ended but not yet been reaped is gone too.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && text.mid(close + 2, 1) == "Z";
}

bool accepts(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(2000);
}

// Opens a connection under a name of its own and removes it when done.
class Connection {
public:
    Connection(const PostgresServer& server, const QString& password = {})
        : name_(QUuid::createUuid().toString()), database_(server.connect(name_, QStringLiteral("postgres"), password)) {}
    ~Connection() {
        database_.close();
        database_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
    }
    QSqlDatabase& database() { return database_; }

private:
    QString name_;
    QSqlDatabase database_;
};

TEST(PostgresServerTest, QtSqlReachesARealServerThatGoesWhenStopped) {
    PostgresServer server;
    ASSERT_TRUE(server.start()) << server.problem().toStdString();
    ASSERT_TRUE(server.running());
    const QString folder = server.folder();
    const qint64 pid = server.processId();
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/data/PG_VERSION")));
    {
        Connection connection(server);
        QSqlDatabase& database = connection.database();
        ASSERT_TRUE(database.isOpen()) << database.lastError().text().toStdString();
        QSqlQuery query(database);
        ASSERT_TRUE(query.exec(QStringLiteral("SELECT version()")) && query.next());
        EXPECT_TRUE(query.value(0).toString().startsWith(QStringLiteral("PostgreSQL 15"))) << query.value(0).toString().toStdString();

        ASSERT_TRUE(query.exec(QStringLiteral("CREATE TABLE stations (uid uuid PRIMARY KEY, name text NOT NULL)")))
            << query.lastError().text().toStdString();
        const QString uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString name = QStringLiteral("利津站'; DROP TABLE stations; --");
        ASSERT_TRUE(query.prepare(QStringLiteral("INSERT INTO stations (uid, name) VALUES (?, ?)")));
        query.addBindValue(uid);
        query.addBindValue(name);
        ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
        ASSERT_TRUE(query.exec(QStringLiteral("SELECT uid, name FROM stations")) && query.next());
        EXPECT_EQ(query.value(0).toString(), uid);
        EXPECT_EQ(query.value(1).toString(), name);
    }
    EXPECT_TRUE(server.createDatabase(QStringLiteral("team")));
    {
        // The password is checked: the server is reached over TCP with SCRAM, as a team's would be.
        Connection wrong(server, QStringLiteral("not-the-password"));
        EXPECT_FALSE(wrong.database().isOpen());
    }

    server.stop();
    EXPECT_FALSE(server.running());
    EXPECT_TRUE(processGone(pid));
    EXPECT_FALSE(QFile::exists(folder));
}

// Runs this test again as a child test process that starts a server and
// then dies without stopping it; the server must die with it.
TEST(PostgresServerTest, DiesWithTheTestThatStartedIt) {
    const QByteArray report = qgetenv("NORVIK_POSTGRES_ORPHAN_REPORT");
    if (!report.isEmpty()) {
        PostgresServer server;
        if (!server.start()) std::_Exit(3);
        QFile file(QString::fromLocal8Bit(report));
        if (!file.open(QIODevice::WriteOnly)) std::_Exit(4);
        file.write(QByteArray::number(server.processId()) + ' ' + QByteArray::number(server.port()));
        file.close();
        std::_Exit(0);  // as a crash would: no destructor stops the server
    }

    QTemporaryDir folder;
    const QString reportPath = folder.filePath(QStringLiteral("server"));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NORVIK_POSTGRES_ORPHAN_REPORT"), reportPath);
    child.setProcessEnvironment(environment);
    dieWithThisProcess(child);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=PostgresServerTest.DiesWithTheTestThatStartedIt")});
    ASSERT_TRUE(child.waitForFinished(120000));
    ASSERT_EQ(child.exitCode(), 0) << child.readAll().toStdString();

    QFile file(reportPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> fields = file.readAll().split(' ');
    ASSERT_EQ(fields.size(), 2);
    const qint64 pid = fields[0].toLongLong();
    const auto port = quint16(fields[1].toUInt());
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(waitUntil([&] { return processGone(pid); }, 20000)) << "postgres " << pid << " outlived its test";
    EXPECT_TRUE(waitUntil([&] { return !accepts(port); }, 20000)) << "port " << port << " still accepts";
}

}  // namespace
