// The model of a fix and a track: a fix from each of its sources, what a
// track works out as fixes are appended, and views over a stretch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "map/replay_log.h"
#include "record/measurement_log.h"
#include "record/position_log_reader.h"
#include "record/record_test_files.h"
#include "track/track.h"

using namespace norvik;

namespace {

QDateTime utc(int hour, int minute, int second) { return QDateTime(QDate(2024, 5, 1), QTime(hour, minute, second), Qt::UTC); }

QString logText(const QStringList& rows) { return kPositionLogHeader + "\r\n" + rows.join("\r\n") + "\r\n"; }

// What a fix says, one line, so a table can name it whole.
QString described(const Fix& fix) {
    const auto number = [](const std::optional<double>& value) {
        return value ? QString::number(*value) : QStringLiteral("-");
    };
    return QStringList{QString::number(static_cast<int>(fix.source)),
                       QString::number(fix.line),
                       fix.utcTime.isValid() ? fix.utcTime.toString(Qt::ISODateWithMs) : QStringLiteral("-"),
                       fix.positioned ? QStringLiteral("%1 %2").arg(fix.latitude).arg(fix.longitude) : QStringLiteral("-"),
                       fix.timeText,
                       fix.latitudeText + fix.latitudeHemisphere,
                       fix.longitudeText + fix.longitudeHemisphere,
                       fix.depthText,
                       QString::number(fix.distance),
                       fix.interval ? QString::number(*fix.interval) : QStringLiteral("-"),
                       fix.valid ? QStringLiteral("valid") : QStringLiteral("invalid"),
                       number(fix.depth),
                       number(fix.speed),
                       number(fix.correctedFlow)}
        .join(u'|');
}

TEST(Fix, FromEachSource) {
    const Settings settings;
    // The device: the decoded texts and the time of day on the date it was dated to, taken as UTC.
    const QDateTime dated(QDate(2024, 5, 1), QTime(20, 0, 3));
    EXPECT_EQ(described(deviceFix(dated, "36.665327", "N", "117.396230", "E")),
              "0|0|2024-05-01T20:00:03.000Z|36.6653 117.396||36.665327N|117.396230E||0|-|valid|-|-|-");
    EXPECT_EQ(described(deviceFix(dated, "0.000000", "S", "43.172897", "W")),
              "0|0|2024-05-01T20:00:03.000Z|0 -43.1729||0.000000S|43.172897W||0|-|valid|-|-|-");
    // A letter no receiver sends: the texts as they came, no position to sign.
    EXPECT_EQ(described(deviceFix(dated, "36.665327", "X", "117.396230", "e")),
              "0|0|2024-05-01T20:00:03.000Z|-||36.665327X|117.396230e||0|-|valid|-|-|-");

    // A position log's row, its texts as the row has them.
    const PositionLogContents log = parsePositionLog(
        logText({"2024/5/2 4:00:03,36.665340,S,117.396265,E,3.46,3,否,1.23 m,1.152,0.981"}), settings);
    ASSERT_EQ(log.track.size(), 1u);
    EXPECT_EQ(described(log.track[0]), "1|2|2024-05-01T20:00:03.000Z|-36.6653 117.396|2024/5/2 4:00:03|36.665340S|"
                                       "117.396265E|1.23 m|3.46|3|invalid|1.23|1.152|0.981");

    // A line of another layout, as a replay draws it: its position texts, and
    // a sign for an "S" or "W" beside them.
    const ReplayLog replay = parseReplayLog("a;b\r\nq,36.1,s ,117.2\r\nr, 36.2 ,N,x,W,more\r\n", settings);
    ASSERT_EQ(replay.contents.track.size(), 2u);
    EXPECT_EQ(described(replay.contents.track[0]), "2|2|-|-36.1 117.2||36.1s |117.2||0|-|valid|-|-|-");
    EXPECT_EQ(described(replay.contents.track[1]), "2|3|-|-|| 36.2 N|xW||0|-|valid|-|-|-");
}

// Appends a fix that ends a segment of `metres` reached in `seconds` (none: a
// line that does not say), at `time` unless it has none.
void append(Track& track, double metres, std::optional<qint32> seconds, const QDateTime& time = {}) {
    Fix fix;
    fix.utcTime = time;
    fix.distance = metres;
    fix.interval = seconds;
    track.append(std::move(fix));
}

TEST(Track, DistanceAlongIsTheSumOfTheSegmentsTheLaterFixesEnd) {
    Track track;
    const quint64 before = track.revision();
    append(track, 7.5, 0);   // the first fix ends no segment, whatever it carries
    append(track, 3, 1);
    append(track, 4, 0);     // a track started afresh within the log
    append(track, 2.5, {});  // a line measured from the positions
    append(track, 10, 5);
    EXPECT_EQ(track.size(), 5u);
    const double expected[] = {0, 3, 3, 5.5, 15.5};
    for (size_t index = 0; index < track.size(); ++index) EXPECT_DOUBLE_EQ(track.distance(index), expected[index]) << index;
    EXPECT_GT(track.revision(), before);

    const quint64 filled = track.revision();
    track.clear();
    EXPECT_TRUE(track.empty());
    EXPECT_GT(track.revision(), filled);
    append(track, 9, 1);  // a new first fix
    EXPECT_EQ(track.distance(0), 0);
    track.start(Fix());
    EXPECT_EQ(track.size(), 1u);
}

// Sets the process's time zone for the life of the object: Qt and the C
// library read TZ on every local-time conversion.
class TimeZone {
public:
    explicit TimeZone(const char* zone) : had_(qEnvironmentVariableIsSet("TZ")), old_(qgetenv("TZ")) {
        qputenv("TZ", zone);
        tzset();
    }
    ~TimeZone() {
        if (had_) {
            qputenv("TZ", old_);
        } else {
            qunsetenv("TZ");
        }
        tzset();
    }

private:
    bool had_;
    QByteArray old_;
};

// Where a date-time axis shows the logs' clock, worked out the long way.
qint64 chartTimeOf(const QDateTime& utcTime) {
    const QDateTime shown = utcTime.addSecs(480 * 60);
    return QDateTime(shown.date(), shown.time(), Qt::LocalTime).toMSecsSinceEpoch();
}

TEST(Track, ChartTimeIsTheLogsClockReadAsLocalTimeAcrossEveryChangeOfOffset) {
    // Days on which the computer's clock changes: spring forward and fall
    // back, at the hour and at the half hour; and a zone without changes.
    const struct {
        const char* zone;
        QDateTime from;  // UTC, 480 minutes behind the logs' clock
    } cases[] = {
        {"Europe/Berlin", QDateTime(QDate(2024, 3, 30), QTime(16, 0), Qt::UTC)},
        {"Europe/Berlin", QDateTime(QDate(2024, 10, 26), QTime(16, 0), Qt::UTC)},
        {"America/New_York", QDateTime(QDate(2024, 3, 9), QTime(16, 0), Qt::UTC)},
        {"America/New_York", QDateTime(QDate(2024, 11, 2), QTime(16, 0), Qt::UTC)},
        {"Australia/Lord_Howe", QDateTime(QDate(2024, 4, 6), QTime(16, 0), Qt::UTC)},
        {"Australia/Lord_Howe", QDateTime(QDate(2024, 10, 5), QTime(16, 0), Qt::UTC)},
        {"Asia/Shanghai", QDateTime(QDate(2024, 5, 1), QTime(0, 0), Qt::UTC)},
    };
    for (const auto& c : cases) {
        const TimeZone zone(c.zone);
        Track track;
        // A fix every 61 seconds and 250 ms for a day.
        for (qint64 ms = 0; ms < 86'400'000; ms += 61'250) append(track, 0, 1, c.from.addMSecs(ms));
        int differences = 0;
        for (size_t index = 0; index < track.size(); ++index) {
            if (track.chartTime(index) != static_cast<double>(chartTimeOf(track[index].utcTime))) ++differences;
        }
        EXPECT_EQ(differences, 0) << c.zone << " " << c.from.toString(Qt::ISODate).toStdString();
    }
    Track untimed;
    append(untimed, 0, {});
    EXPECT_FALSE(untimed.chartTime(0).has_value());
}

TEST(Track, ViewsOverAStretchReadTheTrackInPlace) {
    Track track;
    for (int second = 0; second < 10; ++second) append(track, second == 0 ? 0 : 2, 1, utc(10, 0, second));
    const Fix* const firstFix = &track[0];

    const TrackView middle = track.stretch(3, 4);
    ASSERT_EQ(middle.size(), 4u);
    EXPECT_EQ(&middle[0], &track[3]);  // not a copy
    EXPECT_EQ(middle.first(), 3u);
    EXPECT_EQ(middle.back().utcTime, utc(10, 0, 6));
    EXPECT_DOUBLE_EQ(middle.distance(0), 6);  // along the whole track
    EXPECT_DOUBLE_EQ(middle.length(), 6);
    int seen = 0;
    for (const Fix& fix : middle) EXPECT_EQ(fix.utcTime, utc(10, 0, 3 + seen++));
    EXPECT_EQ(seen, 4);
    EXPECT_EQ(track.stretch(8, 5).size(), 2u);  // cut at the end
    EXPECT_TRUE(track.stretch(12, 1).empty());

    const struct {
        QDateTime from;
        QDateTime to;
        size_t first;
        size_t count;
    } cases[] = {
        {utc(10, 0, 2), utc(10, 0, 5), 2, 4},
        {utc(10, 0, 5), utc(10, 0, 2), 2, 4},       // either order
        {utc(9, 0, 0), utc(10, 0, 0), 0, 1},        // one end on the first fix
        {utc(10, 0, 8), utc(11, 0, 0), 8, 2},       // past the end
        {utc(9, 0, 0), utc(11, 0, 0), 0, 10},       // the whole track
        {utc(11, 0, 0), utc(12, 0, 0), 0, 0},       // none between them
    };
    for (const auto& c : cases) {
        const TrackView run = track.between(c.from, c.to);
        EXPECT_EQ(run.size(), c.count) << c.from.toString().toStdString();
        if (c.count > 0) {
            EXPECT_EQ(run.first(), c.first) << c.from.toString().toStdString();
        }
    }

    // A view stays good while its track grows: it reads the fixes where they are now.
    const TrackView early = track.stretch(0, 2);
    for (int second = 10; second < 1000; ++second) append(track, 1, 1, utc(10, 0, 0).addSecs(second));
    EXPECT_NE(&track[0], firstFix);  // moved as the track grew
    EXPECT_EQ(&early[0], &track[0]);
    EXPECT_EQ(early.back().utcTime, utc(10, 0, 1));
}

}  // namespace
