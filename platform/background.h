#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <utility>

namespace norvik {

// Runs `work` on a pool thread, so a file of any size is read without
// stopping the window, and hands its result to `done` on the user-interface
// thread. When `receiver` is gone by then, the result is dropped. The hand-over
// goes through the application object, which outlives every window, so the
// worker never touches a receiver that may be deleted meanwhile.
template <typename Work, typename Done>
void runInBackground(QObject* receiver, Work work, Done done) {
    QPointer<QObject> guard(receiver);
    QThreadPool::globalInstance()->start([guard, work = std::move(work), done = std::move(done)]() mutable {
        auto result = work();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, done = std::move(done), result = std::move(result)]() mutable {
                if (guard) done(std::move(result));
            },
            Qt::QueuedConnection);
    });
}

}  // namespace norvik
