#pragma once

#include <QObject>
#include <QPointer>
#include <QElapsedTimer>
#include <QTimer>
#include <QVariant>

#include <deque>
#include <memory>

#include "map/map_page.h"

class QWebEnginePage;

namespace norvik {

// MapPage over a Qt WebEngine page. A small bridge script is injected into
// every document of the page at creation, so the map pages themselves define
// only their four functions. Each call runs the bridge with the function name
// and the arguments as JSON string literals; the bridge looks the function up,
// calls it inside try/catch and answers {ok, value} or {ok, error}.
class WebMapPage final : public QObject, public MapPage {
    Q_OBJECT
public:
    explicit WebMapPage(QWebEnginePage* page, QObject* parent = nullptr);
    ~WebMapPage() override;

    void call(const QString& function, const QList<PageArgument>& arguments, Done done) override;

    // The page is about to navigate: calls made from now until the new
    // document has loaded wait for it and then run, in order.
    void expectLoad();

    // Calls held while loading beyond this fail at once.
    static constexpr size_t kMaxHeldCalls = 100000;

    // A call the page has not answered within this limit counts as a dead page.
    void setCallTimeout(int milliseconds);
    int callTimeout() const { return callTimeoutMs_; }

    // What happens when the page's renderer dies or stops answering: every
    // call on its way or held fails, the page is loaded again, and once it
    // has loaded `restored` is emitted so its owners draw what it lost.
    void recover(const QString& reason);

signals:
    // The page stopped working (the reason, for the operator) and is being reloaded.
    void lost(const QString& reason);
    // The reloaded page is ready to be drawn on again.
    void restored();

public:

    // The global the bridge defines on the page's window.
    static QString bridgeName();
    // The script injected at document creation.
    static QString bridgeSource();
    // The script that calls `function` through the bridge. Names and argument
    // texts appear only as JSON string literals; an omitted slot is `undefined`.
    static QString callSource(const QString& function, const QList<PageArgument>& arguments);
    // Reads what the bridge answered; anything but its result object is an error.
    static PageCallResult readBridgeResult(const QString& function, const QVariant& answer);

private:
    struct PendingCall {
        QString function;
        Done done;
        PageCallResult result;
        bool completed = false;
        bool running = false;  // handed to the engine, so its answer is awaited
        QElapsedTimer started;
    };

    struct HeldCall {
        QString function;
        QList<PageArgument> arguments;
        std::shared_ptr<PendingCall> pending;
    };

    void run(const QString& function, const QList<PageArgument>& arguments,
             const std::shared_ptr<PendingCall>& pending);
    void releaseHeldCalls();
    void complete(const std::shared_ptr<PendingCall>& pending, PageCallResult result);
    void deliverCompleted();
    void checkTimeouts();
    void endHungRenderer(const QString& reason);
    void loaded();

    QPointer<QWebEnginePage> page_;
    // Calls in the order they were made; results leave from the front only, so
    // callers see them in call order whatever order the engine answers in.
    std::deque<std::shared_ptr<PendingCall>> pending_;
    bool deliveryScheduled_ = false;
    bool holding_ = false;
    std::deque<HeldCall> held_;
    int callTimeoutMs_ = 10000;
    QTimer timeoutCheck_;
    bool recovering_ = false;
    static constexpr int kMaxReloadAttempts = 3;
    int reloadAttempts_ = 0;
};

}  // namespace norvik
