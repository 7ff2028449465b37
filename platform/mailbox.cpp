#include "platform/mailbox.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QThread>

#include <condition_variable>

namespace norvik {

namespace {
const QEvent::Type kWake = static_cast<QEvent::Type>(QEvent::registerEventType());
}

void Mailbox::post(std::function<void()> work) {
    QEvent* wake = nullptr;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        // Made under the lock, so the receiving thread's taking of the lock
        // orders even the wake-up's allocation before its delivery.
        if (!wakePosted_) {
            wakePosted_ = true;
            wake = new QEvent(kWake);
        }
    }
    if (wake) QCoreApplication::postEvent(this, wake);
}

void Mailbox::postAndWait(std::function<void()> work) {
    if (QThread::currentThread() == thread()) {
        work();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneWake;
    bool done = false;
    post([&] {
        work();
        std::lock_guard lock(doneMutex);
        done = true;
        doneWake.notify_all();
    });
    std::unique_lock lock(doneMutex);
    doneWake.wait(lock, [&] { return done; });
}

// Only wake-ups are posted to a mailbox; the event is not read before the lock
// is held, for the same reason as above. Each wake-up runs at most what was
// queued when it came (what comes later has a wake-up of its own), so a busy
// sender cannot hold this thread and a nested event loop inside a function
// still runs what is posted meanwhile; the functions run in the order posted.
void Mailbox::customEvent(QEvent*) {
    size_t count = 0;
    {
        std::lock_guard lock(mutex_);
        wakePosted_ = false;
        count = queue_.size();
    }
    const QPointer<Mailbox> alive(this);
    for (; count > 0; --count) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) return;  // a nested event loop ran them
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
        if (!alive) return;  // deleted by the function it ran
    }
}

void EventThread::run() {
    QThread::run();
    const std::lock_guard lock(endMutex_);
}

void EventThread::quitAndWait() {
    quit();
    wait();
    const std::lock_guard lock(endMutex_);
}

}  // namespace norvik
