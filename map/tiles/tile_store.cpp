#include "map/tiles/tile_store.h"

#include <QPointer>

namespace norvik::tiles {

TileStore::TileStore(const QString& folder, qint64 limitBytes) : worker_(std::make_unique<Mailbox>()) {
    thread_.setObjectName(QStringLiteral("tile cache"));
    worker_->moveToThread(&thread_);
    thread_.start();
    // Qt SQL connections belong to the thread that opened them; the files
    // open there too, while the window goes on.
    post([this, folder, limitBytes] { cache_ = std::make_unique<TileCache>(folder, limitBytes); });
}

TileStore::~TileStore() {
    // After every write still queued.
    runAndWait([&] { cache_.reset(); });
    thread_.quitAndWait();
}

void TileStore::runAndWait(const std::function<void()>& work) { worker_->postAndWait(work); }

void TileStore::post(std::function<void()> work) { worker_->post(std::move(work)); }

void TileStore::read(const TileLayer& layer, const TileKey& key, QObject* context,
                     std::function<void(std::optional<QByteArray>)> done) {
    ask(context, [layer, key](TileCache& cache) { return cache.read(layer, key); }, std::move(done));
}

void TileStore::write(const TileLayer& layer, const TileKey& key, const QByteArray& data, QObject* context,
                      std::function<void(TileFailure)> done) {
    if (!done) {
        post([this, layer, key, data] { cache_->write(layer, key, data); });
        return;
    }
    ask(context, [layer, key, data](TileCache& cache) { return cache.write(layer, key, data); }, std::move(done));
}

void TileStore::setLimitBytes(qint64 limitBytes) {
    post([this, limitBytes] { cache_->setLimitBytes(limitBytes); });
}

void TileStore::setNoticeHandler(QObject* context, std::function<void(const QString&)> handler) {
    QPointer<QObject> guard(context);
    post([this, guard, handler = std::move(handler)] {
        cache_->setNoticeHandler([this, guard, handler](const QString& text) {
            replies_.post([guard, handler, text] {
                if (guard) handler(text);
            });
        });
    });
}

}  // namespace norvik::tiles
