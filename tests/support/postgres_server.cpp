#include "postgres_server.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QUuid>

#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

#include "test_support.h"

namespace norvik::testing {

namespace {

const QString kBinaries = QStringLiteral("/usr/lib/postgresql/15/bin/");

quint16 freeLoopbackPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}

}  // namespace

PostgresServer::PostgresServer() {
    if (::geteuid() != 0) return;
    const passwd* account = ::getpwnam("postgres");
    if (!account) account = ::getpwnam("nobody");
    if (!account) return;
    switchUser_ = true;
    userId_ = account->pw_uid;
    groupId_ = account->pw_gid;
}

PostgresServer::~PostgresServer() { stop(); }

bool PostgresServer::running() const { return process_ && process_->state() == QProcess::Running; }

qint64 PostgresServer::processId() const { return process_ ? process_->processId() : 0; }

bool PostgresServer::start() {
    stop();
    problem_.clear();
    lines_.clear();
    if (::geteuid() == 0 && !switchUser_) {
        problem_ = QStringLiteral("running as root and no postgres or nobody user to run the server as");
        return false;
    }
    folder_ = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("postgres-XXXXXX")));
    if (!folder_->isValid()) {
        problem_ = QStringLiteral("cannot make a folder for the cluster: ") + folder_->errorString();
        return false;
    }
    if (switchUser_ && ::chown(QFile::encodeName(folder_->path()).constData(), userId_, groupId_) != 0) {
        problem_ = QStringLiteral("cannot give the cluster's folder to the server's user");
        return false;
    }
    password_ = QUuid::createUuid().toString(QUuid::Id128);
    return runInitdb() && startServer();
}

namespace {

// The server's user for a child process, and its death with this one.
void prepareChild(QProcess& process, bool switchUser, unsigned userId, unsigned groupId) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.remove(QStringLiteral("PGDATA"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    const pid_t parent = ::getpid();
    dieWithThisProcess(process, [=] {
        if (!switchUser) return;
        if (::setgroups(0, nullptr) != 0 || ::setgid(groupId) != 0 || ::setuid(userId) != 0) ::_exit(126);
        // A change of user clears the parent-death signal.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(1);
    });
}

}  // namespace

bool PostgresServer::runInitdb() {
    const QString passwordFile = QDir(folder_->path()).filePath(QStringLiteral("password"));
    {
        QFile file(passwordFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(password_.toUtf8() + '\n') <= 0) {
            problem_ = QStringLiteral("cannot write the password file");
            return false;
        }
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup);
    }
    QProcess initdb;
    prepareChild(initdb, switchUser_, userId_, groupId_);
    initdb.start(kBinaries + QStringLiteral("initdb"),
                 {QStringLiteral("-D"), QDir(folder_->path()).filePath(QStringLiteral("data")), QStringLiteral("-U"),
                  user(), QStringLiteral("--pwfile=") + passwordFile, QStringLiteral("--auth-host=scram-sha-256"),
                  QStringLiteral("--auth-local=trust"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                  QStringLiteral("--locale=C.UTF-8"), QStringLiteral("--no-sync"), QStringLiteral("--no-instructions")});
    const bool finished = initdb.waitForStarted(10000) && initdb.waitForFinished(120000);
    QFile::remove(passwordFile);
    if (!finished || initdb.exitStatus() != QProcess::NormalExit || initdb.exitCode() != 0) {
        problem_ = QStringLiteral("initdb failed: ") + QString::fromLocal8Bit(initdb.readAll()).trimmed();
        return false;
    }
    return true;
}

bool PostgresServer::startServer(quint16 port) {
    // Another program can take the probed port before the server binds it:
    // then it is tried again on another (unless it must be this one).
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = port != 0 ? port : freeLoopbackPort();
        lines_.clear();
        pending_.clear();
        process_ = std::make_unique<QProcess>();
        prepareChild(*process_, switchUser_, userId_, groupId_);
        process_->start(kBinaries + QStringLiteral("postgres"),
                        {QStringLiteral("-D"), QDir(folder_->path()).filePath(QStringLiteral("data")),
                         QStringLiteral("-p"), QString::number(port_),
                         QStringLiteral("-c"), QStringLiteral("listen_addresses=127.0.0.1"),
                         QStringLiteral("-c"), QStringLiteral("unix_socket_directories="),
                         // Throwaway data: nothing needs to reach the disk.
                         QStringLiteral("-c"), QStringLiteral("fsync=off"),
                         QStringLiteral("-c"), QStringLiteral("synchronous_commit=off"),
                         QStringLiteral("-c"), QStringLiteral("full_page_writes=off"),
                         // Shared memory in the cluster's folder, not in /dev/shm, so a killed server leaves none behind.
                         QStringLiteral("-c"), QStringLiteral("dynamic_shared_memory_type=mmap"),
                         QStringLiteral("-c"), QStringLiteral("shared_buffers=16MB"),
                         QStringLiteral("-c"), QStringLiteral("max_connections=40")});
        if (!process_->waitForStarted(10000)) {
            problem_ = QStringLiteral("cannot start postgres: ") + process_->errorString();
            return false;
        }
        bool ready = false;
        waitUntil(
            [&] {
                readOutput();
                for (const QString& line : lines_) {
                    if (line.contains(QStringLiteral("ready to accept connections"))) ready = true;
                }
                return ready || process_->state() == QProcess::NotRunning;
            },
            60000);
        if (ready) return true;
        const bool portTaken = lines_.join(u'\n').contains(QStringLiteral("could not bind"));
        problem_ = QStringLiteral("postgres did not start: ") + lines_.join(u'\n');
        stopProcess();
        if (!portTaken || port != 0) return false;
    }
    return false;
}

void PostgresServer::stop() {
    stopProcess();
    folder_.reset();
}

void PostgresServer::shutDown() { stopProcess(); }

bool PostgresServer::startAgain() {
    if (running()) return true;
    if (!folder_) {
        problem_ = QStringLiteral("no cluster to start again");
        return false;
    }
    return startServer(port_);
}

void PostgresServer::stopProcess() {
    if (process_) {
        if (process_->state() != QProcess::NotRunning) {
            // SIGINT is PostgreSQL's fast shutdown: it ends open sessions instead of waiting for them.
            ::kill(pid_t(process_->processId()), SIGINT);
            if (!process_->waitForFinished(15000)) {
                process_->kill();
                process_->waitForFinished(5000);
            }
        }
        readOutput();
        process_.reset();
    }
}

void PostgresServer::readOutput() {
    if (!process_) return;
    pending_ += process_->readAll();
    qsizetype newline;
    while ((newline = pending_.indexOf('\n')) >= 0) {
        lines_ << QString::fromLocal8Bit(pending_.left(newline)).trimmed();
        pending_.remove(0, newline + 1);
    }
}

QStringList PostgresServer::log() {
    readOutput();
    return lines_;
}

QSqlDatabase PostgresServer::connect(const QString& connectionName, const QString& database,
                                     const QString& password) const {
    QSqlDatabase connection = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
    connection.setHostName(QStringLiteral("127.0.0.1"));
    connection.setPort(port_);
    connection.setUserName(user());
    connection.setPassword(password.isEmpty() ? password_ : password);
    connection.setDatabaseName(database);
    connection.setConnectOptions(QStringLiteral("connect_timeout=10"));
    connection.open();
    return connection;
}

bool PostgresServer::createDatabase(const QString& name) {
    const QString connectionName = QStringLiteral("norvik-postgres-admin-") + QUuid::createUuid().toString();
    bool created = false;
    {
        QSqlDatabase connection = connect(connectionName);
        if (connection.isOpen()) {
            QString quoted = name;
            quoted.replace(u'"', QStringLiteral("\"\""));
            // An identifier cannot be a bound value; the names are the tests' own.
            created = QSqlQuery(connection).exec(QStringLiteral("CREATE DATABASE \"%1\"").arg(quoted));
        }
        connection.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
    return created;
}

}  // namespace norvik::testing
