#pragma once

#include <QObject>
#include <QThread>

#include <deque>
#include <functional>
#include <mutex>

namespace norvik {

// Runs functions on the thread this object lives on, in the order they were
// posted from any thread. The functions wait in a queue guarded by a
// std::mutex and only a wake-up goes through Qt's event queue, so what a
// function carries is handed over under a lock ThreadSanitizer sees (it cannot
// see the locks inside QtCore). Functions still queued when the mailbox is
// deleted are dropped without running.
class Mailbox : public QObject {
public:
    explicit Mailbox(QObject* parent = nullptr) : QObject(parent) {}

    void post(std::function<void()> work);

    // Runs `work` on the mailbox's thread and returns once it has run; runs it
    // at once when called on that thread. That thread must be running its
    // event loop.
    void postAndWait(std::function<void()> work);

protected:
    void customEvent(QEvent* event) override;

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;  // guarded by mutex_
    bool wakePosted_ = false;                   // guarded by mutex_
};

// A thread running an event loop whose end ThreadSanitizer sees: QThread::wait()
// can return through a lock inside QtCore alone, so what the thread did last
// would look unordered against what follows the wait.
class EventThread : public QThread {
public:
    using QThread::QThread;

    // Ends the event loop and returns once the thread has ended.
    void quitAndWait();

protected:
    void run() override;

private:
    std::mutex endMutex_;
};

}  // namespace norvik
