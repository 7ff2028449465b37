#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net/message_framer.h"
#include "platform/mailbox.h"

namespace norvik {

class TcpClient;
class LinkWorker;

enum class LinkState { Disconnected, Connecting, Connected, Disconnecting };

// The client's one connection to the relay server. Its socket lives on the
// client's I/O thread; every operation here may be called from any thread.
class RemoteContext {
public:
    ~RemoteContext();
    RemoteContext(const RemoteContext&) = delete;
    RemoteContext& operator=(const RemoteContext&) = delete;

    void setHost(const QString& host);
    QString host() const;
    void setPort(quint16 port) { port_ = port; }
    quint16 port() const { return port_; }

    LinkState state() const { return state_.load(); }

    // Starts a connection attempt and returns at once; refuses (false) unless
    // the connection is disconnected. Success raises the client's connected
    // event; failure leaves the connection disconnected.
    bool connectAsync();

    // Copies the bytes and queues them; false (nothing sent) unless connected.
    // Sends go out in the order posted.
    bool send(const QByteArray& bytes);

    // True when more than `milliseconds` have passed since the last successful
    // connect, read or send; always true after the connection went down.
    bool checkActivityTimeOut(qint64 milliseconds) const;

    // Connects again unless connected or connecting, or the client is not active.
    void checkDoReConnect();

    void setAutoReConnect(bool on) { autoReConnect_ = on; }
    bool autoReConnect() const { return autoReConnect_.load(); }

    // Shuts the socket down (pending sends are written first) and goes offline.
    void close();

    // Called in every maintenance cycle, on the client's background thread.
    void setAsyncCycleHandler(std::function<void(RemoteContext&)> handler);

private:
    friend class TcpClient;
    friend class LinkWorker;
    explicit RemoteContext(TcpClient& client);
    void runCycle();

    TcpClient& client_;
    mutable std::mutex mutex_;
    QString host_;
    std::atomic<quint16> port_{0};
    std::atomic<LinkState> state_{LinkState::Disconnected};
    std::atomic<qint64> lastActivity_{0};  // monotonic ms; 0 when down
    std::atomic<bool> autoReConnect_{false};
    std::function<void(RemoteContext&)> cycleHandler_;
    LinkWorker* worker_ = nullptr;  // lives on the I/O thread
};

// The TCP client: one I/O thread that owns the sockets, a background thread
// running the maintenance cycle, and the receive and connected events, which
// are raised on the thread that owns the client (the user-interface thread).
class TcpClient : public QObject {
    Q_OBJECT
public:
    using ReceiveHandler = std::function<void(const Delivery&)>;
    using ConnectedHandler = std::function<void(RemoteContext&)>;

    // cycleMs: the pause of the maintenance cycle (5000 in the program).
    explicit TcpClient(QObject* owner = nullptr, int cycleMs = 5000);
    ~TcpClient() override;

    // Starts the I/O and maintenance threads; the client is active.
    void open();
    bool isActive() const { return active_.load(); }

    RemoteContext* add();
    int count() const;
    RemoteContext* item(int index) const;

    // Handlers are replaced whole; a delivery goes to the handler installed
    // when it is dispatched.
    void setReceiveHandler(ReceiveHandler handler) { receiveHandler_ = std::move(handler); }
    void setConnectedHandler(ConnectedHandler handler) { connectedHandler_ = std::move(handler); }

    // True once no connection is online, or false after `milliseconds`.
    bool waitForContext(int milliseconds) const;
    void clearContexts();

    // Stops the maintenance cycle, shuts down what is still connected and
    // waits up to `waitMs` for it to go offline.
    void close(int waitMs = 30000);

    static qint64 monotonicMs();

private:
    friend class RemoteContext;
    friend class LinkWorker;
    void deliver(const Delivery& delivery);
    bool holds(const RemoteContext* context) const;
    void announceConnected(RemoteContext* context);
    void cycleLoop();

    int cycleMs_;
    std::atomic<bool> active_{false};
    EventThread ioThread_;
    // Work for the I/O thread, and deliveries for the thread of the client; a
    // delivery still queued when the client is deleted is dropped.
    std::unique_ptr<Mailbox> ioMailbox_;
    Mailbox inbox_{this};
    std::thread cycleThread_;
    std::mutex cycleMutex_;
    std::condition_variable cycleWake_;
    bool stopCycle_ = false;
    std::mutex cycleRunMutex_;  // held while a maintenance cycle runs
    mutable std::mutex contextsMutex_;
    std::vector<std::unique_ptr<RemoteContext>> contexts_;
    ReceiveHandler receiveHandler_;
    ConnectedHandler connectedHandler_;
};

// The reconnect check run in every maintenance cycle: after more than
// `inactivityMs` without activity (always, once the connection went down), a
// disconnected connection of an active client connects again.
void reconnectCheck(RemoteContext& context, const TcpClient& client, qint64 inactivityMs);

}  // namespace norvik
