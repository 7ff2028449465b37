#pragma once

#include <QProcess>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace norvik::testing {

// A PostgreSQL 15 server of a test's own: a new cluster (initdb) in a
// temporary folder, listening on a free loopback port and on no Unix socket,
// with a password for its superuser. PostgreSQL refuses to run as root, so
// when the tests run as root the cluster belongs to the system's `postgres`
// user (or `nobody`) and the server runs as that user. The server dies with
// the test process (PR_SET_PDEATHSIG, armed again after the change of user,
// which clears it); stop() or the destructor shuts it down and removes its
// folder, and a folder left by a killed test goes with the test run's
// temporary folder.
class PostgresServer {
public:
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    bool start();  // true once it accepts connections; otherwise problem() says why
    void stop();   // a fast shutdown, then the folder goes
    // A fast shutdown that keeps the cluster, as a server taken down under
    // its clients; startAgain() brings the same cluster back on the same port.
    void shutDown();
    bool startAgain();
    bool running() const;

    QString problem() const { return problem_; }
    quint16 port() const { return port_; }
    qint64 processId() const;
    QString folder() const { return folder_ ? folder_->path() : QString(); }
    static QString user() { return QStringLiteral("norvik"); }
    QString password() const { return password_; }
    QStringList log();  // the server's output so far

    // A Qt SQL connection (QPSQL) to one of its databases, opened; check isOpen().
    QSqlDatabase connect(const QString& connectionName, const QString& database = QStringLiteral("postgres"),
                         const QString& password = {}) const;
    bool createDatabase(const QString& name);

private:
    bool runInitdb();
    bool startServer(quint16 port = 0);
    void stopProcess();
    void readOutput();

    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<QProcess> process_;
    QString password_;
    QString problem_;
    QStringList lines_;
    QByteArray pending_;
    quint16 port_ = 0;
    bool switchUser_ = false;
    unsigned userId_ = 0;
    unsigned groupId_ = 0;
};

}  // namespace norvik::testing
