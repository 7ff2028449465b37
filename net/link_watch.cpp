/*
 * Polls the shared link on a timer, reduces it to one of three states, and emits changed only on
 * the first poll or when the state differs.
 */
#include "net/link_watch.h"

#include "net/public_unit.h"
#include "net/tcp_client.h"
#include "platform/clock.h"

namespace norvik {

LinkWatch::LinkWatch(const Clock& clock, int intervalMs, QObject* parent) : QObject(parent), clock_(clock) {
    timer_.setInterval(intervalMs);
    connect(&timer_, &QTimer::timeout, this, &LinkWatch::poll);
    timer_.start();
}

void LinkWatch::poll() {
    LinkStatus::State state = LinkStatus::Offline;
    if (FIocpClientSocket && FIocpClientSocket->isActive() && FIocpClientSocket->count() > 0) {
        const RemoteContext* context = FIocpClientSocket->item(0);
        state = context->state() == LinkState::Connected ? LinkStatus::Connected : LinkStatus::Reconnecting;
    }
    if (polled_ && state == status_.state) return;
    const bool wentDown = polled_ && status_.state == LinkStatus::Connected;
    polled_ = true;
    // Set only on leaving Connected, so a later move from Reconnecting to Offline keeps the time.
    if (wentDown) status_.downSince = clock_.now();
    status_.state = state;
    emit changed(status_);
}

}  // namespace norvik
