#pragma once

#include <QDateTime>
#include <QObject>
#include <QTimer>

namespace norvik {

class Clock;

// What the windows show about the one link to the relay server.
struct LinkStatus {
    enum State { Connected, Reconnecting, Offline } state = Offline;
    QDateTime downSince;  // when it was last seen going down (Reconnecting, Offline); invalid if never up
};

// Reads the state of the shared link (FIocpClientSocket) on the user-interface
// thread every `intervalMs` and reports changes. The link itself raises no
// event when it goes down, and a read of its state is one atomic load.
class LinkWatch : public QObject {
    Q_OBJECT
public:
    LinkWatch(const Clock& clock, int intervalMs, QObject* parent = nullptr);

    const LinkStatus& status() const { return status_; }
    void poll();  // reads the state now

signals:
    void changed(const LinkStatus& status);

private:
    const Clock& clock_;
    QTimer timer_;
    LinkStatus status_;
    bool polled_ = false;
};

}  // namespace norvik
