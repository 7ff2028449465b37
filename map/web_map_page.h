#pragma once

#include <QObject>
#include <QPointer>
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
        Done done;
        PageCallResult result;
        bool completed = false;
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

    QPointer<QWebEnginePage> page_;
    // Calls in the order they were made; results leave from the front only, so
    // callers see them in call order whatever order the engine answers in.
    std::deque<std::shared_ptr<PendingCall>> pending_;
    bool deliveryScheduled_ = false;
    bool holding_ = false;
    std::deque<HeldCall> held_;
};

}  // namespace norvik
