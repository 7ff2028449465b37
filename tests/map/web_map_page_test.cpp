/*
 * Drives WebMapPage against a live QWebEnginePage to check that calls from C++ reach script
 * functions in the page and that their outcomes come back. A test names a page function, passes
 * its arguments as text, and then inspects the PageCallResult or reads the page's own state
 * through trackSnapshot and evaluate. Calls are asynchronous: callAndWait handles one at a time,
 * while tests about order, queues or a lost renderer use call() with callbacks and then wait. The
 * fixtures create the WebMapPage before loading their page, and the lifecycle tests at the end
 * vary that order. Process signals are sent to the renderer, so a POSIX system is needed.
 */
#include "map/web_map_page.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVariantMap>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>

#include "map_test_support.h"
#include "support/test_support.h"

namespace norvik::testing {
namespace {

// Pasted unescaped into a script such as f("..."), this text would close the string and the call,
// giving f("");alert(1);//") with the leftover quote commented out. Passed as data it stays plain
// text.
const QString kInjection = QStringLiteral("\");alert(1);//");

// Builds the longitude-first pairs in which the snapshot lists points, as JSON numbers rather than
// the text that calls take: {{117.4, 36.6}} becomes [[117.4,36.6]].
QJsonArray pointsOf(std::initializer_list<std::pair<double, double>> points) {
    QJsonArray array;
    for (const auto& [lng, lat] : points) array.append(QJsonArray{lng, lat});
    return array;
}

// Members are destroyed in reverse order, so mapPage goes before the view whose page it was given.
// Keep view declared first.
class BmapPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        view.resize(800, 600);
        view.show();
        mapPage = std::make_unique<WebMapPage>(view.page());
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
        // against a page that did not load.
        ASSERT_TRUE(loadAndWait(*view.page(), QUrl::fromLocalFile(executableDir() + "/bmap.html")));
    }

    QWebEnginePage& page() { return *view.page(); }

    QWebEngineView view;
    std::unique_ptr<WebMapPage> mapPage;
};

TEST_F(BmapPageTest, StartPointAndSegmentsAreDrawnAndRemoveOverlayClearsThem) {
    ASSERT_TRUE(callAndWait(*mapPage, "set_start_point", {"117.410639", "36.671211"}).ok);
    ASSERT_TRUE(callAndWait(*mapPage, "add_line", {"117.410639", "36.671211", "117.420639", "36.672211"}).ok);
    ASSERT_TRUE(callAndWait(*mapPage, "add_line", {"117.420639", "36.672211", "117.425639", "36.685211"}).ok);

    QJsonObject drawn = trackSnapshot(page());
    EXPECT_EQ(drawn["startPoints"].toArray(), pointsOf({{117.410639, 36.671211}}));
    EXPECT_EQ(drawn["segments"].toInt(), 2);
    // Two segments give three points because the shared end is stored once. The QJsonValue wrapper
    // keeps the braces from being taken as a copy of the inner array; the expected value is a list
    // holding one polyline.
    EXPECT_EQ(drawn["points"].toArray(),
              QJsonArray{QJsonValue(pointsOf({{117.410639, 36.671211}, {117.420639, 36.672211}, {117.425639, 36.685211}}))});
    EXPECT_TRUE(drawn["newestInSight"].toBool());

    const PageCallResult removed = callAndWait(*mapPage, "remove_overlay", {PageArgument::omitted()});
    ASSERT_TRUE(removed.ok) << removed.error.toStdString();
    drawn = trackSnapshot(page());
    EXPECT_EQ(drawn["segments"].toInt(), 0);
    EXPECT_EQ(drawn["polylines"].toInt(), 0);
    EXPECT_TRUE(drawn["startPoints"].toArray().isEmpty());
    // The omitted slot reaches the page as one undefined argument.
    EXPECT_EQ(evaluate(page(), "window.norvikTrack.snapshot().lastCall.args.length").toInt(), 1);
    EXPECT_TRUE(evaluate(page(), "window.norvikTrack.snapshot().lastCall.args[0] === undefined").toBool());
}

TEST_F(BmapPageTest, AddTrackDrawsARunOfPointsInBoundedChunks) {
    ASSERT_TRUE(callAndWait(*mapPage, "set_start_point", {"117.410639", "36.671211"}).ok);
    QJsonArray run;
    // The step of 0.00001 survives formatting to six decimals, so neighbouring points stay
    // distinct: the run goes from 117.410639 to 117.435629.
    for (int i = 0; i < 2500; ++i) {
        run.append(QJsonArray{QString::number(117.410639 + i * 0.00001, 'f', 6), QStringLiteral("36.671211")});
    }
    const QString text = QString::fromUtf8(QJsonDocument(run).toJson(QJsonDocument::Compact));
    const PageCallResult drawn = callAndWait(*mapPage, "add_track", {text});
    ASSERT_TRUE(drawn.ok) << drawn.error.toStdString();
    const QJsonObject snapshot = trackSnapshot(page());
    EXPECT_EQ(snapshot["segments"].toInt(), 2499);
    // 2500 points make 2499 segments. If a polyline holds at most 1000 points and repeats the
    // joint, it covers up to 999 segments, so 999 + 999 + 501 needs three.
    EXPECT_EQ(snapshot["polylines"].toInt(), 3);
    EXPECT_TRUE(snapshot["newestInSight"].toBool());
    // Text that cannot be parsed fails the call, unlike unusable coordinates given to add_line,
    // which are ignored with a successful result.
    EXPECT_FALSE(callAndWait(*mapPage, "add_track", {"not json"}).ok);
}

// What the renderer process does to the calls on their way when it dies or
// stops answering: they fail, the page comes back, and calls work again.
class LostPageTest : public BmapPageTest {
protected:
    // Callers must check that this is above 0 before signalling: kill() with 0 would signal the
    // test's own process group.
    qint64 renderer() { return page().renderProcessPid(); }
    // The spy must exist before the renderer is disturbed, since it records only signals emitted
    // after its construction. A signal already recorded ends the wait at once.
    bool waitForRestore(QSignalSpy& restored) { return waitUntil([&] { return !restored.isEmpty(); }, 30000); }
};

TEST_F(LostPageTest, ACallOnADeadRendererFailsAndThePageComesBack) {
    QSignalSpy lost(mapPage.get(), &WebMapPage::lost);
    QSignalSpy restored(mapPage.get(), &WebMapPage::restored);
    const qint64 pid = renderer();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);  // the call below stays unanswered
    std::optional<PageCallResult> result;
    mapPage->call("set_start_point", {"117.410639", "36.671211"}, [&](const PageCallResult& r) { result = r; });
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    // SIGKILL ends even a stopped process, so the pending call must be failed by the loss of the
    // renderer and not by an answer.
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 20000));
    EXPECT_FALSE(result->ok);
    // The text names the renderer process, which tells this failure apart from the one for a
    // missing answer in the next test.
    EXPECT_TRUE(result->error.contains(QStringLiteral("渲染进程"))) << result->error.toStdString();
    EXPECT_EQ(lost.size(), 1);
    ASSERT_TRUE(waitForRestore(restored));
    EXPECT_TRUE(callAndWait(*mapPage, "set_start_point", {"117.410639", "36.671211"}).ok);
}

TEST_F(LostPageTest, ACallNotAnsweredInTimeFailsTheSameWay) {
    // The short limit lets the silence of a renderer that is stopped but not killed end the calls
    // well within the wait below.
    mapPage->setCallTimeout(500);
    QSignalSpy restored(mapPage.get(), &WebMapPage::restored);
    const qint64 pid = renderer();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);
    std::optional<PageCallResult> first, second;
    mapPage->call("set_start_point", {"117.410639", "36.671211"}, [&](const PageCallResult& r) { first = r; });
    mapPage->call("add_line", {"117.41", "36.67", "117.42", "36.68"}, [&](const PageCallResult& r) { second = r; });
    // The outcome is kept instead of asserted here, because a failing ASSERT returns at once and
    // would skip the SIGCONT, leaving a stopped process behind. Waiting for the second call is
    // enough: the first must have been answered by then, which is asserted next.
    const bool answered = waitUntil([&] { return second.has_value(); }, 20000);
    ::kill(static_cast<pid_t>(pid), SIGCONT);  // in case it is still there
    ASSERT_TRUE(answered);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(first->ok);
    EXPECT_TRUE(first->error.contains(QStringLiteral("没有应答"))) << first->error.toStdString();
    EXPECT_FALSE(second->ok);
    ASSERT_TRUE(waitForRestore(restored));
    // The longer limit is set before the next call so that a slow answer from the page that has
    // just come back is not counted as a failure.
    mapPage->setCallTimeout(10000);
    const PageCallResult after = callAndWait(*mapPage, "set_start_point", {"117.410639", "36.671211"});
    EXPECT_TRUE(after.ok) << after.error.toStdString();
}

TEST_F(BmapPageTest, ViewFollowsTheNewestPointFarFromTheStart) {
    ASSERT_TRUE(callAndWait(*mapPage, "set_start_point", {"117.410639", "36.671211"}).ok);
    // The end lies about 1.5 degrees east and 1.1 degrees north of the start, so the newest point
    // counts as in sight only if the view takes it in.
    ASSERT_TRUE(callAndWait(*mapPage, "add_line", {"117.410639", "36.671211", "118.9", "37.8"}).ok);
    EXPECT_TRUE(trackSnapshot(page())["newestInSight"].toBool());
}

TEST_F(BmapPageTest, ShowInfoReceivesItsArgumentVerbatim) {
    // Each text would be altered or would break out under some way of building a script from
    // strings: quotes and backslashes, raw line breaks, the U+2028 and U+2029 separators, a
    // closing script tag, a template placeholder. The null QString must arrive as empty text.
    const QString texts[] = {
        kInjection,
        QStringLiteral("xyz"),
        QString(),
        QStringLiteral("back\\slash 'single' \"double\""),
        QStringLiteral("line\nbreak\ttab\r"),
        QStringLiteral("separators \u2028 \u2029"),
        QStringLiteral("</script><script>alert(2)</script>"),
        QStringLiteral("${window.alert(3)}"),
        QStringLiteral("百度地图 高德地图"),
        QStringLiteral("\" + alert(4) + \""),
    };
    // Replacing alert with a counter shows whether any text was run as code. The trailing true
    // makes the script's value a plain boolean instead of the function just assigned.
    evaluate(page(), "window.alerts = 0; window.alert = function () { window.alerts += 1; }; true");
    for (const QString& text : texts) {
        const PageCallResult result = callAndWait(*mapPage, "showInfo", {text});
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        // The page's reply repeats what it received, so equality covers the way there and the way
        // back.
        EXPECT_EQ(result.value, "showInfo: " + text);
    }
    EXPECT_EQ(evaluate(page(), "window.alerts").toInt(), 0);
}

TEST_F(BmapPageTest, InjectionTextInCoordinatesArrivesAsDataAndDrawsNothing) {
    evaluate(page(), "window.alerts = 0; window.alert = function () { window.alerts += 1; }; true");
    ASSERT_TRUE(callAndWait(*mapPage, "set_start_point", {"117.4", "36.6"}).ok);

    const PageCallResult result = callAndWait(*mapPage, "add_line", {kInjection, kInjection, kInjection, kInjection});
    // The call itself succeeds: text that is no coordinate is ignored by the page, and the checks
    // below show that it arrived whole and drew nothing.
    ASSERT_TRUE(result.ok) << result.error.toStdString();

    const QJsonObject drawn = trackSnapshot(page());
    const QJsonObject lastCall = drawn["lastCall"].toObject();
    EXPECT_EQ(lastCall["name"].toString(), "add_line");
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(lastCall["args"].toArray(), (QJsonArray{kInjection, kInjection, kInjection, kInjection}));
    EXPECT_EQ(drawn["segments"].toInt(), 0);
    EXPECT_EQ(evaluate(page(), "window.alerts").toInt(), 0);
}

TEST_F(BmapPageTest, CoordinatesThatAreNoPositionAreIgnoredWithoutError) {
    struct Case {
        const char* lng;
        const char* lat;
    };
    // Empty, blank and "abc" parse to NaN, "1e999" overflows to infinity, 200.5 lies beyond 180
    // degrees of longitude and -95 beyond -90 of latitude.
    const Case cases[] = {{"", "36.6"},       {"abc", "36.6"},   {"117.4", "NaN"}, {"Infinity", "36.6"},
                          {"117.4", "1e999"}, {"200.5", "36.6"}, {"117.4", "-95"}, {"117.4", " "}};
    for (const auto& [lng, lat] : cases) {
        SCOPED_TRACE(std::string(lng) + "," + lat);
        // The first point is valid, so only the second can be the reason that no segment is drawn.
        EXPECT_TRUE(callAndWait(*mapPage, "add_line", {"117.41", "36.67", lng, lat}).ok);
        EXPECT_TRUE(callAndWait(*mapPage, "set_start_point", {lng, lat}).ok);
    }
    const QJsonObject drawn = trackSnapshot(page());
    EXPECT_EQ(drawn["segments"].toInt(), 0);
    EXPECT_TRUE(drawn["startPoints"].toArray().isEmpty());

    // parseFloat reads a number prefix, so a decimal with trailing text still draws.
    EXPECT_TRUE(callAndWait(*mapPage, "add_line", {"117.41", "36.67", "117.42E", "36.68N"}).ok);
    EXPECT_EQ(trackSnapshot(page())["segments"].toInt(), 1);
}

TEST_F(BmapPageTest, LongContiguousTrackIsHeldInJoinedBoundedPolylines) {
    constexpr int kSegments = 2500;
    int answered = 0;
    int failed = 0;
    // The end of segment i and the start of segment i + 1 come from the same formula and rounding,
    // so their texts are identical and the page can join them.
    auto coordinate = [](double base, int step) { return QString::number(base + step * 0.0001, 'f', 6); };
    for (int i = 0; i < kSegments; ++i) {
        // All calls are issued without waiting for answers, so they pile up. The callbacks hold
        // references to the counters, which are read only after the wait.
        mapPage->call("add_line",
                      {coordinate(117.4, i), coordinate(36.6, i), coordinate(117.4, i + 1), coordinate(36.6, i + 1)},
                      [&](const PageCallResult& result) {
                          ++answered;
                          if (!result.ok) ++failed;
                      });
    }
    ASSERT_TRUE(waitUntil([&] { return answered == kSegments; }, 60000));
    EXPECT_EQ(failed, 0);

    const QJsonObject drawn = trackSnapshot(page());
    EXPECT_EQ(drawn["segments"].toInt(), kSegments);
    const QJsonArray polylines = drawn["points"].toArray();
    // With a single polyline the joint check in the loop would never run, so a split is required
    // first.
    ASSERT_GT(polylines.size(), 1);
    int points = 0;
    for (int i = 0; i < polylines.size(); ++i) {
        const QJsonArray line = polylines[i].toArray();
        EXPECT_LE(line.size(), 1000);
        points += line.size();
        if (i > 0) {
            EXPECT_EQ(line.first(), polylines[i - 1].toArray().last()) << "polyline " << i << " is not joined";
        }
    }
    // Every polyline after the first repeats the point where the previous one ended.
    EXPECT_EQ(points, kSegments + 1 + (polylines.size() - 1));

    // A segment that does not start where the last one ended begins a new polyline.
    ASSERT_TRUE(callAndWait(*mapPage, "add_line", {"118.0", "37.0", "118.1", "37.1"}).ok);
    EXPECT_EQ(trackSnapshot(page())["polylines"].toInt(), polylines.size() + 1);
}

TEST_F(BmapPageTest, ResultsArriveInCallOrder) {
    QStringList answers;
    for (int i = 0; i < 20; ++i) {
        // Every third call (2, 5, up to 17) names a function the page lacks. Such a failure must
        // neither overtake earlier answers nor hold up later ones.
        const QString function = i % 3 == 2 ? QStringLiteral("no_such_function") : QStringLiteral("showInfo");
        // The index is captured by value because the callback runs after the loop has moved on.
        mapPage->call(function, {QString::number(i)}, [&answers, i](const PageCallResult& result) {
            answers << QString::number(i) + (result.ok ? QStringLiteral(" ok") : QStringLiteral(" failed"));
        });
    }
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 20; }));
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(answers[i], QString::number(i) + (i % 3 == 2 ? " failed" : " ok"));
    }
}

TEST_F(BmapPageTest, CallsMadeWhileThePageLoadsRunOnceItHasLoaded) {
    // Announced before load(), so that the calls below wait for the new page instead of running on
    // bmap.html, which the fixture has already loaded.
    mapPage->expectLoad();
    page().load(QUrl::fromLocalFile(executableDir() + "/gdmap.html"));
    QStringList answers;
    for (const char* function : {"remove_overlay", "set_start_point", "no_such_function"}) {
        mapPage->call(QString::fromLatin1(function), {"117.1", "36.1"}, [&answers](const PageCallResult& result) {
            answers << (result.ok ? QStringLiteral("ok") : result.error);
        });
    }
    // Either condition is enough: this fails only if answers have come while no load is under way.
    EXPECT_TRUE(page().isLoading() || answers.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 3; }, 20000));
    EXPECT_EQ(answers[0], "ok");
    EXPECT_EQ(answers[1], "ok");
    EXPECT_TRUE(answers[2].contains("no_such_function")) << answers[2].toStdString();
    EXPECT_EQ(page().url().fileName(), "gdmap.html");
}

// A page of our own that lacks add_line, returns nothing from showInfo and
// throws from set_start_point on request.
class PartialPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        QFile file(folder.filePath("partial.html"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"HTML(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
var removed = 0;
var started = null;
function remove_overlay() { removed += 1; }
function set_start_point(lng, lat) {
  if (lng === 'throw') throw new Error('no start here');
  started = [lng, lat];
}
function showInfo(text) { }
</script></head><body></body></html>)HTML");
        // Closing writes buffered data to disk; the page must be complete before it is loaded.
        file.close();
        mapPage = std::make_unique<WebMapPage>(&webPage);
        ASSERT_TRUE(loadAndWait(webPage, QUrl::fromLocalFile(folder.filePath("partial.html"))));
    }

    // The folder is declared first and so removed last, after the page that loaded a file from it;
    // mapPage again goes before its page.
    QTemporaryDir folder;
    QWebEnginePage webPage;
    std::unique_ptr<WebMapPage> mapPage;
};

TEST_F(PartialPageTest, MissingFunctionFailsEveryTimeWhileTheOthersWork) {
    // Repeating the round shows that a missing function fails the same way each time and does not
    // block the calls after it; the counter must reach 3.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const PageCallResult missing = callAndWait(*mapPage, "add_line", {"1", "2", "3", "4"});
        EXPECT_FALSE(missing.ok);
        EXPECT_EQ(missing.error, "add_line is not a function on the map page");

        EXPECT_TRUE(callAndWait(*mapPage, "remove_overlay", {PageArgument::omitted()}).ok);
        EXPECT_TRUE(callAndWait(*mapPage, "set_start_point", {"117.1", "36.1"}).ok);
    }
    EXPECT_EQ(evaluate(webPage, "removed").toInt(), 3);
    // The quotes in the expected JSON show that coordinates reach the page as strings, not as
    // numbers.
    EXPECT_EQ(evaluate(webPage, "JSON.stringify(started)").toString(), R"(["117.1","36.1"])");
}

TEST_F(PartialPageTest, ShowInfoReturningNothingGivesEmptyText) {
    const PageCallResult result = callAndWait(*mapPage, "showInfo", {"xyz"});
    EXPECT_TRUE(result.ok) << result.error.toStdString();
    // QString compares null and empty as equal, so either form passes.
    EXPECT_EQ(result.value, QString());
}

TEST_F(PartialPageTest, ThrowingFunctionFailsWithItsErrorText) {
    const PageCallResult result = callAndWait(*mapPage, "set_start_point", {"throw", "36.1"});
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.error.contains("no start here")) << result.error.toStdString();
    // An exception must fail only its own call; the same function works again right after.
    EXPECT_TRUE(callAndWait(*mapPage, "set_start_point", {"117.1", "36.1"}).ok);
}

TEST_F(PartialPageTest, PageScriptCannotReplaceTheBridge) {
    evaluate(webPage, QStringLiteral(
                          "try { window.%1 = function () { return {ok: true, value: 'forged'}; }; } catch (e) {} true")
                          .arg(WebMapPage::bridgeName()));
    const PageCallResult result = callAndWait(*mapPage, "add_line", {"1", "2", "3", "4"});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "add_line is not a function on the map page");
}

TEST(WebMapPageLifecycle, PageLoadedBeforeTheBridgeExistedGetsIt) {
    QTemporaryDir folder;
    QFile file(folder.filePath("late.html"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<html><script>function showInfo(t) { return 'late ' + t; }</script><body></body></html>");
    file.close();
    QWebEnginePage webPage;
    ASSERT_TRUE(loadAndWait(webPage, QUrl::fromLocalFile(folder.filePath("late.html"))));

    // Created only after loading has finished, so the bridge has to reach a document that is
    // already there.
    WebMapPage mapPage(&webPage);
    const PageCallResult result = callAndWait(mapPage, "showInfo", {"call"});
    EXPECT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.value, "late call");
}

TEST(WebMapPageLifecycle, CallAfterThePageIsGoneFails) {
    auto webPage = std::make_unique<QWebEnginePage>();
    WebMapPage mapPage(webPage.get());
    // The page is destroyed while mapPage still exists. The call must still be answered, with a
    // failure and a text, or callAndWait would have nothing to return.
    webPage.reset();
    const PageCallResult result = callAndWait(mapPage, "showInfo", {"x"});
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.isEmpty());
}

TEST(WebMapPageBridgeAnswer, AnythingButTheBridgeObjectIsAnError) {
    struct Case {
        const char* name;
        QVariant answer;
        bool ok;
        QString valueOrError;
    };
    // Only a map whose ok is a real boolean is readable. The text "true" is refused although
    // QVariant could convert it, and a string that looks like an object is treated as no answer. A
    // failure without text gets a message built from the function name.
    const Case cases[] = {
        {"no answer", QVariant(), false, "the map page did not answer the call to f"},
        {"a string", QVariant(QStringLiteral("{ok:true}")), false, "the map page did not answer the call to f"},
        {"object without ok", QVariantMap{{"value", "v"}}, false, "the map page gave an unreadable answer to f"},
        {"ok as text", QVariantMap{{"ok", "true"}, {"value", "v"}}, false,
         "the map page gave an unreadable answer to f"},
        {"success", QVariantMap{{"ok", true}, {"value", "v"}}, true, "v"},
        {"success without value", QVariantMap{{"ok", true}}, true, ""},
        {"failure", QVariantMap{{"ok", false}, {"error", "broken"}}, false, "broken"},
        {"failure without text", QVariantMap{{"ok", false}}, false, "f failed on the map page"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PageCallResult result = WebMapPage::readBridgeResult("f", c.answer);
        EXPECT_EQ(result.ok, c.ok);
        // Each row checks a single text: the value on success, the error on failure.
        EXPECT_EQ(c.ok ? result.value : result.error, c.valueOrError);
    }
}

}  // namespace
}  // namespace norvik::testing
