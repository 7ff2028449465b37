#include "map_test_support.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <gtest/gtest.h>

#include <optional>

#include "support/test_support.h"

namespace norvik::testing {

QString executableDir() { return QCoreApplication::applicationDirPath(); }

bool loadAndWait(QWebEnginePage& page, const QUrl& url, int timeoutMs) {
    QSignalSpy finished(&page, &QWebEnginePage::loadFinished);
    page.load(url);
    if (!waitUntil([&] { return !finished.isEmpty(); }, timeoutMs)) return false;
    return finished.first().first().toBool();
}

QVariant evaluate(QWebEnginePage& page, const QString& script) {
    std::optional<QVariant> value;
    page.runJavaScript(script, QWebEngineScript::MainWorld, [&value](const QVariant& result) { value = result; });
    EXPECT_TRUE(waitUntil([&] { return value.has_value(); })) << script.toStdString();
    return value.value_or(QVariant());
}

QJsonObject trackSnapshot(QWebEnginePage& page) {
    const QString json = evaluate(page, QStringLiteral("JSON.stringify(window.norvikTrack.snapshot(true))")).toString();
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

PageCallResult callAndWait(MapPage& page, const QString& function, const QList<PageArgument>& arguments) {
    std::optional<PageCallResult> result;
    page.call(function, arguments, [&result](const PageCallResult& answer) { result = answer; });
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); })) << function.toStdString();
    return result.value_or(PageCallResult{false, {}, QStringLiteral("no answer in time")});
}

void HeldMapPage::call(const QString& function, const QList<PageArgument>& arguments, Done done) {
    QStringList shown;
    for (const auto& argument : arguments) shown << (argument.supplied ? argument.text : QStringLiteral("<undefined>"));
    calls << function + u'(' + shown.join(u',') + u')';
    pending_.push_back({function, std::move(done)});
}

void HeldMapPage::answer(const QString& error) {
    ASSERT_FALSE(pending_.empty());
    Pending pending = std::move(pending_.front());
    pending_.pop_front();
    PageCallResult result;
    result.ok = error.isEmpty();
    result.error = error;
    if (pending.done) pending.done(result);
}

}  // namespace norvik::testing
