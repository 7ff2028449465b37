#include <gtest/gtest.h>

#include "record/log_summary.h"
#include "record/measurement_log.h"
#include "record_test_files.h"
#include "support/test_support.h"

using namespace norvik;
using namespace norvik::testing;

namespace {

// Every line ends with CR LF unless the last row was cut short.
QString logText(const QStringList& rows, bool lastRowCutShort = false) {
    QString text = kPositionLogHeader + "\r\n";
    for (const QString& row : rows) text += row + "\r\n";
    if (lastRowCutShort) text.chop(2);
    return text;
}

// Four rows read and two skipped; the first row carries a stale distance
// from an earlier track, which no segment ends at.
const QStringList kRows = {
    "2024/5/2 4:00:00,36.665327,N,117.396230,E,7.50,0,是,,0.000,",
    "2024/5/2 4:00:02,36.665340,N,117.396265,E,4.00,2,是,1.20 m,2.000,",
    "2024/5/2 4:00:03,36.665360,N,117.396290,E,3.00,1,是,3.45 m,3.000,0.5",
    "2024/5/2 4:00:04,36.665380",
    "2024/5/2 4:01:03,36.665900,N,117.396700,E,60.00,60,是,0.80 m,1.000,",
    "2024/5/2 4:01:0",
};

TEST(LogSummary, FiguresOfACraftedLog) {
    const LogSummary summary = summarizeLog(parsePositionLog(logText(kRows, true), Settings()));
    EXPECT_EQ(summary.rowCount, 6);
    EXPECT_EQ(summary.readCount, 4);
    EXPECT_EQ(summary.start, QDateTime(QDate(2024, 5, 1), QTime(20, 0, 0), Qt::UTC));
    EXPECT_EQ(summary.end, QDateTime(QDate(2024, 5, 1), QTime(20, 1, 3), Qt::UTC));
    EXPECT_EQ(summary.durationSeconds, 63);
    EXPECT_DOUBLE_EQ(summary.lengthMetres, 67.0);
    ASSERT_TRUE(summary.meanSpeed && summary.maxSpeed);
    EXPECT_DOUBLE_EQ(*summary.meanSpeed, 67.0 / 63.0);
    EXPECT_DOUBLE_EQ(*summary.maxSpeed, 3.0);
    EXPECT_EQ(summary.minDepth, 0.80);
    EXPECT_EQ(summary.maxDepth, 3.45);
    ASSERT_EQ(summary.skipped.size(), 2u);
    EXPECT_EQ(summary.skipped[0].line, 5);
    EXPECT_EQ(summary.skipped[1].line, 7);
}

TEST(LogSummary, TextAsTheOperatorReadsIt) {
    TestServices test;
    const LogSummary summary = summarizeLog(parsePositionLog(logText(kRows, true), test.services.settings));
    EXPECT_EQ(summaryText(summary, test.services), QStringList({
                                                       "开始时间：2024/5/2 4:00:00",
                                                       "结束时间：2024/5/2 4:01:03",
                                                       "时长：1 分 3 秒",
                                                       "航迹长度：67.00 米",
                                                       "平均速度：1.063 米/秒",
                                                       "最大速度：3.000 米/秒",
                                                       "水深范围：0.80 – 3.45 米",
                                                       "数据行数：6（读取 4 行，跳过 2 行）",
                                                       "  第 5 行：有 2 个字段，应为 11 个",
                                                       "  第 7 行：最后一行没有行尾，写入时可能被中断",
                                                   })
                                                       .join('\n'));
}

TEST(LogSummary, ALogWithoutSegmentsOrDepthsSaysSo) {
    TestServices test;
    const struct {
        QStringList rows;
        QStringList expected;
    } cases[] = {
        {{},
         {"没有可读取的数据行", "航迹长度：0.00 米", "平均速度：无", "最大速度：无", "水深范围：无水深数据",
          "数据行数：0（读取 0 行，跳过 0 行）"}},
        // One fix at exactly midnight of the log's clock, then one an hour, two
        // minutes and five seconds later.
        {{"2024/5/2,0.000000,N,0.000000,E,0.00,0,是,,0.000,",
          "2024/5/2 1:02:05,0.010000,N,0.000000,E,1111.95,3725,是,,0.300,"},
         {"开始时间：2024/5/2", "结束时间：2024/5/2 1:02:05", "时长：1 小时 2 分 5 秒", "航迹长度：1111.95 米",
          "平均速度：0.299 米/秒", "最大速度：0.299 米/秒", "水深范围：无水深数据",
          "数据行数：2（读取 2 行，跳过 0 行）"}},
    };
    for (const auto& c : cases) {
        const LogSummary summary = summarizeLog(parsePositionLog(logText(c.rows), test.services.settings));
        EXPECT_EQ(summaryText(summary, test.services), c.expected.join('\n'));
    }
}

TEST(LogSummary, ALongListOfSkippedRowsIsCutShort) {
    TestServices test;
    QStringList rows;
    for (int i = 0; i < 25; ++i) rows << "broken";
    const QString text = summaryText(summarizeLog(parsePositionLog(logText(rows), Settings())), test.services);
    const QStringList lines = text.split('\n');
    EXPECT_TRUE(lines.contains("数据行数：25（读取 0 行，跳过 25 行）"));
    EXPECT_TRUE(lines.contains("  第 21 行：有 1 个字段，应为 11 个"));
    EXPECT_FALSE(lines.contains("  第 22 行：有 1 个字段，应为 11 个"));
    EXPECT_EQ(lines.last(), "  …… 另有 5 行被跳过");
}

}  // namespace
