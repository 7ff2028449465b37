/*
 * Runs TCP connections on an I/O thread and passes messages and connect events to handlers through
 * a mailbox. Other threads use a RemoteContext, whose calls check or change its state and post
 * work to its LinkWorker, which alone touches the socket. Incoming bytes go from the socket
 * through the framer to TcpClient::deliver. A second thread runs each connection's cycle handler
 * at intervals. open() starts both threads; close() stops the cycles first, then the links, then
 * the I/O thread.
 */
#include "net/tcp_client.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTcpSocket>

#include <chrono>

Q_LOGGING_CATEGORY(lcLink, "norvik.link", QtWarningMsg)

namespace norvik {

// Owns the socket of one connection on the I/O thread.
class LinkWorker : public QObject {
public:
    LinkWorker(TcpClient& client, RemoteContext& context) : client_(client), context_(context) {}

    // Runs on the I/O thread, so a socket created here belongs to it. The framer starts empty, so
    // no half message of an earlier connection mixes with the new stream.
    void connectTo(const QString& host, quint16 port) {
        if (!socket_) createSocket();
        framer_.reset();
        qCDebug(lcLink) << "connecting to" << host << port;
        socket_->connectToHost(host, port);
    }

    void write(const QByteArray& bytes) {
        if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState) return;  // lost, as a failed send
        socket_->write(bytes);
    }

    // waitForContext() waits for Disconnected. Without a socket no signal would set it, and a
    // socket already unconnected emits no stateChanged, so both cases set it here. A connected
    // socket still writes out its queued bytes before closing; any other is aborted.
    void shutdown() {
        if (!socket_) {
            context_.state_ = LinkState::Disconnected;
            return;
        }
        if (socket_->state() == QAbstractSocket::ConnectedState) {
            socket_->disconnectFromHost();
        } else {
            socket_->abort();
        }
        if (socket_->state() == QAbstractSocket::UnconnectedState) wentDown();
    }

private:
    static constexpr qint64 kReadSize = 4096;

    void createSocket() {
        socket_ = new QTcpSocket(this);
        socket_->setReadBufferSize(kReadSize);
        QObject::connect(socket_, &QTcpSocket::connected, this, [this] {
            context_.state_ = LinkState::Connected;
            context_.lastActivity_ = TcpClient::monotonicMs();
            client_.announceConnected(&context_);
        });
        QObject::connect(socket_, &QTcpSocket::readyRead, this, [this] { readAll(); });
        QObject::connect(socket_, &QTcpSocket::bytesWritten, this,
                         [this](qint64) { context_.lastActivity_ = TcpClient::monotonicMs(); });
        // A close by the peer runs its own course in Qt; after other errors abort() discards what
        // is queued and leaves the socket unconnected.
        QObject::connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            qCDebug(lcLink) << "socket error" << error << socket_->errorString();
            if (error != QAbstractSocket::RemoteHostClosedError) socket_->abort();
        });
        QObject::connect(socket_, &QTcpSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
            if (state == QAbstractSocket::UnconnectedState) wentDown();
            if (state == QAbstractSocket::ClosingState) context_.state_ = LinkState::Disconnecting;
        });
    }

    void readAll() {
        char buffer[kReadSize];
        for (;;) {
            const qint64 count = socket_->read(buffer, kReadSize);
            if (count <= 0) break;
            context_.lastActivity_ = TcpClient::monotonicMs();
            framer_.feed(buffer, count, [this](Delivery delivery) { client_.deliver(delivery); });
        }
    }

    // The state changes last: once it reads Disconnected, another thread may start a new connect,
    // and the old stream and activity time must be cleared by then.
    void wentDown() {
        framer_.reset();
        context_.lastActivity_ = 0;
        context_.state_ = LinkState::Disconnected;
    }

    TcpClient& client_;
    RemoteContext& context_;
    QTcpSocket* socket_ = nullptr;
    MessageFramer framer_;
};

qint64 TcpClient::monotonicMs() {
    using namespace std::chrono;
    // Offset so that a real tick is never 0, which marks "no activity".
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + 1;
}

RemoteContext::RemoteContext(TcpClient& client) : client_(client) {}

RemoteContext::~RemoteContext() = default;

void RemoteContext::setHost(const QString& host) {
    std::lock_guard lock(mutex_);
    host_ = host;
}

QString RemoteContext::host() const {
    std::lock_guard lock(mutex_);
    return host_;
}

// The exchange lets just one of several simultaneous callers through, and only from Disconnected.
// True means the attempt is queued, not that it succeeded.
bool RemoteContext::connectAsync() {
    LinkState expected = LinkState::Disconnected;
    if (!state_.compare_exchange_strong(expected, LinkState::Connecting)) return false;
    const QString address = host();
    const quint16 port = port_;
    client_.ioMailbox_->post([worker = worker_, address, port] { worker->connectTo(address, port); });
    return true;
}

// True means the bytes are queued; write() drops them if the link goes down before their turn. The
// copy shares no storage with the caller's array.
bool RemoteContext::send(const QByteArray& bytes) {
    if (bytes.isEmpty() || state_.load() != LinkState::Connected) return false;
    QByteArray copy(bytes.constData(), bytes.size());
    client_.ioMailbox_->post([worker = worker_, copy] { worker->write(copy); });
    return true;
}

// After wentDown() the activity time is 0, so a clock of 900000 counts as 900000 ms idle and
// exceeds a limit of 5000; exactly 5000 ms idle does not.
bool RemoteContext::checkActivityTimeOut(qint64 milliseconds) const {
    return TcpClient::monotonicMs() - lastActivity_.load() > milliseconds;
}

// A context in Disconnecting passes the first test, but connectAsync() refuses it.
void RemoteContext::checkDoReConnect() {
    const LinkState current = state_.load();
    if (current == LinkState::Connected || current == LinkState::Connecting) return;
    if (!client_.isActive()) return;
    connectAsync();
}

void RemoteContext::close() {
    LinkState current = state_.load();
    if (current == LinkState::Connected || current == LinkState::Connecting) {
        // If the state changed since the load, the exchange fails and the newer state stands; the
        // shutdown is posted either way.
        state_.compare_exchange_strong(current, LinkState::Disconnecting);
    }
    client_.ioMailbox_->post([worker = worker_] { worker->shutdown(); });
}

void RemoteContext::setAsyncCycleHandler(std::function<void(RemoteContext&)> handler) {
    std::lock_guard lock(mutex_);
    cycleHandler_ = std::move(handler);
}

// Runs a copy outside the lock, so a handler can call setHost() or replace itself without blocking
// on mutex_.
void RemoteContext::runCycle() {
    std::function<void(RemoteContext&)> handler;
    {
        std::lock_guard lock(mutex_);
        handler = cycleHandler_;
    }
    if (handler) handler(*this);
}

TcpClient::TcpClient(QObject* owner, int cycleMs)
    : QObject(owner), cycleMs_(cycleMs), ioMailbox_(std::make_unique<Mailbox>()) {
    ioThread_.setObjectName(QStringLiteral("norvik-link-io"));
    ioMailbox_->moveToThread(&ioThread_);
}

TcpClient::~TcpClient() { close(0); }

void TcpClient::open() {
    if (active_.exchange(true)) return;
    ioThread_.start();
    {
        std::lock_guard lock(cycleMutex_);
        // Otherwise a client opened again after close() would find the flag still set and its loop
        // would end at once.
        stopCycle_ = false;
    }
    cycleThread_ = std::thread([this] { cycleLoop(); });
}

// The pause counts from the end of the last cycle; 0 means none has run, so the first starts at
// once. cycleMutex_ is released while handlers run, so close() can set stopCycle_ meanwhile.
void TcpClient::cycleLoop() {
    std::unique_lock lock(cycleMutex_);
    qint64 lastCycleEnd = 0;
    while (!stopCycle_) {
        if (lastCycleEnd == 0 || monotonicMs() - lastCycleEnd > cycleMs_) {
            lock.unlock();
            {
                // Held for the whole cycle, so the connections cannot be
                // cleared away while a handler runs on one of them.
                std::lock_guard running(cycleRunMutex_);
                std::vector<RemoteContext*> contexts;
                {
                    // Copied so that handlers run without contextsMutex_ and can call add(),
                    // count() or item().
                    std::lock_guard contextsLock(contextsMutex_);
                    for (const auto& context : contexts_) contexts.push_back(context.get());
                }
                for (RemoteContext* context : contexts) context->runCycle();
            }
            lastCycleEnd = monotonicMs();
            lock.lock();
        }
        cycleWake_.wait_for(lock, std::chrono::milliseconds(cycleMs_), [this] { return stopCycle_; });
    }
}

// The vector holds pointers, so the returned address stays good as more connections are added,
// until clearContexts().
RemoteContext* TcpClient::add() {
    auto context = std::unique_ptr<RemoteContext>(new RemoteContext(*this));
    auto* worker = new LinkWorker(*this, *context);
    worker->moveToThread(&ioThread_);
    context->worker_ = worker;
    std::lock_guard lock(contextsMutex_);
    contexts_.push_back(std::move(context));
    return contexts_.back().get();
}

bool TcpClient::holds(const RemoteContext* context) const {
    std::lock_guard lock(contextsMutex_);
    for (const auto& held : contexts_) {
        if (held.get() == context) return true;
    }
    return false;
}

int TcpClient::count() const {
    std::lock_guard lock(contextsMutex_);
    return static_cast<int>(contexts_.size());
}

RemoteContext* TcpClient::item(int index) const {
    std::lock_guard lock(contextsMutex_);
    if (index < 0 || index >= static_cast<int>(contexts_.size())) return nullptr;
    return contexts_[static_cast<size_t>(index)].get();
}

// True once every connection is Disconnected, also when there are none. The states are read before
// the clock, so a wait of 0 still makes one check.
bool TcpClient::waitForContext(int milliseconds) const {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        bool online = false;
        {
            std::lock_guard lock(contextsMutex_);
            for (const auto& context : contexts_) online = online || context->state() != LinkState::Disconnected;
        }
        if (!online) return true;
        if (timer.elapsed() >= milliseconds) return false;
        QThread::msleep(1);
    }
}

// Takes the two locks in the same order as cycleLoop(), so they cannot deadlock, and waits out a
// running cycle. Workers are deleted after the locks are released, so count() and item() do not
// block meanwhile. Each worker goes before its context, to which it holds a reference.
void TcpClient::clearContexts() {
    std::vector<std::unique_ptr<RemoteContext>> removed;
    {
        std::lock_guard running(cycleRunMutex_);
        std::lock_guard lock(contextsMutex_);
        removed.swap(contexts_);
    }
    for (auto& context : removed) {
        LinkWorker* worker = context->worker_;
        if (ioThread_.isRunning()) {
            // The socket belongs to the I/O thread; it is deleted there.
            ioMailbox_->postAndWait([worker] { delete worker; });
        } else {
            delete worker;
        }
        context->worker_ = nullptr;
    }
}

// Must not run on the cycle thread, which it joins. Clearing active_ first makes the reconnect
// checks refuse. Workers are deleted on the I/O thread, so that thread quits last. A client never
// opened just drops its connections.
void TcpClient::close(int waitMs) {
    if (!active_.exchange(false)) {
        if (!ioThread_.isRunning()) clearContexts();
        return;
    }
    {
        std::lock_guard lock(cycleMutex_);
        stopCycle_ = true;
    }
    cycleWake_.notify_all();
    if (cycleThread_.joinable()) cycleThread_.join();
    {
        std::lock_guard lock(contextsMutex_);
        for (const auto& context : contexts_) {
            if (context->state() != LinkState::Disconnected) context->close();
        }
    }
    waitForContext(waitMs);
    clearContexts();
    ioThread_.quitAndWait();
}

void TcpClient::deliver(const Delivery& delivery) {
    // A copy of its own, so the receiving thread never frees bytes the framer
    // still shares: the sharing is counted inside QtCore, out of the
    // sanitizer's sight.
    Delivery copy{QByteArray(delivery.bytes.constData(), delivery.bytes.size()), delivery.unparseable};
    inbox_.post([this, delivery = std::move(copy)] {
        if (!receiveHandler_) return;
        auto handler = receiveHandler_;  // a handler may replace itself
        handler(delivery);
    });
}

void TcpClient::announceConnected(RemoteContext* context) {
    // The connection may be cleared before this runs, so holds() compares addresses before the
    // pointer is used.
    inbox_.post([this, context] {
        if (!connectedHandler_ || !holds(context)) return;
        auto handler = connectedHandler_;
        handler(*context);
    });
}

// Silence alone does not drop a link here: a connected one idle past the limit stops at the state
// test.
void reconnectCheck(RemoteContext& context, const TcpClient& client, qint64 inactivityMs) {
    if (!context.checkActivityTimeOut(inactivityMs)) return;
    if (context.state() != LinkState::Disconnected) return;
    if (!client.isActive()) return;
    context.connectAsync();
}

}  // namespace norvik
