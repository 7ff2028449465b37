#include "map/tiles/tile_store.h"

#include <QPointer>

namespace norvik::tiles {

TileStore::TileStore(const QString& folder, qint64 limitBytes) : worker_(std::make_unique<Mailbox>()) {
    thread_.setObjectName(QStringLiteral("tile cache"));
    worker_->moveToThread(&thread_);
    thread_.start();
    // Qt SQL connections belong to the thread that opened them.
    runAndWait([&] { cache_ = std::make_unique<TileCache>(folder, limitBytes); });
}

TileStore::~TileStore() {
    // After every write still queued.
    runAndWait([&] { cache_.reset(); });
    thread_.quitAndWait();
}

void TileStore::runAndWait(const std::function<void()>& work) {
    worker_->postAndWait(work);
}

void TileStore::post(std::function<void()> work) {
    worker_->post(std::move(work));
}

void TileStore::read(const TileLayer& layer, const TileKey& key, QObject* context,
                     std::function<void(std::optional<QByteArray>)> done) {
    QPointer<QObject> guard(context);
    post([this, layer, key, guard, done = std::move(done)]() mutable {
        auto tile = cache_->read(layer, key);
        // Whether the context is still there is asked on its own thread only.
        replies_.post([guard, done = std::move(done), tile = std::move(tile)]() mutable {
            if (guard) done(std::move(tile));
        });
    });
}

void TileStore::write(const TileLayer& layer, const TileKey& key, const QByteArray& data) {
    post([this, layer, key, data] { cache_->write(layer, key, data); });
}

}  // namespace norvik::tiles
