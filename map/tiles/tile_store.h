#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "map/tiles/tile_cache.h"
#include "platform/mailbox.h"

namespace norvik::tiles {

// The tile cache on a thread of its own: opening the files, SQLite reads and
// writes, statistics and an eviction round never hold the window. Every use
// of the cache goes through this thread, in the order it was asked for, so a
// tile written is found by any later read; answers come back on the thread
// that made the store.
class TileStore final {
public:
    TileStore(const QString& folder, qint64 limitBytes);
    ~TileStore();
    TileStore(const TileStore&) = delete;
    TileStore& operator=(const TileStore&) = delete;

    // `done` gets the tile (or nothing) on the user-interface thread; dropped
    // when `context` is gone by then.
    void read(const TileLayer& layer, const TileKey& key, QObject* context,
              std::function<void(std::optional<QByteArray>)> done);
    // `done`, when given, learns whether the tile was stored (TileFailure::None) or why not.
    void write(const TileLayer& layer, const TileKey& key, const QByteArray& data, QObject* context = nullptr,
               std::function<void(TileFailure)> done = {});
    void setLimitBytes(qint64 limitBytes);

    // Runs `work` with the cache on its thread and hands the result to `done`
    // on the store's own thread, unless `context` is gone by then.
    template <typename Work, typename Done>
    void ask(QObject* context, Work work, Done done) {
        QPointer<QObject> guard(context);
        post([this, guard, work = std::move(work), done = std::move(done)]() mutable {
            auto result = work(*cache_);
            replies_.post([guard, done = std::move(done), result = std::move(result)]() mutable {
                if (guard) done(std::move(result));
            });
        });
    }

    // What the user should be told once, on the store's thread.
    void setNoticeHandler(QObject* context, std::function<void(const QString&)> handler);

    // Runs `work` on the cache's thread and waits for its result: for tests
    // only. The window never waits on the cache.
    template <typename Work>
    auto sync(Work work) -> std::invoke_result_t<Work, TileCache&> {
        using Result = std::invoke_result_t<Work, TileCache&>;
        if constexpr (std::is_void_v<Result>) {
            runAndWait([&] { work(*cache_); });
        } else {
            std::optional<Result> result;
            runAndWait([&] { result.emplace(work(*cache_)); });
            return std::move(*result);
        }
    }

private:
    void runAndWait(const std::function<void()>& work);
    void post(std::function<void()> work);

    EventThread thread_;
    std::unique_ptr<Mailbox> worker_;  // lives on thread_: the target of every call
    Mailbox replies_;                  // on the thread that made the store; dropped with it
    std::unique_ptr<TileCache> cache_; // made, used and destroyed on thread_ only
};

}  // namespace norvik::tiles
