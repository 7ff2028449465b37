#include "map/live_track.h"

#include <QTest>

#include <gtest/gtest.h>

#include "map_test_support.h"
#include "track/track.h"
#include "support/test_support.h"

namespace norvik::testing {
namespace {

// Positions as decoding produces them: longitude, latitude.
const QString S[] = {"117.410639", "36.671211"};
const QString P1[] = {"117.411000", "36.672000"};
const QString P2[] = {"117.412000", "36.673000"};
const QString P3[] = {"117.413000", "36.674000"};

QString segment(const QString from[], const QString to[]) {
    return QStringLiteral("add_line(%1,%2,%3,%4)").arg(from[0], from[1], to[0], to[1]);
}

class LiveTrackTest : public ::testing::Test {
protected:
    void settle() {
        // The timers fire after 1 ms and the recorder answers from the event loop.
        waitUntil([&] { return !track.SetStartPointTimer().isActive() && !track.DrawLineTimer().isActive(); });
        QTest::qWait(20);
    }

    void startAt(const QString position[]) {
        track.handOverStartPoint(position[0], position[1]);
        settle();
    }

    TestServices services;
    RecordingMapPage page;
    LiveTrack track{page, services.services};
};

TEST_F(LiveTrackTest, StartPointClearsTheMapThenMarksTheStart) {
    startAt(S);
    EXPECT_EQ(page.calls, (QStringList{"remove_overlay(<undefined>)", "set_start_point(117.410639,36.671211)"}));
    EXPECT_EQ(track.oldJd(), S[0]);
    EXPECT_EQ(track.oldWd(), S[1]);
    EXPECT_TRUE(services.dialogs.entries.empty());
}

TEST_F(LiveTrackTest, ReportsBeforeALineTickFoldIntoOneSegment) {
    startAt(S);
    page.calls.clear();
    for (const QString* report : {P1, P2, P3}) {
        track.setNewPosition(report[0], report[1]);
        track.queueSegment();
    }
    settle();
    EXPECT_EQ(page.calls, QStringList{segment(S, P3)});
    EXPECT_EQ(track.oldJd(), P3[0]);
    EXPECT_EQ(track.oldWd(), P3[1]);
}

TEST_F(LiveTrackTest, SameSecondReportMovesThePendingSegmentEnd) {
    startAt(S);
    page.calls.clear();
    track.setNewPosition(P1[0], P1[1]);
    track.queueSegment();
    track.setNewPosition(P2[0], P2[1]);  // same second: nothing queued
    settle();
    track.setNewPosition(P3[0], P3[1]);  // same second, nothing pending: never drawn
    settle();
    EXPECT_EQ(page.calls, QStringList{segment(S, P2)});
    EXPECT_EQ(track.oldJd(), P2[0]);
}

TEST_F(LiveTrackTest, FailedAddLineKeepsTheTrackJoined) {
    startAt(S);
    page.calls.clear();
    page.failing["add_line"] = "add_line is not a function on the map page";
    track.setNewPosition(P1[0], P1[1]);
    track.queueSegment();
    settle();
    EXPECT_EQ(services.dialogs.errors(), QStringList{"add_line is not a function on the map page"});
    EXPECT_EQ(track.oldJd(), S[0]);

    page.failing.clear();
    track.setNewPosition(P2[0], P2[1]);
    track.queueSegment();
    settle();
    EXPECT_EQ(page.calls, (QStringList{segment(S, P1), segment(S, P2)}));
    EXPECT_EQ(track.oldJd(), P2[0]);
    EXPECT_EQ(track.oldWd(), P2[1]);
    EXPECT_EQ(services.dialogs.errors().size(), 1);
}

TEST_F(LiveTrackTest, FailedPageCallsInTheStartPointTick) {
    struct Case {
        const char* failingFunction;
        QStringList calls;
    };
    const Case cases[] = {
        {"remove_overlay", {"remove_overlay(<undefined>)"}},
        {"set_start_point", {"remove_overlay(<undefined>)", "set_start_point(117.410639,36.671211)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failingFunction);
        TestServices local;
        RecordingMapPage failingPage;
        failingPage.failing[c.failingFunction] = "broken page";
        LiveTrack startTrack(failingPage, local.services);
        startTrack.handOverStartPoint(S[0], S[1]);
        waitUntil([&] { return !local.dialogs.errors().isEmpty(); });
        QTest::qWait(20);
        EXPECT_EQ(failingPage.calls, c.calls);
        EXPECT_EQ(local.dialogs.errors(), QStringList{"broken page"});
        EXPECT_EQ(startTrack.oldJd(), S[0]);
    }
}

TEST_F(LiveTrackTest, TimersAreOneShotHandOversWithTheConfiguredInterval) {
    for (const char* name : {"SetStartPointTimer", "DrawLineTimer"}) {
        auto* timer = track.findChild<QTimer*>(name);
        ASSERT_NE(timer, nullptr) << name;
        EXPECT_TRUE(timer->isSingleShot());
        EXPECT_FALSE(timer->isActive());
        EXPECT_EQ(timer->interval(), services.services.intervals.mapHandOverMs);
    }
}

// Page calls that stay open until the test answers them show what a tick does
// while its previous call is still on the page.
class LiveTrackHeldPageTest : public ::testing::Test {
protected:
    void startAt(const QString position[]) {
        track.handOverStartPoint(position[0], position[1]);
        ASSERT_TRUE(waitUntil([&] { return page.hasPending(); }));
        page.answer();
        ASSERT_TRUE(waitUntil([&] { return page.hasPending(); }));
        page.answer();
        page.calls.clear();
    }

    void report(const QString position[]) {
        track.setNewPosition(position[0], position[1]);
        track.queueSegment();
        waitUntil([&] { return !track.DrawLineTimer().isActive(); });
    }

    TestServices services;
    HeldMapPage page;
    LiveTrack track{page, services.services};
};

TEST_F(LiveTrackHeldPageTest, TickWaitsForItsPreviousCallAndStaysContiguous) {
    startAt(S);
    report(P1);
    report(P2);
    report(P3);
    EXPECT_EQ(page.calls, QStringList{segment(S, P1)});

    page.answer();
    EXPECT_EQ(page.calls, (QStringList{segment(S, P1), segment(P1, P3)}));
    page.answer();
    EXPECT_FALSE(page.hasPending());
    EXPECT_EQ(track.oldJd(), P3[0]);
    EXPECT_EQ(track.oldWd(), P3[1]);
}

TEST_F(LiveTrackHeldPageTest, WaitingTickAfterAFailureStartsFromTheLastDrawnPosition) {
    startAt(S);
    report(P1);
    report(P2);
    page.answer("broken page");
    EXPECT_EQ(page.calls, (QStringList{segment(S, P1), segment(S, P2)}));
    page.answer();
    EXPECT_EQ(track.oldJd(), P2[0]);
    EXPECT_EQ(services.dialogs.errors(), QStringList{"broken page"});
}

TEST_F(LiveTrackHeldPageTest, SegmentAnsweredAfterANewTrackBeganLeavesTheNewStart) {
    startAt(S);
    report(P1);
    track.handOverStartPoint(P3[0], P3[1]);
    page.answer();  // the segment to P1
    EXPECT_EQ(track.oldJd(), P3[0]);
    EXPECT_EQ(track.oldWd(), P3[1]);

    ASSERT_TRUE(waitUntil([&] { return page.hasPending(); }));
    page.answer();  // remove_overlay
    page.answer();  // set_start_point
    EXPECT_EQ(page.calls.mid(1), (QStringList{"remove_overlay(<undefined>)", "set_start_point(117.413000,36.674000)"}));
}

TEST_F(LiveTrackHeldPageTest, StartPointTickWaitsForTheOneOnThePage) {
    track.handOverStartPoint(S[0], S[1]);
    ASSERT_TRUE(waitUntil([&] { return page.hasPending(); }));
    track.handOverStartPoint(P1[0], P1[1]);
    waitUntil([&] { return !track.SetStartPointTimer().isActive(); });
    page.answer();  // remove_overlay of the first; its set_start_point reads the newest start
    page.answer();
    page.answer();
    page.answer();
    EXPECT_FALSE(page.hasPending());
    EXPECT_EQ(page.calls, (QStringList{"remove_overlay(<undefined>)", "set_start_point(117.411000,36.672000)",
                                       "remove_overlay(<undefined>)", "set_start_point(117.411000,36.672000)"}));
}

// A reloaded page draws positive again: the redraw tells it the track's
// signs first, each time, whatever the lost page had been told.
TEST_F(LiveTrackTest, RedrawTellsTheFreshPageTheSignsFirst) {
    Track southWest;
    southWest.start(deviceFix({}, S[1], "S", S[0], "W"));
    southWest.append(deviceFix({}, P1[1], "S", P1[0], "W"));
    track.setHemisphere("W", "S");
    page.calls.clear();
    for (int reload = 0; reload < 2; ++reload) {
        track.redraw(southWest);
        settle();
        ASSERT_EQ(page.calls.size(), 4);
        EXPECT_EQ(page.calls.mid(0, 3), (QStringList{"set_hemisphere(W,S)", "remove_overlay(<undefined>)",
                                                     "set_start_point(117.410639,36.671211)"}));
        EXPECT_TRUE(page.calls[3].startsWith("add_track("));
        page.calls.clear();
    }
    track.setHemisphere("W", "S");  // already so: no call
    track.redraw(Track{});          // an empty track: nothing to draw, and the page is positive again
    track.setHemisphere("w", "s");
    settle();
    EXPECT_EQ(page.calls, QStringList{"set_hemisphere(w,s)"});
}

}  // namespace
}  // namespace norvik::testing
