#include "map/test_actions.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPushButton>
#include <QTest>
#include <QWebEngineView>
#include <QWidget>

#include <gtest/gtest.h>

#include "map/web_map_page.h"
#include "map_test_support.h"
#include "support/test_support.h"

namespace norvik::testing {
namespace {

const QString kAB = "add_line(117.410639,36.671211,117.420639,36.672211)";
const QString kBC = "add_line(117.420639,36.672211,117.425639,36.685211)";

class TestActionsTest : public ::testing::Test {
protected:
    void waitForCalls(qsizetype count) {
        waitUntil([&] { return page.calls.size() >= count; });
        QTest::qWait(10);
    }

    TestServices services;
    RecordingMapPage page;
    TestActions actions{page, services.services};
};

TEST_F(TestActionsTest, EachButtonMakesItsPageCall) {
    struct Case {
        void (TestActions::*handler)();
        QString call;
    };
    const Case cases[] = {
        {&TestActions::Button4Click, "showInfo(xyz)"},
        {&TestActions::Button5Click, kAB},
        {&TestActions::Button6Click, "set_start_point(117.410639,36.671211)"},
        {&TestActions::Button7Click, kBC},
        {&TestActions::Button8Click, "remove_overlay(<undefined>)"},
    };
    for (const auto& c : cases) {
        page.calls.clear();
        (actions.*c.handler)();
        waitForCalls(1);
        EXPECT_EQ(page.calls, QStringList{c.call});
    }
    EXPECT_TRUE(services.dialogs.errors().isEmpty());
}

TEST_F(TestActionsTest, CallJsFunctionShowsTheReturnedText) {
    for (const QString& returned : {QString("showInfo: xyz"), QString()}) {
        services.dialogs.clear();
        page.results["showInfo"] = returned;
        actions.Button4Click();
        ASSERT_TRUE(waitUntil([&] { return !services.dialogs.messages().isEmpty(); }));
        EXPECT_EQ(services.dialogs.messages(), QStringList{returned});
    }
}

TEST_F(TestActionsTest, FailingButtonCallGoesToTheErrorDisplay) {
    page.failing["showInfo"] = "showInfo is not a function on the map page";
    page.failing["add_line"] = "add_line is not a function on the map page";
    actions.Button4Click();
    actions.Button5Click();
    ASSERT_TRUE(waitUntil([&] { return services.dialogs.errors().size() == 2; }));
    EXPECT_EQ(services.dialogs.errors(), (QStringList{"showInfo is not a function on the map page",
                                                      "add_line is not a function on the map page"}));
    EXPECT_TRUE(services.dialogs.messages().isEmpty());
}

TEST_F(TestActionsTest, DistanceIsShownInWholeMetres) {
    actions.Button10Click();
    EXPECT_EQ(services.dialogs.messages(), QStringList{"distance = 286 m"});
    EXPECT_TRUE(page.calls.isEmpty());
}

TEST_F(TestActionsTest, BatchDrawsTwoSegmentsPerTickThenRunsOver) {
    actions.setBatchStartCount(3);
    actions.Button9Click();
    EXPECT_TRUE(actions.Timer1().isActive());
    EXPECT_EQ(actions.total_test_count(), 3);
    ASSERT_TRUE(waitUntil([&] { return !services.dialogs.messages().isEmpty(); }));

    EXPECT_EQ(services.dialogs.messages(), QStringList{"run over"});
    EXPECT_EQ(page.calls, (QStringList{kAB, kBC, kAB, kBC, kAB, kBC}));
    EXPECT_EQ(actions.total_test_count(), -1);
    EXPECT_FALSE(actions.Timer1().isActive());
}

TEST_F(TestActionsTest, BatchTestFromZeroRunsOverAtOnce) {
    actions.setBatchStartCount(0);
    actions.Button9Click();
    ASSERT_TRUE(waitUntil([&] { return !services.dialogs.messages().isEmpty(); }));
    EXPECT_EQ(services.dialogs.messages(), QStringList{"run over"});
    EXPECT_TRUE(page.calls.isEmpty());
    EXPECT_EQ(actions.total_test_count(), -1);
}

TEST_F(TestActionsTest, TimerIsTimer1WithTheBatchInterval) {
    auto* timer = actions.findChild<QTimer*>("Timer1");
    ASSERT_EQ(timer, &actions.Timer1());
    EXPECT_FALSE(timer->isActive());
    EXPECT_FALSE(timer->isSingleShot());
    EXPECT_EQ(timer->interval(), services.services.intervals.batchTestTickMs);
}

// Answers held by the test show how a failure inside one tick ends it.
TEST(TestActionsBatchFailure, FailingCallEndsTheTickWithoutCounting) {
    struct Case {
        const char* name;
        int failingCall;  // 0: the A to B segment, 1: the B to C segment
        QStringList calls;
    };
    const Case cases[] = {
        {"first segment fails", 0, {kAB}},
        {"second segment fails", 1, {kAB, kBC}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServices services;
        HeldMapPage page;
        TestActions actions(page, services.services);
        actions.setBatchStartCount(5);
        actions.Button9Click();
        for (int call = 0; call <= c.failingCall; ++call) {
            ASSERT_TRUE(waitUntil([&] { return page.hasPending(); }));
            page.answer(call == c.failingCall ? QStringLiteral("broken page") : QString());
        }
        QTest::qWait(20);
        EXPECT_EQ(page.calls, c.calls);
        EXPECT_FALSE(page.hasPending());
        EXPECT_EQ(services.dialogs.errors(), QStringList{"broken page"});
        EXPECT_EQ(actions.total_test_count(), 5);
        EXPECT_FALSE(actions.Timer1().isActive());
        EXPECT_TRUE(services.dialogs.messages().isEmpty());
    }
}

TEST(TestActionsBatchFailure, TickDueWhileTheLastIsOnThePageIsSkipped) {
    TestServices services;
    HeldMapPage page;
    TestActions actions(page, services.services);
    actions.setBatchStartCount(1);
    actions.Button9Click();
    ASSERT_TRUE(waitUntil([&] { return page.hasPending(); }));
    QTest::qWait(20);  // many 1 ms ticks come due meanwhile
    EXPECT_EQ(page.calls, QStringList{kAB});
    page.answer();
    page.answer();
    ASSERT_TRUE(waitUntil([&] { return !services.dialogs.messages().isEmpty(); }));
    EXPECT_EQ(page.calls, (QStringList{kAB, kBC}));
    EXPECT_EQ(actions.total_test_count(), -1);
}

TEST(TestActionsButtons, HiddenButtonsWithTheirCaptionsRunTheirHandlers) {
    TestServices services;
    RecordingMapPage page;
    TestActions actions(page, services.services);
    QWidget Panel1;
    const auto buttons = actions.createButtons(&Panel1);
    Panel1.show();

    const std::pair<const char*, const char*> expected[] = {
        {"Button4", "call js function"},     {"Button5", "set  point line"}, {"Button6", "set start point"},
        {"Button7", "set point line2"},      {"Button8", "clear"},           {"Button9", "batch test"},
        {"Button10", "calc 2 gps distance"},
    };
    ASSERT_EQ(buttons.size(), std::size(expected));
    for (const auto& [name, caption] : expected) {
        auto* button = Panel1.findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_EQ(button->text(), caption);
        EXPECT_FALSE(button->isVisible());
    }
    Panel1.findChild<QPushButton*>("Button10")->click();
    Panel1.findChild<QPushButton*>("Button8")->click();
    EXPECT_EQ(services.dialogs.messages(), QStringList{"distance = 286 m"});
    ASSERT_TRUE(waitUntil([&] { return !page.calls.isEmpty(); }));
    EXPECT_EQ(page.calls, QStringList{"remove_overlay(<undefined>)"});
}

TEST(TestActionsOnTheRealPage, ClearStartAndTwoLinesLeaveATrackFromAThroughBToC) {
    TestServices services;
    QWebEngineView view;
    view.resize(800, 600);
    view.show();
    WebMapPage mapPage(view.page());
    ASSERT_TRUE(loadAndWait(*view.page(), QUrl::fromLocalFile(executableDir() + "/bmap.html")));
    TestActions actions(mapPage, services.services);

    // Something drawn before "clear" must not survive it.
    ASSERT_TRUE(callAndWait(mapPage, "add_line", {"100", "30", "101", "31"}).ok);
    actions.Button8Click();
    actions.Button6Click();
    actions.Button5Click();
    actions.Button7Click();
    ASSERT_TRUE(waitUntil([&] { return trackSnapshot(*view.page())["segments"].toInt() == 2; }));

    const QJsonObject drawn = trackSnapshot(*view.page());
    // Each inner array is wrapped in a QJsonValue: braces around one QJsonArray copy it under clang.
    EXPECT_EQ(drawn["startPoints"].toArray(), (QJsonArray{QJsonValue(QJsonArray{117.410639, 36.671211})}));
    const QJsonArray path{QJsonArray{117.410639, 36.671211}, QJsonArray{117.420639, 36.672211},
                          QJsonArray{117.425639, 36.685211}};
    EXPECT_EQ(drawn["points"].toArray(), QJsonArray{QJsonValue(path)});
    EXPECT_TRUE(services.dialogs.entries.empty());
}

}  // namespace
}  // namespace norvik::testing
