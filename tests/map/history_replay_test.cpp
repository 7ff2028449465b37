// The replay of a recorded file against a page that records its calls (or
// holds them until the test answers), and the replay's pure parts.
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QWidget>

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "map/history_replay.h"
#include "map_test_support.h"
#include "net/codepage.h"
#include "record/measurement_log.h"
#include "record_test_files.h"
#include "support/test_support.h"

using namespace norvik;
using namespace norvik::testing;

namespace {

const QString kCleared = QStringLiteral("remove_overlay(<undefined>)");
const QString kReplayCleared = QStringLiteral("clear_replay()");
const QString kFitted = QStringLiteral("fit_to_track(replay)");
const QString kLoaded = QStringLiteral("数据加载完成");

// The points a replay put on the page, in order, as "longitude latitude"
// (with the hemisphere letters when the call carried them).
QStringList drawnPoints(const QStringList& calls) {
    QStringList points;
    for (const QString& call : calls) {
        if (call.startsWith("set_replay_start(")) {
            QStringList arguments = call.mid(17).chopped(1).split(u',');
            while (!arguments.isEmpty() && arguments.last().isEmpty()) arguments.removeLast();
            points << arguments.join(u' ');
        } else if (call.startsWith("add_replay_points(")) {
            for (const QJsonValue& point : QJsonDocument::fromJson(call.mid(18).chopped(1).toUtf8()).array()) {
                QStringList texts;
                for (const QJsonValue& text : point.toArray()) texts << text.toString();
                while (!texts.isEmpty() && texts.last().isEmpty()) texts.removeLast();
                points << texts.join(u' ');
            }
        } else if (call == kReplayCleared) {
            points.clear();
        }
    }
    return points;
}

QStringList callsNamed(const QStringList& calls, const QString& function) {
    QStringList named;
    for (const QString& call : calls) {
        if (call.startsWith(function + u'(')) named << call;
    }
    return named;
}

// A file of `rows` data lines along a parallel, in any layout the replay reads.
QByteArray rowsFile(int rows) {
    QByteArray bytes = "h\r\n";
    for (int row = 0; row < rows; ++row) bytes += "a,36.1,N," + QByteArray::number(117 + row * 1e-5, 'f', 5) + ",E\r\n";
    return bytes;
}

class HistoryReplayTest : public ::testing::Test {
protected:
    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = test.folder.filePath(name);
        EXPECT_TRUE(writeBytes(path, bytes));
        return path;
    }

    // Starts a replay of `path` and waits until it has ended and is gone.
    void replay(const QString& path, HistoryReplay::Options options = {}) {
        test.dialogs.fileNames.push_back(path);
        QPointer<HistoryReplay> running = HistoryReplay::start(nullptr, test.services, page, options);
        ASSERT_FALSE(running.isNull());
        ASSERT_TRUE(waitUntil([&] { return running.isNull(); }));
    }

    // Starts a replay on the held page and answers until it has loaded and
    // drawn its start pin and first segment.
    HistoryReplay* startHeld(const QString& path) {
        test.dialogs.fileNames.push_back(path);
        HistoryReplay* replay = HistoryReplay::start(&heldOwner, test.services, held, {});
        EXPECT_NE(replay, nullptr);
        EXPECT_TRUE(answerUntil([&] { return replay->drawn() >= 2; }));
        return replay;
    }

    // Answers the held page's calls as they come until predicate() holds.
    bool answerUntil(const std::function<bool()>& predicate, int timeoutMs = 5000) {
        return waitUntil(
            [&] {
                while (held.hasPending() && !predicate()) held.answer();
                return predicate();
            },
            timeoutMs);
    }

    TestServices test;
    RecordingMapPage page;
    HeldMapPage held;
    // A held replay may still be running when its test ends; it goes first.
    QWidget heldOwner;
};

TEST_F(HistoryReplayTest, RecordedLogIsDrawnInItsOwnLayerAndFittedAtTheEnd) {
    MeasurementLog log(test.services);
    log.setStrLogFileName("20240501_12352000");
    const QDateTime fix(QDate(2024, 5, 1), QTime(10, 0, 0));
    ASSERT_TRUE(log.log_to_file(fix, "117.396230", "36.665327", "E", "N", 0, 0, true, "", "0.00", "").ok);
    ASSERT_TRUE(
        log.log_to_file(fix.addSecs(1), "117.396265", "0.000340", "E", "S", 3.4, 1, true, "1.23 m", "3.40", "").ok);
    ASSERT_TRUE(
        log.log_to_file(fix.addSecs(2), "0.396300", "0.000355", "W", "S", 3.5, 1, true, "1.25 m", "3.50", "").ok);

    replay(log.positionLogPath());
    EXPECT_EQ(page.calls.mid(0, 3), QStringList({kCleared, kReplayCleared, "set_replay_start(117.396230,36.665327,,)"}));
    // A point south or west carries its letters, so it is drawn with its sign.
    EXPECT_EQ(drawnPoints(page.calls),
              QStringList({"117.396230 36.665327", "117.396265 0.000340  S", "0.396300 0.000355 W S"}));
    EXPECT_EQ(page.calls.last(), kFitted);
    EXPECT_EQ(test.dialogs.messages(), QStringList({kLoaded}));
    EXPECT_TRUE(test.dialogs.errors().isEmpty());
}

TEST_F(HistoryReplayTest, KeepingTheLiveTrackClearsOnlyTheReplayLayer) {
    replay(file("kept.csv", "h\r\na,1,b,2\r\nc,3,d,4\r\n"), {true});
    EXPECT_EQ(page.calls.first(), kReplayCleared);
    EXPECT_FALSE(page.calls.contains(kCleared));
    EXPECT_EQ(drawnPoints(page.calls), QStringList({"2 1", "4 3"}));
}

TEST_F(HistoryReplayTest, FileContentsDecideWhatIsDrawn) {
    const struct {
        const char* what;
        QByteArray bytes;
        QStringList drawn;
        bool loadedMessage;
    } cases[] = {
        {"empty file", "", {}, false},
        {"header only", "t,lat,d,lon\r\n", {}, false},
        {"header and one row", "t,lat,d,lon\r\nx,36.1,N,117.1,E\r\n", {"117.1 36.1"}, true},
        {"first line skipped by position, not content", "1,2,3,4\n5,6,7,8\n9,10,11,12", {"8 6", "12 10"}, true},
        {"another layout", "a;b\rq,w,e,r,t,y\rz,x,c,v\r", {"r w", "v x"}, true},
        {"consecutive commas keep their places", "h\r\nx,,y,,z\r\n,1,,2\r\n", {"", "2 1"}, true},
        {"short lines skipped", "h\r\na,1,b,2\r\n\r\nshort,3,c\r\nc,4,d,6\r\ntruncated,5", {"2 1", "6 4"}, true},
        {"short first data line: start at the next full one",
         "h\r\nshort\r\na,1,b,2\r\nc,3,d,4\r\n",
         {"2 1", "4 3"},
         true},
        {"no full line at all", "h\r\nshort\r\n\r\n", {}, true},
        {"GBK fields handed over as text",
         codepage::toAnsi("时间,纬度,方向,经度\r\n晨,北纬36,N,东经117\r\n"),
         {"东经117 北纬36"},
         true},
        {"quotes and backslashes reach the page as they are", "h\r\na,1,b,2\r\nc,\"3\\,d,4\r\n", {"2 1", "4 \"3\\"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        page.calls.clear();
        test.dialogs.clear();
        replay(file("case.csv", c.bytes));
        EXPECT_EQ(page.calls.mid(0, 2), QStringList({kCleared, kReplayCleared}));
        EXPECT_EQ(drawnPoints(page.calls), c.drawn);
        EXPECT_EQ(test.dialogs.messages(), c.loadedMessage ? QStringList{kLoaded} : QStringList{});
        EXPECT_TRUE(test.dialogs.errors().isEmpty());
    }
}

TEST_F(HistoryReplayTest, MarkedFilesAreDecodedByTheirMark) {
    const QString text = QStringLiteral("时间,纬度,纬度方向,经度\r\n晨,36.1,北,117.1\r\n昏,36.2,北,117.2");
    for (const TextEncoding encoding :
         {TextEncoding::Utf8, TextEncoding::Utf16LittleEndian, TextEncoding::Utf16BigEndian}) {
        SCOPED_TRACE(encodingName(encoding));
        page.calls.clear();
        replay(file("marked.csv", fileBytes(text, encoding)));
        EXPECT_EQ(drawnPoints(page.calls), QStringList({"117.1 36.1", "117.2 36.2"}));
    }
}

TEST_F(HistoryReplayTest, CancelledDialogDoesNothing) {
    EXPECT_EQ(HistoryReplay::start(nullptr, test.services, page), nullptr);
    ASSERT_EQ(test.dialogs.entries.size(), 1u);
    EXPECT_EQ(test.dialogs.entries[0].kind, RecordingDialogs::Entry::OpenFile);
    EXPECT_EQ(test.dialogs.entries[0].folder, test.services.appDir + "/GPS_Data_LOG");  // where the logs are
    EXPECT_TRUE(test.dialogs.entries[0].filter.endsWith("(*.csv)"));
    EXPECT_TRUE(page.calls.isEmpty());
}

TEST_F(HistoryReplayTest, MissingFileClearsTheMapSilently) {
    replay(test.folder.filePath("never-recorded.csv"));
    EXPECT_EQ(page.calls, QStringList({kCleared, kReplayCleared}));
    EXPECT_EQ(test.dialogs.entries.size(), 1u);  // the file dialog only
}

TEST_F(HistoryReplayTest, UnreadableFileShowsTheReasonAndLeavesTheMapCleared) {
    ASSERT_TRUE(QDir(test.folder.path()).mkdir("folder.csv"));
    replay(test.folder.filePath("folder.csv"));
    EXPECT_EQ(page.calls, QStringList({kCleared, kReplayCleared}));
    ASSERT_EQ(test.dialogs.errors().size(), 1);
    EXPECT_FALSE(test.dialogs.errors()[0].isEmpty());
    EXPECT_TRUE(test.dialogs.messages().isEmpty());
}

TEST_F(HistoryReplayTest, FailingPageCallEndsTheReplayWithItsError) {
    const QString path = file("track.csv", "h\r\na,1,b,2\r\nc,3,d,4\r\ne,5,f,6\r\n");
    const struct {
        const char* function;
        QStringList drawn;
    } cases[] = {
        {"remove_overlay", {}},
        {"clear_replay", {}},
        {"set_replay_start", {"2 1"}},
        {"add_replay_points", {"2 1", "4 3"}},
        {"fit_to_track", {"2 1", "4 3", "6 5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        page.calls.clear();
        page.failing = {{c.function, "TypeError: map is undefined"}};
        test.dialogs.clear();
        replay(path);
        EXPECT_EQ(drawnPoints(page.calls), c.drawn);
        EXPECT_EQ(callsNamed(page.calls, c.function).size(), 1);  // nothing after the failed call
        EXPECT_EQ(test.dialogs.errors(), QStringList{"TypeError: map is undefined"});
        EXPECT_TRUE(test.dialogs.messages().isEmpty());
    }
}

TEST_F(HistoryReplayTest, WaitsBetweenSegmentsWithoutBlockingAndEndsWithItsWindow) {
    test.services.intervals.replayStepMs = 60 * 60 * 1000;
    auto window = std::make_unique<QWidget>();
    test.dialogs.fileNames.push_back(file("slow.csv", "h\r\na,1,b,2\r\nc,3,d,4\r\ne,5,f,6\r\n"));
    QPointer<HistoryReplay> running = HistoryReplay::start(window.get(), test.services, page);
    ASSERT_FALSE(running.isNull());
    EXPECT_EQ(page.calls, QStringList{kCleared});  // start returned before anything was drawn

    ASSERT_TRUE(waitUntil([&] { return drawnPoints(page.calls).size() == 2; }));
    QTest::qWait(100);  // half the pace: nothing more yet
    EXPECT_EQ(drawnPoints(page.calls).size(), 2);
    EXPECT_FALSE(running.isNull());

    window.reset();
    EXPECT_TRUE(running.isNull());
    EXPECT_TRUE(test.dialogs.messages().isEmpty());
}

TEST_F(HistoryReplayTest, WholeTrackGoesInFewCallsWhateverTheSpeedBefore) {
    test.services.intervals.replayStepMs = 60 * 60 * 1000;
    constexpr int kRows = 45000;
    HistoryReplay* replay = startHeld(file("long.csv", rowsFile(kRows)));
    ASSERT_NE(replay, nullptr);
    bool ended = false;
    QObject::connect(replay, &HistoryReplay::finished, [&] { ended = true; });
    const qsizetype before = held.calls.size();
    replay->setSpeed(ReplaySpeed::Whole);
    ASSERT_TRUE(answerUntil([&] { return ended; }));
    const QStringList after = held.calls.mid(before);
    // 44,998 points left, 20,000 a call at most, then the view fits the replay.
    EXPECT_EQ(callsNamed(after, "add_replay_points").size(), 3);
    EXPECT_EQ(after.last(), kFitted);
    EXPECT_EQ(drawnPoints(held.calls).size(), kRows);
    EXPECT_EQ(test.dialogs.messages(), QStringList({kLoaded}));
}

TEST_F(HistoryReplayTest, FasterSpeedsSendMorePointsEachCall) {
    test.services.intervals.replayStepMs = 50;
    HistoryReplay* replay = startHeld(file("track.csv", rowsFile(2000)));
    ASSERT_NE(replay, nullptr);
    const auto pointsPerCall = [&](ReplaySpeed speed) {
        replay->setSpeed(speed);
        held.calls.clear();
        // Answered as soon as they come, so each call carries one tick's worth.
        EXPECT_TRUE(answerUntil([&] { return callsNamed(held.calls, "add_replay_points").size() >= 5; }));
        QList<qsizetype> counts;
        for (const QString& call : callsNamed(held.calls, "add_replay_points")) {
            counts << QJsonDocument::fromJson(call.mid(18).chopped(1).toUtf8()).array().size();
        }
        return counts;
    };
    const ReplayPace ten = replayPace(50, ReplaySpeed::Ten);
    for (const qsizetype count : pointsPerCall(ReplaySpeed::Ten)) EXPECT_EQ(count % ten.segmentsPerTick, 0);
    const ReplayPace hundred = replayPace(50, ReplaySpeed::Hundred);
    for (const qsizetype count : pointsPerCall(ReplaySpeed::Hundred)) EXPECT_EQ(count % hundred.segmentsPerTick, 0);
    replay->stop();
}

TEST_F(HistoryReplayTest, PausedDrawsNothingUntilPlayAndStopEndsWithoutAnotherSegment) {
    HistoryReplay* replay = startHeld(file("track.csv", rowsFile(500)));
    ASSERT_NE(replay, nullptr);
    QSignalSpy finished(replay, &HistoryReplay::finished);
    ASSERT_TRUE(answerUntil([&] { return replay->drawn() >= 10; }));

    replay->pause();
    EXPECT_EQ(replay->state(), HistoryReplay::State::Paused);
    answerUntil([] { return false; }, 200);  // whatever was on its way lands
    const size_t pausedAt = replay->drawn();
    EXPECT_EQ(drawnPoints(held.calls).size(), pausedAt);
    EXPECT_FALSE(answerUntil([&] { return replay->drawn() > pausedAt || held.hasPending(); }, 200));

    replay->play();
    ASSERT_TRUE(answerUntil([&] { return replay->drawn() >= pausedAt + 5; }));
    // Stopped with a call on its way: that call is the last that draws.
    ASSERT_TRUE(waitUntil([&] { return held.hasPending(); }));
    const qsizetype callsAtStop = held.calls.size();
    replay->stop();
    ASSERT_TRUE(answerUntil([&] { return finished.size() == 1; }));
    EXPECT_EQ(held.calls.mid(callsAtStop), QStringList{kFitted});
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    EXPECT_TRUE(test.dialogs.messages().isEmpty());  // stopped, not loaded to the end
}

TEST_F(HistoryReplayTest, SeekingDrawsAheadAtOnceAndBackFromTheStart) {
    test.services.intervals.replayStepMs = 60 * 60 * 1000;
    HistoryReplay* replay = startHeld(file("track.csv", rowsFile(100)));
    ASSERT_NE(replay, nullptr);
    replay->pause();

    held.calls.clear();
    replay->seek(60);
    ASSERT_TRUE(answerUntil([&] { return replay->drawn() == 60 && !held.hasPending(); }));
    EXPECT_EQ(callsNamed(held.calls, "add_replay_points").size(), 1);
    EXPECT_EQ(replay->state(), HistoryReplay::State::Paused);

    held.calls.clear();
    replay->seek(3);
    ASSERT_TRUE(answerUntil([&] { return replay->drawn() == 3 && !held.hasPending(); }));
    EXPECT_EQ(held.calls.first(), kReplayCleared);
    EXPECT_EQ(drawnPoints(held.calls), QStringList({"117.00000 36.1", "117.00001 36.1", "117.00002 36.1"}));
    replay->stop();
}

TEST(HistoryReplayPace, FastSpeedsTickAtMostEvery40MsWithMoreSegments) {
    const struct {
        int stepMs;
        ReplaySpeed speed;
        ReplayPace pace;
    } cases[] = {
        {200, ReplaySpeed::Normal, {200, 1}}, {200, ReplaySpeed::Ten, {40, 2}}, {200, ReplaySpeed::Hundred, {40, 20}},
        {5, ReplaySpeed::Normal, {5, 1}},     {5, ReplaySpeed::Ten, {5, 10}},   {1, ReplaySpeed::Hundred, {1, 100}},
    };
    for (const auto& c : cases) {
        const ReplayPace pace = replayPace(c.stepMs, c.speed);
        EXPECT_EQ(pace.tickMs, c.pace.tickMs) << c.stepMs << " ×" << static_cast<int>(c.speed);
        EXPECT_EQ(pace.segmentsPerTick, c.pace.segmentsPerTick) << c.stepMs << " ×" << static_cast<int>(c.speed);
    }
}

TEST(HistoryReplayFields, LongitudeIsFieldThreeAndLatitudeFieldOne) {
    const struct {
        QString line;
        bool full;
        QString longitude;
        QString latitude;
    } cases[] = {
        {"2024/5/2 4:00:00,36.665327,N,117.396230,E,0.00", true, "117.396230", "36.665327"},
        {"a,b,c,d", true, "d", "b"},
        {"a,b,c,", true, "", "b"},
        {",,,", true, "", ""},
        {" a , b , c , d ", true, " d ", " b "},
        {"\"a,b\",c,d", true, "d", "b\""},
        {"a,b,c", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        QString longitude;
        QString latitude;
        EXPECT_EQ(replayPosition(c.line, longitude, latitude), c.full);
        EXPECT_EQ(longitude, c.longitude);
        EXPECT_EQ(latitude, c.latitude);
    }
}

TEST(HistoryReplayLog, TimeAndDistanceComeFromTheLogWhereItHasThem) {
    Settings settings;
    const QString header = QStringLiteral("时间,纬度,纬度方向,经度,经度方向,距离(米),时间间隔(秒),是否有效,水深,运动速度,校正流速");
    const QString text = header +
                         "\r\n2024/5/1 18:00:00,36.000000,N,117.000000,E,0.000,0,是,,0.000,\r\n"
                         "2024/5/1 18:00:10,36.000100,N,117.000000,E,11.100,10,是,1.23 m,1.110,0.500\r\n"
                         "not a row,36.000200,N,117.000000,E\r\n";
    const ReplayLog log = parseReplayLog(text, settings);
    const Track& points = log.contents.track;
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[1].utcTime, QDateTime(QDate(2024, 5, 1), QTime(10, 0, 10), Qt::UTC));
    EXPECT_DOUBLE_EQ(points.distance(1), 11.1);
    EXPECT_EQ(points[1].depth, 1.23);
    EXPECT_FALSE(points[2].utcTime.isValid());
    EXPECT_NEAR(points.distance(2), 11.1 + 11.13, 0.05);  // from the positions: 0.0001° of latitude
    EXPECT_EQ(replayProgressText(log, 2, settings.longTimeFormat),
              QStringLiteral("时间 18:00:10 · 已回放 0:00:10 / 0:00:10 · 11 米 / 22 米"));
}

}  // namespace
