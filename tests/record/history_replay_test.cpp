#include <QDir>
#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

#include "map/history_replay.h"
#include "record/measurement_log.h"
#include "record_test_files.h"
#include "support/test_support.h"

using namespace norvik;
using namespace norvik::testing;

namespace {

const QString kCleared = QStringLiteral("remove_overlay(<undefined>)");
const QString kLoaded = QStringLiteral("数据加载完成");

class HistoryReplayTest : public ::testing::Test {
protected:
    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = test.folder.filePath(name);
        EXPECT_TRUE(writeBytes(path, bytes));
        return path;
    }

    // Starts a replay of `path` and waits until it has ended and is gone.
    void replay(const QString& path) {
        test.dialogs.fileNames.push_back(path);
        QPointer<HistoryReplay> running = HistoryReplay::start(nullptr, test.services, page);
        ASSERT_FALSE(running.isNull());
        ASSERT_TRUE(waitUntil([&] { return running.isNull(); }));
    }

    TestServices test;
    RecordingMapPage page;
};

TEST_F(HistoryReplayTest, RecordedLogDrawsFromTheFirstDataRowWithLongitudeFirst) {
    MeasurementLog log(test.services);
    log.setStrLogFileName("20240501_12352000");
    const QDateTime fix(QDate(2024, 5, 1), QTime(10, 0, 0));
    ASSERT_TRUE(log.log_to_file(fix, "117.396230", "36.665327", "E", "N", 0, 0, true, "", "0.00", "").ok);
    ASSERT_TRUE(
        log.log_to_file(fix.addSecs(1), "117.396265", "36.665340", "E", "N", 3.4, 1, true, "1.23 m", "3.40", "").ok);
    ASSERT_TRUE(
        log.log_to_file(fix.addSecs(2), "117.396300", "36.665355", "E", "N", 3.5, 1, true, "1.25 m", "3.50", "").ok);

    replay(log.positionLogPath());
    EXPECT_EQ(page.calls, QStringList({kCleared, "set_start_point(117.396230,36.665327)",
                                       "add_line(117.396230,36.665327,117.396265,36.665340)",
                                       "add_line(117.396265,36.665340,117.396300,36.665355)"}));
    EXPECT_EQ(test.dialogs.messages(), QStringList({kLoaded}));
    EXPECT_TRUE(test.dialogs.errors().isEmpty());
}

TEST_F(HistoryReplayTest, FileContentsDecideWhatIsDrawn) {
    const struct {
        const char* what;
        QByteArray bytes;
        QStringList drawn;  // after the clearing call
        bool loadedMessage;
    } cases[] = {
        {"empty file", "", {}, false},
        {"header only", "t,lat,d,lon\r\n", {}, false},
        {"header and one row", "t,lat,d,lon\r\nx,36.1,N,117.1,E\r\n", {"set_start_point(117.1,36.1)"}, true},
        {"first line skipped by position, not content",
         "1,2,3,4\n5,6,7,8\n9,10,11,12",
         {"set_start_point(8,6)", "add_line(8,6,12,10)"},
         true},
        {"another layout", "a;b\rq,w,e,r,t,y\rz,x,c,v\r", {"set_start_point(r,w)", "add_line(r,w,v,x)"}, true},
        {"consecutive commas keep their places",
         "h\r\nx,,y,,z\r\n,1,,2\r\n",
         {"set_start_point(,)", "add_line(,,2,1)"},
         true},
        {"short lines skipped",
         "h\r\na,1,b,2\r\n\r\nshort,3,c\r\nc,4,d,6\r\ntruncated,5",
         {"set_start_point(2,1)", "add_line(2,1,6,4)"},
         true},
        {"short first data line: start at the next full one",
         "h\r\nshort\r\na,1,b,2\r\nc,3,d,4\r\n",
         {"set_start_point(2,1)", "add_line(2,1,4,3)"},
         true},
        {"no full line at all", "h\r\nshort\r\n\r\n", {}, true},
        {"GBK fields handed over as text",
         codepage::toAnsi("时间,纬度,方向,经度\r\n晨,北纬36,N,东经117\r\n"),
         {"set_start_point(东经117,北纬36)"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        page.calls.clear();
        test.dialogs.clear();
        replay(file("case.csv", c.bytes));
        EXPECT_EQ(page.calls, QStringList{kCleared} + c.drawn);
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
        EXPECT_EQ(page.calls,
                  QStringList({kCleared, "set_start_point(117.1,36.1)", "add_line(117.1,36.1,117.2,36.2)"}));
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
    EXPECT_EQ(page.calls, QStringList{kCleared});
    EXPECT_EQ(test.dialogs.entries.size(), 1u);  // the file dialog only
}

TEST_F(HistoryReplayTest, UnreadableFileShowsTheReasonAndLeavesTheMapCleared) {
    ASSERT_TRUE(QDir(test.folder.path()).mkdir("folder.csv"));
    replay(test.folder.filePath("folder.csv"));
    EXPECT_EQ(page.calls, QStringList{kCleared});
    ASSERT_EQ(test.dialogs.errors().size(), 1);
    EXPECT_FALSE(test.dialogs.errors()[0].isEmpty());
    EXPECT_TRUE(test.dialogs.messages().isEmpty());
}

TEST_F(HistoryReplayTest, FailingPageCallEndsTheReplayAtThatLineWithItsError) {
    const QString path = file("track.csv", "h\r\na,1,b,2\r\nc,3,d,4\r\ne,5,f,6\r\n");
    const struct {
        const char* function;
        QStringList calls;
    } cases[] = {
        {"remove_overlay", {kCleared}},
        {"set_start_point", {kCleared, "set_start_point(2,1)"}},
        {"add_line", {kCleared, "set_start_point(2,1)", "add_line(2,1,4,3)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        page.calls.clear();
        page.failing = {{c.function, "TypeError: map is undefined"}};
        test.dialogs.clear();
        replay(path);
        EXPECT_EQ(page.calls, c.calls);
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

    ASSERT_TRUE(waitUntil([&] { return page.calls.size() == 3; }));
    EXPECT_FALSE(waitUntil([&] { return page.calls.size() > 3; }, 100));
    EXPECT_FALSE(running.isNull());

    window.reset();
    EXPECT_TRUE(running.isNull());
    EXPECT_TRUE(test.dialogs.messages().isEmpty());
}

TEST_F(HistoryReplayTest, SecondReplayStartedMeanwhileRunsOnItsOwnLines) {
    const QString first = file("first.csv", "h\na,10,b,11\na,12,b,13\na,14,b,15\na,16,b,17\na,18,b,19\n");
    const QString second = file("second.csv", "h\na,20,b,21\na,22,b,23\na,24,b,25\n");
    test.dialogs.fileNames = {first, second};
    QPointer<HistoryReplay> one = HistoryReplay::start(nullptr, test.services, page);
    ASSERT_TRUE(waitUntil([&] { return page.calls.size() >= 3; }));
    QPointer<HistoryReplay> two = HistoryReplay::start(nullptr, test.services, page);
    ASSERT_TRUE(waitUntil([&] { return one.isNull() && two.isNull(); }));

    const auto callsMentioning = [&](const QString& digit) {
        QStringList calls;
        for (const QString& call : page.calls) {
            if (call.contains("(" + digit) || call.contains("," + digit)) calls << call;
        }
        return calls;
    };
    EXPECT_EQ(callsMentioning("1"),
              QStringList({"set_start_point(11,10)", "add_line(11,10,13,12)", "add_line(13,12,15,14)",
                           "add_line(15,14,17,16)", "add_line(17,16,19,18)"}));
    EXPECT_EQ(callsMentioning("2"),
              QStringList({"set_start_point(21,20)", "add_line(21,20,23,22)", "add_line(23,22,25,24)"}));
    EXPECT_EQ(page.calls.count(kCleared), 2);
    EXPECT_LT(page.calls.indexOf("set_start_point(21,20)"), page.calls.indexOf("add_line(17,16,19,18)"));
    EXPECT_EQ(test.dialogs.messages(), QStringList({kLoaded, kLoaded}));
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

}  // namespace
