#include "map/web_map_page.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QVariantMap>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <nlohmann/json.hpp>

#include <csignal>

namespace norvik {

Q_LOGGING_CATEGORY(lcMapPage, "norvik.map.page", QtWarningMsg)

namespace {

const QString kBridgeScriptName = QStringLiteral("norvik-map-bridge");

// A JSON string literal is also a valid JavaScript string literal. ASCII-only
// output keeps U+2028/U+2029 and any other non-ASCII text escaped as well.
QString jsonStringLiteral(const QString& text) {
    const nlohmann::json value = text.toStdString();
    return QString::fromStdString(value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
}

}  // namespace

QString WebMapPage::bridgeName() { return QStringLiteral("__norvikCall"); }

QString WebMapPage::bridgeSource() {
    // Defined non-writable and non-configurable so that a page script cannot
    // replace it; injected again into a document that already has it, it stays.
    return QStringLiteral(R"JS((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '%1')) return;
  function describe(error) {
    try {
      if (error instanceof Error) return error.name + ': ' + error.message;
      return String(error);
    } catch (ignored) {
      return 'an error without a readable text';
    }
  }
  Object.defineProperty(window, '%1', {
    value: function (name, args) {
      var target;
      try {
        target = window[name];
      } catch (error) {
        return { ok: false, error: name + ': ' + describe(error) };
      }
      if (typeof target !== 'function') {
        return { ok: false, error: name + ' is not a function on the map page' };
      }
      try {
        var result = target.apply(window, args);
        return { ok: true, value: result === undefined ? '' : String(result) };
      } catch (error) {
        return { ok: false, error: name + ': ' + describe(error) };
      }
    }
  });
})();
)JS")
        .arg(bridgeName());
}

QString WebMapPage::callSource(const QString& function, const QList<PageArgument>& arguments) {
    QStringList literals;
    literals.reserve(arguments.size());
    for (const auto& argument : arguments) {
        literals << (argument.supplied ? jsonStringLiteral(argument.text) : QStringLiteral("undefined"));
    }
    // A document without the bridge answers null, which readBridgeResult reports.
    return QStringLiteral("(typeof window.%1 === 'function') ? window.%1(%2, [%3]) : null")
        .arg(bridgeName(), jsonStringLiteral(function), literals.join(u','));
}

PageCallResult WebMapPage::readBridgeResult(const QString& function, const QVariant& answer) {
    PageCallResult result;
    if (answer.typeId() != QMetaType::QVariantMap) {
        result.error = QStringLiteral("the map page did not answer the call to %1").arg(function);
        return result;
    }
    const QVariantMap map = answer.toMap();
    const QVariant ok = map.value(QStringLiteral("ok"));
    if (ok.typeId() != QMetaType::Bool) {
        result.error = QStringLiteral("the map page gave an unreadable answer to %1").arg(function);
        return result;
    }
    if (ok.toBool()) {
        result.ok = true;
        result.value = map.value(QStringLiteral("value")).toString();
    } else {
        result.error = map.value(QStringLiteral("error")).toString();
        if (result.error.isEmpty()) result.error = QStringLiteral("%1 failed on the map page").arg(function);
    }
    return result;
}

WebMapPage::WebMapPage(QWebEnginePage* page, QObject* parent) : QObject(parent), page_(page) {
    if (!page_) return;
    auto& scripts = page_->scripts();
    if (scripts.find(kBridgeScriptName).isEmpty()) {
        QWebEngineScript bridge;
        bridge.setName(kBridgeScriptName);
        bridge.setSourceCode(bridgeSource());
        bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
        bridge.setWorldId(QWebEngineScript::MainWorld);
        bridge.setRunsOnSubFrames(false);
        scripts.insert(bridge);
    }
    // A document already shown got no injection; it gets the bridge now.
    page_->runJavaScript(bridgeSource(), QWebEngineScript::MainWorld);
    connect(page_, &QWebEnginePage::loadStarted, this, [this] { holding_ = true; });
    connect(page_, &QWebEnginePage::loadFinished, this, [this](bool) { loaded(); });
    connect(page_, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                if (recovering_) {
                    // The renderer we ended for not answering: load the page in a new one.
                    if (page_) page_->triggerAction(QWebEnginePage::Reload);
                    return;
                }
                if (status == QWebEnginePage::NormalTerminationStatus) return;
                recover(QStringLiteral("地图页面的渲染进程意外退出（代码 %1）").arg(exitCode));
            });
    timeoutCheck_.setSingleShot(true);
    connect(&timeoutCheck_, &QTimer::timeout, this, &WebMapPage::checkTimeouts);
}

void WebMapPage::setCallTimeout(int milliseconds) { callTimeoutMs_ = milliseconds; }

void WebMapPage::loaded() {
    if (!recovering_ || !page_) {
        releaseHeldCalls();
        return;
    }
    // A renderer that was stopped rather than killed can report a load that
    // did not bring the new document; the page counts as back only once the
    // bridge answers in it.
    QPointer<WebMapPage> self(this);
    page_->runJavaScript(QStringLiteral("typeof window.%1 === 'function'").arg(bridgeName()), QWebEngineScript::MainWorld,
                         [self](const QVariant& answer) {
                             if (!self || !self->recovering_) return;
                             if (answer.toBool() || ++self->reloadAttempts_ > kMaxReloadAttempts) {
                                 self->recovering_ = false;
                                 self->reloadAttempts_ = 0;
                                 self->releaseHeldCalls();
                                 emit self->restored();
                             } else if (self->page_) {
                                 self->page_->triggerAction(QWebEnginePage::Reload);
                             }
                         });
}

void WebMapPage::recover(const QString& reason) {
    qCWarning(lcMapPage) << "map page lost:" << reason;
    // A dead renderer neither answers nor fails the calls it was given.
    const PageCallResult failure{false, {}, reason};
    std::deque<HeldCall> held;
    held.swap(held_);
    for (auto& call : pending_) {
        if (!call->completed) complete(call, failure);
    }
    timeoutCheck_.stop();
    recovering_ = true;
    holding_ = true;
    emit lost(reason);
    if (page_) page_->triggerAction(QWebEnginePage::Reload);
}

void WebMapPage::endHungRenderer(const QString& reason) {
    const qint64 renderer = page_ ? page_->renderProcessPid() : 0;
    recover(reason);
    // A renderer that stopped answering may never answer the reload either;
    // ending it makes the engine start the page in a fresh one.
    if (renderer > 0) ::kill(static_cast<pid_t>(renderer), SIGKILL);
}

void WebMapPage::checkTimeouts() {
    for (const auto& call : pending_) {
        if (call->completed || !call->running) continue;
        const qint64 left = callTimeoutMs_ - call->started.elapsed();
        if (left <= 0) {
            endHungRenderer(
                QStringLiteral("地图页面 %1 秒内没有应答 %2").arg(callTimeoutMs_ / 1000.0).arg(call->function));
            return;
        }
        timeoutCheck_.start(static_cast<int>(left));
        return;
    }
}

void WebMapPage::expectLoad() { holding_ = true; }

void WebMapPage::releaseHeldCalls() {
    holding_ = false;
    std::deque<HeldCall> held;
    held.swap(held_);
    for (auto& call : held) run(call.function, call.arguments, call.pending);
}

WebMapPage::~WebMapPage() = default;

void WebMapPage::call(const QString& function, const QList<PageArgument>& arguments, Done done) {
    auto pending = std::make_shared<PendingCall>();
    pending->function = function;
    pending->done = std::move(done);
    pending_.push_back(pending);

    if (!page_) {
        complete(pending, {false, {}, QStringLiteral("there is no map page to call %1 on").arg(function)});
        return;
    }
    if (holding_ || page_->isLoading()) {
        // The map page is on its way: the call runs once it has loaded, so a
        // fix that arrives during the start-up is drawn, not lost.
        if (held_.size() >= kMaxHeldCalls) {
            complete(pending,
                     {false, {}, QStringLiteral("the map page is still loading; %1 was not called").arg(function)});
            return;
        }
        held_.push_back({function, arguments, pending});
        return;
    }
    run(function, arguments, pending);
}

void WebMapPage::run(const QString& function, const QList<PageArgument>& arguments,
                     const std::shared_ptr<PendingCall>& pending) {
    if (!page_) {
        complete(pending, {false, {}, QStringLiteral("there is no map page to call %1 on").arg(function)});
        return;
    }
    qCDebug(lcMapPage) << "call" << function << arguments.size();
    pending->running = true;
    pending->started.start();
    if (!timeoutCheck_.isActive()) timeoutCheck_.start(callTimeoutMs_);
    QPointer<WebMapPage> self(this);
    page_->runJavaScript(callSource(function, arguments), QWebEngineScript::MainWorld,
                         [self, pending, function](const QVariant& answer) {
                             if (self) self->complete(pending, readBridgeResult(function, answer));
                         });
}

void WebMapPage::complete(const std::shared_ptr<PendingCall>& pending, PageCallResult result) {
    if (pending->completed) return;  // already failed with a lost page; its late answer is dropped
    pending->result = std::move(result);
    pending->completed = true;
    // Delivered from the event loop, never from inside the engine's callback:
    // the engine also answers while a page is being destroyed, and a caller
    // that calls again from `done` must not re-enter it then.
    if (!deliveryScheduled_) {
        deliveryScheduled_ = true;
        QMetaObject::invokeMethod(this, &WebMapPage::deliverCompleted, Qt::QueuedConnection);
    }
}

void WebMapPage::deliverCompleted() {
    deliveryScheduled_ = false;
    while (!pending_.empty() && pending_.front()->completed) {
        const auto pending = pending_.front();
        pending_.pop_front();
        if (pending->done) pending->done(pending->result);
    }
}

}  // namespace norvik
