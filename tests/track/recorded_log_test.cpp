// A recorded float run as every reader of a track meets it: replayed onto the
// map, exported, summarised and measured as a float run. The expected figures
// and documents are what the program gave for this log before the track
// model took over; whatever carries a fix from the file to the figures, they
// stay as they are.
//
// fixtures/float_20.csv is the simulated river's float released at 起点距 20 m,
// 40 m above the middle section, recorded as the window records it from well
// before the upper line to well past the lower one, with a GNSS spike of 35 m,
// seven seconds without a fix, a row marked invalid, a row a disk error
// garbled and a last row a crash cut short. Marks.csv beside it holds the
// release and the end of the run and one mark of an earlier measurement.
#include <QFile>

#include <gtest/gtest.h>

#include "map/replay_log.h"
#include "record/log_summary.h"
#include "record/record_test_files.h"
#include "record/track_export.h"
#include "support/test_support.h"
#include "survey/float_run.h"
#include "survey/position_track.h"

using namespace norvik;
using namespace norvik::testing;

namespace {

const QString kFixtures = QStringLiteral(NORVIK_TRACK_FIXTURES);
const QString kLog = kFixtures + QStringLiteral("/float_20.csv");

QByteArray fixture(const QString& name) {
    QFile file(kFixtures + u'/' + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString figure(double value) { return QString::number(value, 'g', 12); }

QString figure(const std::optional<double>& value) { return value ? figure(*value) : QStringLiteral("-"); }

TEST(RecordedLog, ReplayedPointByPointWithItsTimesAndDistances) {
    const Settings settings;
    const ReplayLog log = loadReplayLog(kLog, settings);
    ASSERT_TRUE(log.outcome.ok);
    EXPECT_EQ(log.lineCount, 76);
    const Track& points = log.contents.track;
    ASSERT_EQ(points.size(), 75u);
    EXPECT_EQ(replayPointsJson(points, 0, points.size()).toUtf8(), fixture("float_20.replay.json"));
    // Every eleventh point's distance along the track and its time, and where
    // the replay bar says it stands.
    QStringList along;
    for (size_t index = 0; index < points.size(); index += 11) {
        const Fix& point = points[index];
        along << QStringLiteral("%1 %2 %3").arg(point.line).arg(figure(points.distance(index))).arg(
                     point.utcTime.isValid() ? point.utcTime.toString(Qt::ISODate) : QStringLiteral("-"));
    }
    // The garbled row 39 is no log row: the replay measures it from the positions.
    EXPECT_EQ(along, QStringList({"2 0 2024-05-01T10:29:50Z", "13 17.94 2024-05-01T10:30:01Z",
                                  "24 96.6 2024-05-01T10:30:12Z", "35 118.3 2024-05-01T10:30:29Z",
                                  "46 133.960441186 2024-05-01T10:30:40Z", "57 148.890441186 2024-05-01T10:30:51Z",
                                  "68 163.720441186 2024-05-01T10:31:02Z"}));
    EXPECT_EQ(replayProgressText(log, 1, settings.longTimeFormat),
              QStringLiteral("时间 18:29:50 · 已回放 0:00:00 / 0:01:19 · 0 米 / 175 米"));
    EXPECT_EQ(replayProgressText(log, 44, settings.longTimeFormat),
              QStringLiteral("时间 18:30:39 · 已回放 0:00:49 / 0:01:19 · 133 米 / 175 米"));
    // The row cut short has a position but no time.
    EXPECT_EQ(replayProgressText(log, points.size(), settings.longTimeFormat), QStringLiteral("175 米 / 175 米"));
}

TEST(RecordedLog, ExportedInEachFormatWithTheMarksMadeDuringIt) {
    const struct {
        ExportFormat format;
        const char* expected;
    } cases[] = {{ExportFormat::Gpx, "float_20.gpx"}, {ExportFormat::Kml, "float_20.kml"},
                 {ExportFormat::GeoJson, "float_20.geojson"}};
    for (const auto& c : cases) {
        const LogExport exported = exportLog(kLog, c.format, Settings());
        ASSERT_TRUE(exported.outcome.ok) << c.expected;
        EXPECT_EQ(exported.document, fixture(QString::fromLatin1(c.expected))) << c.expected;
        QStringList skipped;
        for (const SkippedRow& row : exported.skipped) skipped << QStringLiteral("%1 %2").arg(row.line).arg(row.reason);
        EXPECT_EQ(skipped, QStringList({QStringLiteral("39 时间无法识别：“2024/5/1 18:x0:33”"),
                                         QStringLiteral("76 最后一行没有行尾，写入时可能被中断")}))
            << c.expected;
        EXPECT_TRUE(exported.warnings.isEmpty()) << c.expected;
    }
}

TEST(RecordedLog, SummarisedAsTheOperatorReadsIt) {
    TestServices test;
    EXPECT_EQ(summaryText(summarizeLog(readPositionLog(kLog, test.services.settings)), test.services),
              QStringList({"开始时间：2024/5/1 18:29:50", "结束时间：2024/5/1 18:31:09", "时长：1 分 19 秒",
                           "航迹长度：172.98 米", "平均速度：2.218 米/秒", "最大速度：33.630 米/秒",
                           "水深范围：3.16 – 3.26 米", "数据行数：75（读取 73 行，跳过 2 行）",
                           "  第 39 行：时间无法识别：“2024/5/1 18:x0:33”",
                           "  第 76 行：最后一行没有行尾，写入时可能被中断"})
                  .join(u'\n'));
}

TEST(RecordedLog, MeasuredAsAFloatRun) {
    const SurveyTrack track = trackFromPositionLog(kLog, Settings());
    ASSERT_FALSE(track.fixes.empty());
    double latitudes = 0, longitudes = 0, depths = 0;
    for (const Fix& fix : track.fixes) {
        latitudes += fix.latitude;
        longitudes += fix.longitude;
        depths += fix.depth.value_or(0);
    }
    EXPECT_EQ(QStringList({QString::number(track.fixes.size()), figure(track.fixes.front().seconds()),
                           figure(track.fixes.back().seconds()), figure(latitudes), figure(longitudes), figure(depths)}),
              QStringList({"72", "1714559390", "1714559469", "2639.892634", "8452.513369", "227.4"}));

    const SectionLines lines{{36.6653, 117.3962}, {36.6651771, 117.3957791}, 30, 30};
    const SectionGeometry section(lines, SectionGeometry::downstreamSideOf(lines, {track}));
    const std::vector<FloatRun> runs = measureFloatRuns(track, 0, section, {true, 0.1, 0.8, 0.02});
    ASSERT_EQ(runs.size(), 1u);
    const FloatRun& run = runs.front();
    EXPECT_TRUE(run.valid) << run.reason.toStdString();
    EXPECT_EQ(QStringList({figure(run.upperTime), figure(run.lowerTime), figure(run.startDistance),
                           figure(run.travelTime), figure(run.trackLength), figure(run.measuredVelocity),
                           figure(run.velocity)}),
              // The passage through each line, the log's 33 m/s jump left out of it.
              QStringList({"1714559398", "1714559448.19", "19.9363581332", "50.1930997372", "68.467046567",
                           "1.19538343546", "1.11920090414"}));
}

}  // namespace
