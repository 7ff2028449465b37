#pragma once

// The station catalogue for the windows: one connection on a thread of its
// own, so no query or write stalls the user-interface thread. Jobs run in
// the order given; each hands its result to a receiver on the thread that
// asked, and is dropped when the receiver is gone by then.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

#include "station/catalogue.h"
#include "station/station_error.h"

namespace norvik {

class CatalogueWorker final : public QObject {
    Q_OBJECT
public:
    explicit CatalogueWorker(QString path, QObject* parent = nullptr);
    ~CatalogueWorker() override;  // stops a running job at its next step and waits for it

    QString path() const { return path_; }
    // Whether the catalogue could be opened; meaningful once opened() came.
    bool isOpen() const { return open_; }
    // Set when the worker is going away: long jobs (a scan) end early.
    bool stopping() const { return stopping_.load(); }

    // Runs `work` with the catalogue on the worker's thread and hands its
    // result to `done` on this thread. A StationError from `work` goes to
    // `failed` instead (the error's text), or to the failed() signal.
    template <typename Work, typename Done>
    void ask(QObject* receiver, Work work, Done done, std::function<void(const QString&)> failed = {}) {
        QPointer<QObject> guard(receiver);
        post([this, guard, work = std::move(work), done = std::move(done), failed = std::move(failed)](
                 Catalogue& catalogue) mutable {
            try {
                auto result = work(catalogue);
                QMetaObject::invokeMethod(
                    this,
                    [guard, done = std::move(done), result = std::move(result)]() mutable {
                        if (guard) done(std::move(result));
                    },
                    Qt::QueuedConnection);
            } catch (const StationError& error) {
                reportFailure(guard, std::move(failed), error.text());
            }
        });
    }
    // A job whose only result is that it is done (or failed).
    void write(std::function<void(Catalogue&)> work, std::function<void(const QString&)> failed = {});

signals:
    void opened(bool ok, const QString& error);
    // A job failed without a handler of its own.
    void failed(const QString& error);

private:
    void post(std::function<void(Catalogue&)> job);
    void reportFailure(QPointer<QObject> guard, std::function<void(const QString&)> failed, const QString& text);

    QString path_;
    QThread thread_;
    QObject* context_ = nullptr;  // lives on thread_
    std::unique_ptr<Catalogue> catalogue_;  // made, used and destroyed on thread_
    bool open_ = false;
    std::atomic<bool> stopping_{false};
};

}  // namespace norvik
