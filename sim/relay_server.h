#pragma once

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>

#include <functional>
#include <map>
#include <memory>

#include "net/message_framer.h"

class QTcpSocket;

namespace norvik {

class Message;
class SimulatedDevice;

// Accounts of the relay, kept in a JSON file. Only a salted hash of each
// password digest is stored.
class AccountStore {
public:
    struct Device {
        QString id;
        QString name;
    };

    explicit AccountStore(QString path);
    bool load();  // creates the file with the demo account when missing
    bool save() const;

    bool exists(const QString& name) const;
    bool verify(const QString& name, const QString& digest) const;
    bool add(const QString& name, const QString& digest);
    QList<Device> devices(const QString& name) const;
    bool ownsDevice(const QString& name, const QString& id) const;
    bool addDevice(const QString& name, const Device& device);
    bool removeDevice(const QString& name, const QString& id);
    QStringList ownersOf(const QString& deviceId) const;

    static constexpr const char* kDemoName = "demo";
    static constexpr const char* kDemoPassword = "demo";
    static constexpr const char* kDemoDeviceId = "NV-0001";

private:
    struct Account {
        QString salt;
        QString hash;
        QList<Device> devices;
    };
    static QString hashOf(const QString& salt, const QString& digest);
    QString path_;
    std::map<QString, Account> accounts_;
};

// The relay server: accounts, device lists, heartbeats and the routing of
// device commands to simulated devices. Writes one log line per message.
class RelayServer : public QObject {
    Q_OBJECT
public:
    RelayServer(AccountStore& accounts, QObject* parent = nullptr);
    ~RelayServer() override;

    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const { return port_; }

    // Fault drills and test hooks, also reachable as lines on standard input.
    void command(const QString& line);

    // Where the log lines go; standard output unless set.
    void setLogSink(std::function<void(const QByteArray&)> sink);

private:
    struct Session {
        QPointer<QTcpSocket> socket;
        int number = 0;
        QString user;  // empty until logged in
        MessageFramer framer;
        QByteArray coalesced;  // a reply waiting for the next, to go out in one write
        QByteArray heldBack;   // the rest of a split reply and what follows it
        bool splitting = false;
    };

    void accept();
    void receive(Session& session);
    void handle(Session& session, const QByteArray& bytes);
    void reply(Session& session, const QByteArray& bytes);
    void write(Session& session, const QByteArray& bytes);
    void sendToOwners(const QString& deviceId, const QByteArray& bytes);
    SimulatedDevice& device(const QString& id);
    void refuseFor(int milliseconds);
    void dropAll();
    void log(const char* direction, const Session& session, const QByteArray& bytes) const;
    void logLine(const QByteArray& line) const;

    AccountStore& accounts_;
    QTcpServer server_;
    QHostAddress address_;
    quint16 port_ = 0;
    int nextNumber_ = 1;
    std::map<QTcpSocket*, std::unique_ptr<Session>> sessions_;
    std::map<QString, std::unique_ptr<SimulatedDevice>> devices_;
    QHash<QString, QString> deviceOptions_;
    bool coalesce_ = false;
    bool split_ = false;
    std::function<void(const QByteArray&)> logSink_;
};

}  // namespace norvik
