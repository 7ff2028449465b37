#include "sim/relay_server.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <utility>

#include "net/message.h"
#include "sim/simulated_device.h"

namespace norvik {

namespace {

QString md5Upper(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toLatin1(), QCryptographicHash::Md5).toHex().toUpper());
}

bool isDigest(const QString& text) {
    if (text.size() != 32) return false;
    for (QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))) return false;
    }
    return true;
}

QByteArray refusal(const QString& action, const QString& detail) {
    return MessageBuilder::build(action, {{"status", QStringLiteral("FAIL")}, {"statusdetail", detail}});
}

QByteArray accepted(const QString& action) { return MessageBuilder::build(action, {{"status", QStringLiteral("OK")}}); }

}  // namespace

AccountStore::AccountStore(QString path) : path_(std::move(path)) {}

QString AccountStore::hashOf(const QString& salt, const QString& digest) {
    return QString::fromLatin1(
        QCryptographicHash::hash((salt + digest).toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool AccountStore::load() {
    QFile file(path_);
    if (!file.exists()) {
        accounts_.clear();
        add(QString::fromLatin1(kDemoName), md5Upper(QString::fromLatin1(kDemoPassword)));
        addDevice(QString::fromLatin1(kDemoName), {QString::fromLatin1(kDemoDeviceId), QStringLiteral("演示设备")});
        return save();
    }
    if (!file.open(QIODevice::ReadOnly)) return false;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // A damaged file is not taken for an empty one, which the next save would write over.
    if (error.error != QJsonParseError::NoError || !document.isObject()) return false;
    const QJsonObject root = document.object();
    accounts_.clear();
    const QJsonObject users = root.value(QStringLiteral("users")).toObject();
    for (auto it = users.begin(); it != users.end(); ++it) {
        const QJsonObject user = it.value().toObject();
        Account account{user.value(QStringLiteral("salt")).toString(), user.value(QStringLiteral("hash")).toString(), {}};
        for (const auto& entry : user.value(QStringLiteral("devices")).toArray()) {
            const QJsonObject device = entry.toObject();
            account.devices.append(
                {device.value(QStringLiteral("id")).toString(), device.value(QStringLiteral("name")).toString()});
        }
        accounts_[it.key()] = account;
    }
    return true;
}

bool AccountStore::save() const {
    QJsonObject users;
    for (const auto& [name, account] : accounts_) {
        QJsonArray devices;
        for (const auto& device : account.devices) {
            devices.append(QJsonObject{{QStringLiteral("id"), device.id}, {QStringLiteral("name"), device.name}});
        }
        users.insert(name, QJsonObject{{QStringLiteral("salt"), account.salt},
                                       {QStringLiteral("hash"), account.hash},
                                       {QStringLiteral("devices"), devices}});
    }
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("users"), users}}).toJson());
    return file.commit();
}

bool AccountStore::exists(const QString& name) const { return accounts_.count(name) > 0; }

bool AccountStore::verify(const QString& name, const QString& digest) const {
    const auto found = accounts_.find(name);
    return found != accounts_.end() && found->second.hash == hashOf(found->second.salt, digest);
}

bool AccountStore::add(const QString& name, const QString& digest) {
    if (exists(name)) return false;
    const QString salt = QString::number(QRandomGenerator::system()->generate64(), 16);
    accounts_[name] = Account{salt, hashOf(salt, digest), {}};
    return save();
}

QList<AccountStore::Device> AccountStore::devices(const QString& name) const {
    const auto found = accounts_.find(name);
    return found == accounts_.end() ? QList<Device>{} : found->second.devices;
}

bool AccountStore::ownsDevice(const QString& name, const QString& id) const {
    for (const auto& device : devices(name)) {
        if (device.id == id) return true;
    }
    return false;
}

bool AccountStore::addDevice(const QString& name, const Device& device) {
    auto found = accounts_.find(name);
    if (found == accounts_.end() || ownsDevice(name, device.id)) return false;
    found->second.devices.append(device);
    return save();
}

bool AccountStore::removeDevice(const QString& name, const QString& id) {
    auto found = accounts_.find(name);
    if (found == accounts_.end()) return false;
    const auto removed = found->second.devices.removeIf([&](const Device& device) { return device.id == id; });
    return removed > 0 && save();
}

QStringList AccountStore::ownersOf(const QString& deviceId) const {
    QStringList owners;
    for (const auto& [name, account] : accounts_) {
        if (ownsDevice(name, deviceId)) owners << name;
    }
    return owners;
}

RelayServer::RelayServer(AccountStore& accounts, QObject* parent) : QObject(parent), accounts_(accounts) {
    connect(&server_, &QTcpServer::newConnection, this, &RelayServer::accept);
}

RelayServer::~RelayServer() {
    // The sockets are children of server_, which is destroyed after sessions_;
    // one still connected then reports its close, and nothing may handle that.
    for (const auto& entry : sessions_) entry.first->disconnect(this);
}

bool RelayServer::listen(const QHostAddress& address, quint16 port) {
    address_ = address;
    if (!server_.listen(address, port)) return false;
    port_ = server_.serverPort();
    return true;
}

void RelayServer::setLogSink(std::function<void(const QByteArray&)> sink) { logSink_ = std::move(sink); }

void RelayServer::logLine(const QByteArray& line) const {
    if (logSink_) {
        logSink_(line);
        return;
    }
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void RelayServer::log(const char* direction, const Session& session, const QByteArray& bytes) const {
    logLine(direction + QByteArrayLiteral(" #") + QByteArray::number(session.number) + ' ' + bytes);
}

void RelayServer::accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        auto session = std::make_unique<Session>();
        session->socket = socket;
        session->number = nextNumber_++;
        Session* raw = session.get();
        sessions_[socket] = std::move(session);
        logLine("open #" + QByteArray::number(raw->number) + ' ' + socket->peerAddress().toString().toUtf8());
        connect(socket, &QTcpSocket::readyRead, this, [this, raw] { receive(*raw); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            auto found = sessions_.find(socket);
            if (found == sessions_.end()) return;
            logLine("close #" + QByteArray::number(found->second->number));
            sessions_.erase(found);
            socket->deleteLater();
        });
    }
}

void RelayServer::receive(Session& session) {
    const QByteArray bytes = session.socket->readAll();
    session.framer.feed(bytes, [this, &session](Delivery delivery) {
        log("recv", session, delivery.bytes);
        if (!delivery.unparseable) handle(session, delivery.bytes);
    });
}

void RelayServer::handle(Session& session, const QByteArray& bytes) {
    const auto message = Message::parse(bytes);
    if (!message) return;
    try {
        const QString action = message->text("action");
        if (action == u"login") {
            const QString name = message->text("name");
            if (!accounts_.verify(name, message->text("passwd"))) {
                reply(session, refusal(action, QStringLiteral("用户名或密码错误")));
                return;
            }
            session.user = name;
            reply(session, accepted(action));
        } else if (action == u"Reg") {
            const QString name = message->text("name").trimmed();
            const QString digest = message->text("passwd");
            if (name.isEmpty() || !isDigest(digest)) {
                reply(session, refusal(QStringLiteral("reg"), QStringLiteral("用户名或密码格式错误")));
            } else if (!accounts_.add(name, digest)) {
                reply(session, refusal(QStringLiteral("reg"), QStringLiteral("用户名已存在")));
            } else {
                reply(session, accepted(QStringLiteral("reg")));
            }
        } else if (action == u"hb") {
            reply(session, MessageBuilder::build(action, {}));
        } else if (session.user.isEmpty() || (message->optionalText("uiname") && *message->optionalText("uiname") != session.user)) {
            // Everything else acts on an account: only for the one logged in here.
            reply(session, refusal(action, QStringLiteral("请先登录")));
        } else if (action == u"querydev") {
            nlohmann::ordered_json out;
            out["action"] = "querydev";
            out["status"] = "OK";
            const auto list = accounts_.devices(session.user);
            out["devcount"] = std::to_string(list.size());
            out["devicelist"] = nlohmann::ordered_json::array();
            for (const auto& device : list) {
                out["devicelist"].push_back({{"id", device.id.toStdString()}, {"name", device.name.toStdString()}});
            }
            const std::string text = out.dump();
            reply(session, QByteArray(text.data(), static_cast<qsizetype>(text.size())));
        } else if (action == u"adddev") {
            const AccountStore::Device device{message->text("devid").trimmed(), message->text("devname").trimmed()};
            if (device.id.isEmpty() || device.name.isEmpty()) {
                reply(session, refusal(action, QStringLiteral("设备名称和设备ID不能为空")));
            } else if (!accounts_.addDevice(session.user, device)) {
                reply(session, refusal(action, QStringLiteral("设备ID已存在")));
            } else {
                reply(session, accepted(action));
            }
        } else if (action == u"deldev") {
            if (!accounts_.removeDevice(session.user, message->text("devid"))) {
                reply(session, refusal(action, QStringLiteral("设备不存在")));
            } else {
                reply(session, accepted(action));
            }
        } else if (action == u"trans") {
            const QString deviceId = message->text("devname");
            if (message->text("dir") != u"u2d" || !accounts_.ownsDevice(session.user, deviceId)) {
                reply(session, refusal(action, QStringLiteral("该账号下没有此设备")));
                return;
            }
            reply(session, accepted(action));
            device(deviceId).handleCommand(message->text("context"), message->text("ext"));
        }
    } catch (const MessageError& error) {
        logLine("bad #" + QByteArray::number(session.number) + ' ' + error.text().toUtf8());
    }
}

SimulatedDevice& RelayServer::device(const QString& id) {
    auto found = devices_.find(id);
    if (found == devices_.end()) {
        auto created = std::make_unique<SimulatedDevice>(
            id, [this, id](const QByteArray& bytes) { sendToOwners(id, bytes); });
        for (auto it = deviceOptions_.begin(); it != deviceOptions_.end(); ++it) created->setOption(it.key(), it.value());
        found = devices_.emplace(id, std::move(created)).first;
    }
    return *found->second;
}

void RelayServer::sendToOwners(const QString& deviceId, const QByteArray& bytes) {
    const QStringList owners = accounts_.ownersOf(deviceId);
    for (auto& [socket, session] : sessions_) {
        if (!session->user.isEmpty() && owners.contains(session->user)) reply(*session, bytes);
    }
}

void RelayServer::reply(Session& session, const QByteArray& bytes) {
    log("send", session, bytes);
    if (coalesce_) {
        // Two messages in one write, as a busy network may deliver them.
        session.coalesced += bytes;
        if (session.coalesced.size() > bytes.size()) {
            write(session, session.coalesced);
            session.coalesced.clear();
        }
        return;
    }
    if (split_ && bytes.size() > 1 && !session.splitting) {
        // The rest follows a moment later; whatever is sent meanwhile waits
        // behind it, so the stream stays in order.
        const qsizetype half = bytes.size() / 2;
        write(session, bytes.left(half));
        session.socket->flush();
        session.splitting = true;
        session.heldBack = bytes.mid(half);
        QPointer<QTcpSocket> socket = session.socket;
        QTimer::singleShot(50, this, [this, socket] {
            auto found = socket ? sessions_.find(socket.data()) : sessions_.end();
            if (found == sessions_.end()) return;
            Session& held = *found->second;
            held.splitting = false;
            write(held, std::exchange(held.heldBack, {}));
        });
        return;
    }
    write(session, bytes);
}

void RelayServer::write(Session& session, const QByteArray& bytes) {
    if (session.splitting) {
        session.heldBack += bytes;
        return;
    }
    if (session.socket) session.socket->write(bytes);
}

void RelayServer::dropAll() {
    // Aborting a socket ends its session at once, so take the list first.
    std::vector<QPointer<QTcpSocket>> sockets;
    for (auto& [socket, session] : sessions_) sockets.emplace_back(socket);
    for (auto& socket : sockets) {
        if (socket) socket->abort();
    }
}

void RelayServer::refuseFor(int milliseconds) {
    server_.close();
    QTimer::singleShot(milliseconds, this, [this] { server_.listen(address_, port_); });
}

void RelayServer::command(const QString& line) {
    const QString verb = line.section(u' ', 0, 0);
    const QString rest = line.section(u' ', 1);
    if (verb == u"drop") {
        dropAll();
    } else if (verb == u"refuse") {
        dropAll();
        refuseFor(rest.toInt());
    } else if (verb == u"coalesce") {
        coalesce_ = rest == u"on";
        for (auto& [socket, session] : sessions_) {
            write(*session, std::exchange(session->coalesced, {}));
        }
    } else if (verb == u"split") {
        split_ = rest == u"on";
    } else if (verb == u"say") {
        // Sends the text verbatim to every logged-in client, to exercise it.
        for (auto& [socket, session] : sessions_) {
            if (!session->user.isEmpty()) reply(*session, rest.toUtf8());
        }
    } else if (verb == u"device") {
        const QString name = rest.section(u' ', 0, 0);
        const QString value = rest.section(u' ', 1);
        deviceOptions_.insert(name, value);
        for (auto& [id, device] : devices_) device->setOption(name, value);
        if (name.startsWith(u"river")) {
            // Every device plays the same river; say what it is and its true discharge.
            SimulatedRiver river;
            for (auto it = deviceOptions_.begin(); it != deviceOptions_.end(); ++it) {
                if (it.key().startsWith(u"river")) river.setOption(it.key(), it.value());
            }
            logLine(river.report().toUtf8());
        }
    } else if (!verb.isEmpty()) {
        logLine("unknown command " + verb.toUtf8());
        return;
    }
    logLine("done " + line.toUtf8());
}

}  // namespace norvik
