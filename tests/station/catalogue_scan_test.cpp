// The catalogue built from a folder of logs as recording leaves it, and kept
// right as files change, move and go, and rebuilt from the files.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "record/marks.h"
#include "station/catalogue.h"
#include "station/catalogue_scan.h"
#include "station/log_files.h"
#include "station/log_figures.h"
#include "station/station_error.h"

using namespace norvik;
using namespace norvik::testing;

namespace {

QDateTime utc(int hour, int minute, int second = 0) {
    return QDateTime(QDate(2024, 5, 1), QTime(hour, minute, second), Qt::UTC);
}

class CatalogueScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        logs = root.filePath(QStringLiteral("GPS_Data_LOG"));
        ASSERT_TRUE(QDir().mkpath(logs));
        first = logs + QStringLiteral("/20240501_20350000.csv");
        second = logs + QStringLiteral("/20240501_2210000.csv");
        echo = logs + QStringLiteral("/20240501_20350000_SF0050.csv");
        // The first log starts before the echo sounder and ends after it.
        ASSERT_TRUE(writePositionLog(first, {utc(12, 35), 90}));
        ASSERT_TRUE(writePositionLog(second, {utc(14, 10), 40, 37.80, 119.0, 4.0}));
        ASSERT_TRUE(writeEchoLog(echo, utc(12, 36), 30));
        ASSERT_TRUE(writeFile(logs + QStringLiteral("/断面.csv"), "起点距,水深\r\n0,0\r\n"));
        Mark during{utc(12, 35, 40), 37.7616, 118.9535, 2.6, 1.4, QStringLiteral("3"), QStringLiteral("浮标投放")};
        Mark between{utc(13, 0), 37.77, 118.96, std::nullopt, std::nullopt, {}, QStringLiteral("岸边")};
        ASSERT_TRUE(appendMark(logs + QStringLiteral("/Marks.csv"), during).ok);
        ASSERT_TRUE(appendMark(logs + QStringLiteral("/Marks.csv"), between).ok);
        catalogue = std::make_unique<Catalogue>(root.filePath(QStringLiteral("catalogue.sqlite")));
        station = catalogue->saveStation({{}, QStringLiteral("利津"), QStringLiteral("40101500"), {}, {}, {}, {}});
    }

    ScanReport scan(ScanOptions options = {}) { return scanLogFolder(*catalogue, logs, Settings{}, options); }

    QTemporaryDir root;
    QString logs, first, second, echo;
    std::unique_ptr<Catalogue> catalogue;
    Station station;
};

TEST_F(CatalogueScanTest, IndexesEveryLogAndMarkOfTheFolderWithItsFigures) {
    ScanOptions options;
    options.stationUid = station.stamp.uid;
    options.label = QStringLiteral("测深");
    int calls = 0;
    options.progress = [&](int done, int total) {
        EXPECT_EQ(total, 3);
        EXPECT_EQ(done, ++calls);
        return true;
    };
    const ScanReport report = scan(options);
    EXPECT_EQ(report.files, 3);
    EXPECT_EQ(report.added, 3);
    EXPECT_EQ(report.marksAdded, 2);
    ASSERT_EQ(report.skipped.size(), 1u);
    EXPECT_TRUE(report.skipped[0].path.endsWith(QStringLiteral("断面.csv")));

    const auto position = catalogue->logByPath(first);
    ASSERT_TRUE(position);
    EXPECT_EQ(position->kind, LogKind::Position);
    EXPECT_EQ(position->stationUid, station.stamp.uid);
    EXPECT_EQ(position->label, QStringLiteral("测深"));
    EXPECT_EQ(position->rows, 90);
    EXPECT_EQ(position->start, utc(12, 35));
    EXPECT_EQ(position->end, utc(12, 35).addSecs(89 + 20));  // the gap is inside the log
    EXPECT_NEAR(*position->lengthMetres, 1.45 * (89 + 20), 0.01);
    EXPECT_DOUBLE_EQ(*position->depthMin, 2.5);
    EXPECT_DOUBLE_EQ(*position->depthMax, 9.0);
    ASSERT_TRUE(position->bounds);
    EXPECT_NEAR(position->bounds->south, 37.7612, 1e-9);
    EXPECT_NEAR(position->bounds->north, 37.7612 + 109 * 0.00001, 1e-9);
    EXPECT_NEAR(position->bounds->west, 118.9531, 1e-9);
    EXPECT_EQ(position->fileSha256, sha256Hex(fileBytes(first)));

    const auto echoLog = catalogue->logByPath(echo);
    ASSERT_TRUE(echoLog);
    EXPECT_EQ(echoLog->kind, LogKind::Echo);
    EXPECT_EQ(echoLog->rows, 30);
    EXPECT_EQ(echoLog->start, utc(12, 36));
    EXPECT_EQ(echoLog->end, utc(12, 36, 29));
    EXPECT_DOUBLE_EQ(*echoLog->depthMin, 2.4);
    EXPECT_DOUBLE_EQ(*echoLog->depthMax, 2.8);
    EXPECT_FALSE(echoLog->bounds);

    const std::vector<MarkRecord> marks = catalogue->marks(station.stamp.uid);
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].logUid, position->stamp.uid);  // made during the first log
    EXPECT_EQ(marks[0].number, QStringLiteral("3"));
    EXPECT_EQ(marks[0].note, QStringLiteral("浮标投放"));
    EXPECT_TRUE(marks[1].logUid.isEmpty());  // between the logs

    // Nothing changed: nothing is read or written again.
    const ScanReport again = scan();
    EXPECT_EQ(again.unchanged, 3);
    EXPECT_EQ(again.added + again.updated + again.marksAdded, 0);
    EXPECT_EQ(catalogue->logByPath(first)->stamp.revision, position->stamp.revision);
}

TEST_F(CatalogueScanTest, NoticesFilesThatGrowMoveAndGoAndIsRebuiltFromTheFiles) {
    ASSERT_EQ(scan().added, 3);
    const LogRecord before = *catalogue->logByPath(first);

    // Recording went on; a log moved to another folder; another was deleted.
    ASSERT_TRUE(writeEchoLog(echo, utc(12, 36), 45));
    const QString elsewhere = root.filePath(QStringLiteral("backup"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const QString moved = elsewhere + QStringLiteral("/20240501_20350000.csv");
    ASSERT_TRUE(QFile::rename(first, moved));
    ASSERT_TRUE(QFile::remove(second));

    const ScanReport here = scan();
    EXPECT_EQ(here.updated, 1);
    EXPECT_EQ(here.missing, 2);  // not yet found elsewhere
    EXPECT_EQ(catalogue->logByPath(echo)->rows, 45);
    EXPECT_TRUE(catalogue->logByPath(second)->missing);

    const ScanReport there = scanLogFolder(*catalogue, elsewhere, Settings{});
    EXPECT_EQ(there.moved, 1);
    EXPECT_EQ(there.added, 0);
    const auto found = catalogue->logByPath(moved);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->stamp.uid, before.stamp.uid);
    EXPECT_EQ(found->stamp.revision, before.stamp.revision);  // a move is no change for the team
    EXPECT_FALSE(found->missing);
    EXPECT_FALSE(catalogue->logByPath(first));

    LogFilter present;
    present.includeMissing = false;
    EXPECT_EQ(catalogue->countLogs(present), 2);

    // The index can always be made again from the files.
    catalogue.reset();
    ASSERT_TRUE(QFile::remove(root.filePath(QStringLiteral("catalogue.sqlite"))));
    catalogue = std::make_unique<Catalogue>(root.filePath(QStringLiteral("catalogue.sqlite")));
    EXPECT_EQ(scan().added, 1);
    EXPECT_EQ(scanLogFolder(*catalogue, elsewhere, Settings{}).added, 1);
    const auto rebuilt = catalogue->logByPath(moved);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->start, before.start);
    EXPECT_EQ(rebuilt->rows, before.rows);
    EXPECT_EQ(rebuilt->lengthMetres, before.lengthMetres);
}

TEST_F(CatalogueScanTest, AKindOnlyAndAStationOrLabelGivenToLogsIndexedBefore) {
    ScanOptions echoOnly;
    echoOnly.kind = LogKind::Echo;
    const ScanReport report = scan(echoOnly);
    EXPECT_EQ(report.files, 1);
    EXPECT_EQ(report.added, 1);
    EXPECT_EQ(catalogue->countLogs({}), 1);

    ScanOptions labelled;
    labelled.label = QStringLiteral("浮标");
    labelled.stationUid = station.stamp.uid;
    const ScanReport all = scan(labelled);
    EXPECT_EQ(all.added, 2);
    EXPECT_EQ(all.updated, 1);
    LogFilter filter;
    filter.label = QStringLiteral("浮标");
    filter.stationUid = station.stamp.uid;
    EXPECT_EQ(catalogue->countLogs(filter), 3);
}

TEST_F(CatalogueScanTest, ALogCutShortOrEmptyIsIndexedForWhatItHolds) {
    const QString empty = logs + QStringLiteral("/20240502_0800000.csv");
    ASSERT_TRUE(writeFile(empty, encodeText(kPositionLogHeader + QStringLiteral("\r\n"), TextEncoding::Ansi)));
    // A write cut short leaves a last row without its line break.
    QByteArray cut = fileBytes(second);
    cut.chop(30);
    ASSERT_TRUE(writeFile(second, cut));
    EXPECT_EQ(scan().added, 4);

    const auto nothing = catalogue->logByPath(empty);
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->rows, 0);
    EXPECT_FALSE(nothing->start.isValid());
    EXPECT_FALSE(nothing->bounds);
    const auto shortened = catalogue->logByPath(second);
    ASSERT_TRUE(shortened);
    EXPECT_EQ(shortened->rows, 40);
    EXPECT_EQ(shortened->end, utc(14, 10).addSecs(38 + 20));  // the cut row is not read

    EXPECT_THROW(scanLogFolder(*catalogue, root.filePath(QStringLiteral("nowhere")), Settings{}), StationError);
}

}  // namespace
