#include "map/tiles/tile_store.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace norvik::tiles {

TileStore::TileStore(const QString& folder, qint64 limitBytes) : worker_(std::make_unique<QObject>()) {
    thread_.setObjectName(QStringLiteral("tile cache"));
    worker_->moveToThread(&thread_);
    thread_.start();
    // Qt SQL connections belong to the thread that opened them.
    runAndWait([&] { cache_ = std::make_unique<TileCache>(folder, limitBytes); });
}

TileStore::~TileStore() {
    // After every write still queued.
    runAndWait([&] { cache_.reset(); });
    thread_.quit();
    thread_.wait();
}

void TileStore::runAndWait(const std::function<void()>& work) {
    if (QThread::currentThread() == &thread_) {
        work();
        return;
    }
    QMetaObject::invokeMethod(worker_.get(), work, Qt::BlockingQueuedConnection);
}

void TileStore::post(std::function<void()> work) {
    QMetaObject::invokeMethod(worker_.get(), std::move(work), Qt::QueuedConnection);
}

void TileStore::read(const TileLayer& layer, const TileKey& key, QObject* context,
                     std::function<void(std::optional<QByteArray>)> done) {
    QPointer<QObject> guard(context);
    post([this, layer, key, guard, done = std::move(done)]() mutable {
        auto tile = cache_->read(layer, key);
        // Handed over through the application object, which outlives every
        // context; whether the context is still there is asked on its own
        // thread only.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, done = std::move(done), tile = std::move(tile)]() mutable {
                if (guard) done(std::move(tile));
            },
            Qt::QueuedConnection);
    });
}

void TileStore::write(const TileLayer& layer, const TileKey& key, const QByteArray& data) {
    post([this, layer, key, data] { cache_->write(layer, key, data); });
}

}  // namespace norvik::tiles
