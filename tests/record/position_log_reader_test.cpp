#include <QDir>

#include <gtest/gtest.h>

#include "record/measurement_log.h"
#include "record/position_log_reader.h"
#include "record_test_files.h"
#include "support/test_support.h"

using namespace norvik;
using namespace norvik::testing;

namespace {

QDateTime utc(int year, int month, int day, int hour, int minute, int second) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
}

QString logText(const QStringList& rows) { return kPositionLogHeader + "\r\n" + rows.join("\r\n") + "\r\n"; }

// What the window's recording writes is what the reader reads back.
TEST(PositionLogReader, ReadsBackWhatRecordingWrote) {
    TestServices test;
    MeasurementLog log(test.services);
    log.setStrLogFileName(QStringLiteral("20240501_12352000"));
    const QDateTime evening(QDate(2024, 5, 1), QTime(20, 0, 0));  // logged as 2024/5/2 4:00:00
    const QDateTime toMidnight(QDate(2024, 5, 1), QTime(16, 0, 0));  // logged as the date alone
    ASSERT_TRUE(log.log_to_file(evening, "117.396230", "36.665327", "E", "N", 0, 0, true, "", "0", "").ok);
    ASSERT_TRUE(
        log.log_to_file(evening.addSecs(3), "117.396265", "36.665340", "E", "N", 3.456, 3, true, "1.23 m", "1.152", "0.981")
            .ok);
    ASSERT_TRUE(log.log_to_file(toMidnight, "0.500000", "0.000000", "W", "S", 12, 1, true, "200.00 m", "12.000", "").ok);

    const PositionLogContents contents = readPositionLog(log.positionLogPath(), test.services.settings);
    ASSERT_TRUE(contents.outcome.ok) << contents.outcome.error.toStdString();
    EXPECT_TRUE(contents.skipped.empty());
    ASSERT_EQ(contents.track.size(), 3u);

    const Fix& first = contents.track[0];
    EXPECT_EQ(first.line, 2);
    EXPECT_EQ(first.utcTime, utc(2024, 5, 1, 20, 0, 0));
    EXPECT_EQ(first.utcTime.timeSpec(), Qt::UTC);
    EXPECT_EQ(first.timeText, "2024/5/2 4:00:00");
    EXPECT_DOUBLE_EQ(first.latitude, 36.665327);
    EXPECT_DOUBLE_EQ(first.longitude, 117.396230);
    EXPECT_EQ(first.latitudeText, "36.665327");
    EXPECT_EQ(first.longitudeHemisphere, "E");
    EXPECT_EQ(first.depth, std::nullopt);
    EXPECT_EQ(first.speed, 0.0);
    EXPECT_EQ(first.correctedFlow, std::nullopt);

    const Fix& second = contents.track[1];
    EXPECT_EQ(second.line, 3);
    EXPECT_EQ(second.utcTime, utc(2024, 5, 1, 20, 0, 3));
    EXPECT_DOUBLE_EQ(second.distance, 3.46);
    EXPECT_EQ(second.interval, 3);
    EXPECT_TRUE(second.valid);
    EXPECT_EQ(second.depth, 1.23);
    EXPECT_EQ(second.depthText, "1.23 m");
    EXPECT_EQ(second.speed, 1.152);
    EXPECT_EQ(second.correctedFlow, 0.981);

    const Fix& third = contents.track[2];
    EXPECT_EQ(third.timeText, "2024/5/2");
    EXPECT_EQ(third.utcTime, utc(2024, 5, 1, 16, 0, 0));
    EXPECT_FALSE(std::signbit(third.latitude));  // a southern 0 is 0
    EXPECT_DOUBLE_EQ(third.longitude, -0.5);
    EXPECT_EQ(third.depth, 200.0);
}

TEST(PositionLogReader, HemisphereLettersSignTheCoordinates) {
    const QString text = logText({
        "2024/5/2 4:00:00,36.665327,N,117.396230,E,0.00,0,是,,0,",
        "2024/5/2 4:00:01,33.856784,S,151.215297,E,0.00,1,是,,0,",
        "2024/5/2 4:00:02,40.712776,N,74.005974,W,0.00,1,是,,0,",
        "2024/5/2 4:00:03,22.906847,s,43.172897,w,0.00,1,否,,0,",
    });
    const PositionLogContents contents = parsePositionLog(text, Settings());
    ASSERT_TRUE(contents.outcome.ok);
    ASSERT_EQ(contents.track.size(), 4u);
    const double expected[][2] = {
        {36.665327, 117.396230}, {-33.856784, 151.215297}, {40.712776, -74.005974}, {-22.906847, -43.172897}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(contents.track[i].latitude, expected[i][0]) << i;
        EXPECT_DOUBLE_EQ(contents.track[i].longitude, expected[i][1]) << i;
    }
    EXPECT_FALSE(contents.track[3].valid);
}

TEST(PositionLogReader, SkipsRowsItCannotReadWholeAndSaysWhy) {
    const char* good = "2024/5/2 4:00:00,36.665327,N,117.396230,E,1.00,1,是,1.23 m,0.500,0.470";
    const struct {
        const char* row;
        const char* reason;
    } cases[] = {
        {"2024/5/2 4:00:00,36.665327,N,117.396230", "有 4 个字段，应为 11 个"},
        {"2024/5/2 4:00:00,36.665327,N,117.396230,E,1.00,1,是,1.23 m,0.500,0.470,x", "有 12 个字段，应为 11 个"},
        {"2024/13/2 4:00:00,36.665327,N,117.396230,E,1.00,1,是,,,", "时间无法识别：“2024/13/2 4:00:00”"},
        {"2024/5/2 25:00:00,36.665327,N,117.396230,E,1.00,1,是,,,", "时间无法识别：“2024/5/2 25:00:00”"},
        {",36.665327,N,117.396230,E,1.00,1,是,,,", "时间无法识别：“”"},
        {"2024/5/2 4:00:00,36.66x,N,117.396230,E,1.00,1,是,,,", "纬度无法识别：“36.66x”"},
        {"2024/5/2 4:00:00,91.000000,N,117.396230,E,1.00,1,是,,,", "纬度无法识别：“91.000000”"},
        {"2024/5/2 4:00:00,-36.665327,N,117.396230,E,1.00,1,是,,,", "纬度无法识别：“-36.665327”"},
        {"2024/5/2 4:00:00,36.665327,,117.396230,E,1.00,1,是,,,", "纬度方向无法识别：“”"},
        {"2024/5/2 4:00:00,36.665327,E,117.396230,E,1.00,1,是,,,", "纬度方向无法识别：“E”"},
        {"2024/5/2 4:00:00,36.665327,N,,E,1.00,1,是,,,", "经度无法识别：“”"},
        {"2024/5/2 4:00:00,36.665327,N,180.5,E,1.00,1,是,,,", "经度无法识别：“180.5”"},
        {"2024/5/2 4:00:00,36.665327,N,117.396230,N,1.00,1,是,,,", "经度方向无法识别：“N”"},
        {"2024/5/2 4:00:00,36.665327,N,117.396230,E,nan,1,是,,,", "距离无法识别：“nan”"},
        {"2024/5/2 4:00:00,36.665327,N,117.396230,E,1.00,1.5,是,,,", "时间间隔无法识别：“1.5”"},
        {"2024/5/2 4:00:00,36.665327,N,117.396230,E,1.00,1,1,,,", "是否有效无法识别：“1”"},
        {"2024/5/2 4:00:00,36.665327,N,117.396230,E,1.00,1,是,1.23m,,", "水深无法识别：“1.23m”"},
        {"2024/5/2 4:00:00,36.665327,N,117.396230,E,1.00,1,是, m,,", "水深无法识别：“ m”"},
        {"2024/5/2 4:00:00,36.665327,N,117.396230,E,1.00,1,是,,fast,", "运动速度无法识别：“fast”"},
        {"2024/5/2 4:00:00,36.665327,N,117.396230,E,1.00,1,是,,0.5,0,47", "有 12 个字段，应为 11 个"},
        {"2024/5/2 4:00:00,36.665327,N,117.396230,E,1.00,1,是,,0.5,inf", "校正流速无法识别：“inf”"},
    };
    for (const auto& c : cases) {
        const PositionLogContents contents =
            parsePositionLog(logText({good, QString::fromUtf8(c.row), good}), Settings());
        ASSERT_TRUE(contents.outcome.ok) << c.row;
        ASSERT_EQ(contents.track.size(), 2u) << c.row;
        EXPECT_EQ(contents.track[0].line, 2);
        EXPECT_EQ(contents.track[1].line, 4) << c.row;
        ASSERT_EQ(contents.skipped.size(), 1u) << c.row;
        EXPECT_EQ(contents.skipped[0].line, 3) << c.row;
        EXPECT_EQ(contents.skipped[0].reason, QString::fromUtf8(c.reason)) << c.row;
    }
}

TEST(PositionLogReader, ALastRowWithoutItsLineBreakWasCutShortAndIsSkipped) {
    const QString complete = "2024/5/2 4:00:00,36.665327,N,117.396230,E,1.00,1,是,1.23 m,0.500,0.470";
    // Eleven fields, but the flow lost its last digit; and a row torn earlier.
    for (const QString& torn : {QString("2024/5/2 4:00:01,36.665340,N,117.396265,E,3.46,1,是,1.23 m,0.500,0.4"),
                                QString("2024/5/2 4:00:01,36.66")}) {
        const QString text = kPositionLogHeader + "\r\n" + complete + "\r\n" + torn;
        const PositionLogContents contents = parsePositionLog(text, Settings());
        ASSERT_EQ(contents.track.size(), 1u);
        ASSERT_EQ(contents.skipped.size(), 1u);
        EXPECT_EQ(contents.skipped[0].line, 3);
        EXPECT_EQ(contents.skipped[0].reason, "最后一行没有行尾，写入时可能被中断");
    }
}

TEST(PositionLogReader, EmptyLinesAreSkippedWithTheirNumbers) {
    const QString row = "2024/5/2 4:00:00,36.665327,N,117.396230,E,1.00,1,是,,0,";
    const PositionLogContents contents = parsePositionLog(logText({row, "", row}), Settings());
    ASSERT_EQ(contents.track.size(), 2u);
    ASSERT_EQ(contents.skipped.size(), 1u);
    EXPECT_EQ(contents.skipped[0].line, 3);
    EXPECT_EQ(contents.skipped[0].reason, "空行");
}

TEST(PositionLogReader, ReadsTheTimeInTheConfiguredFormats) {
    Settings settings;
    settings.shortDateFormat = "d M yyyy";  // spaces inside the date
    settings.longTimeFormat = "HH:mm:ss";
    const QString text = logText({"2 5 2024 04:00:07,36.665327,N,117.396230,E,1.00,1,是,,0,",
                                  "2 5 2024,36.665327,N,117.396230,E,1.00,1,是,,0,",
                                  "2024/5/2 4:00:00,36.665327,N,117.396230,E,1.00,1,是,,0,"});
    const PositionLogContents contents = parsePositionLog(text, settings);
    ASSERT_EQ(contents.track.size(), 2u);
    EXPECT_EQ(contents.track[0].utcTime, utc(2024, 5, 1, 20, 0, 7));
    EXPECT_EQ(contents.track[1].utcTime, utc(2024, 5, 1, 16, 0, 0));
    ASSERT_EQ(contents.skipped.size(), 1u);
    EXPECT_EQ(contents.skipped[0].line, 4);
}

// What recording writes in a configured format reads back, whether the
// format is read directly or through Qt's parser.
TEST(PositionLogReader, ReadsBackTheTimesOfEveryConfiguredFormat) {
    const struct {
        const char* date;
        const char* time;
    } formats[] = {
        {"yyyy/M/d", "H:mm:ss"}, {"dd.MM.yyyy", "HH:mm:ss"}, {"d M yyyy", "H:m:s"},
        {"yyyy-MM-dd", "h:mm:ss AP"}, {"yyyy年M月d日", "H时mm分ss秒"},
    };
    const QDateTime fixTimes[] = {
        QDateTime(QDate(2024, 5, 1), QTime(20, 0, 3)),    // written as 2024-05-02 04:00:03
        QDateTime(QDate(2024, 5, 1), QTime(16, 0, 0)),    // written as the date alone
        QDateTime(QDate(2024, 12, 31), QTime(3, 59, 9)),  // one-digit fields next to two-digit ones
    };
    for (const auto& format : formats) {
        TestServices test;
        test.services.settings.shortDateFormat = QString::fromUtf8(format.date);
        test.services.settings.longTimeFormat = QString::fromUtf8(format.time);
        MeasurementLog log(test.services);
        log.setStrLogFileName(QStringLiteral("20240501_12352000"));
        for (const QDateTime& fixTime : fixTimes) {
            ASSERT_TRUE(log.log_to_file(fixTime, "117.396230", "36.665327", "E", "N", 0, 0, true, "", "0", "").ok);
        }
        const PositionLogContents contents = readPositionLog(log.positionLogPath(), test.services.settings);
        ASSERT_EQ(contents.track.size(), std::size(fixTimes)) << format.date << ' ' << format.time;
        for (size_t i = 0; i < std::size(fixTimes); ++i) {
            EXPECT_EQ(contents.track[i].utcTime, QDateTime(fixTimes[i].date(), fixTimes[i].time(), Qt::UTC))
                << format.date << ' ' << format.time << ' ' << contents.track[i].timeText.toStdString();
        }
    }
}

TEST(PositionLogReader, ReadsEveryEncodingRecordingKeeps) {
    const QString text = logText({"2024/5/2 4:00:00,36.665327,N,117.396230,E,1.00,1,是,1.23 m,0,"});
    for (TextEncoding encoding :
         {TextEncoding::Ansi, TextEncoding::Utf8, TextEncoding::Utf16LittleEndian, TextEncoding::Utf16BigEndian}) {
        QTemporaryDir folder;
        const QString path = folder.filePath("log.csv");
        ASSERT_TRUE(writeBytes(path, fileBytes(text, encoding)));
        const PositionLogContents contents = readPositionLog(path, Settings());
        ASSERT_TRUE(contents.outcome.ok) << encodingName(encoding);
        ASSERT_EQ(contents.track.size(), 1u) << encodingName(encoding);
        EXPECT_EQ(contents.track[0].depth, 1.23) << encodingName(encoding);
        EXPECT_TRUE(contents.skipped.empty()) << encodingName(encoding);
    }
}

TEST(PositionLogReader, AFileThatIsNoPositionLogGivesOneError) {
    QTemporaryDir folder;
    const QString echoLog = folder.filePath("echo_SF0050.csv");
    ASSERT_TRUE(writeBytes(echoLog, codepage::toAnsi(kEchoLogHeader + "\r\n2024/5/1 12:00:00,1.00,2.00,3.00\r\n")));
    const QString empty = folder.filePath("empty.csv");
    ASSERT_TRUE(writeBytes(empty, {}));
    // Saved by an editor as UTF-8 without the mark: read as GBK its header is nonsense.
    const QString utf8 = folder.filePath("utf8.csv");
    ASSERT_TRUE(writeBytes(utf8, (kPositionLogHeader + "\r\n").toUtf8()));
    // Bytes no encoding a log has: Latin-1 text.
    const QString latin1 = folder.filePath("latin1.csv");
    ASSERT_TRUE(writeBytes(latin1, "caf\xe9,\xe9t\xe9\r\n"));
    const struct {
        QString path;
        QString error;
    } cases[] = {
        {folder.filePath("missing.csv"), systemReason(ENOENT)},
        {echoLog, "第 1 行不是位置记录的表头，不是位置记录文件（表头应为：" + kPositionLogHeader + "）"},
        {empty, "文件是空的，不是位置记录文件"},
        {utf8, "文件是没有字节顺序标记的 UTF-8 编码；位置记录应为 GBK 编码，或带字节顺序标记的 UTF-8（表头应为：" +
                   kPositionLogHeader + "）"},
        {latin1, "文件的字节不是 GBK 编码；位置记录应为 GBK 编码，或带字节顺序标记的 UTF-8（表头应为：" +
                     kPositionLogHeader + "）"},
    };
    for (const auto& c : cases) {
        const PositionLogContents contents = readPositionLog(c.path, Settings());
        EXPECT_FALSE(contents.outcome.ok) << c.path.toStdString();
        EXPECT_EQ(contents.outcome.error, c.error) << c.path.toStdString();
        EXPECT_TRUE(contents.track.empty());
        EXPECT_TRUE(contents.skipped.empty());
    }
    const PositionLogContents folderContents = readPositionLog(folder.path(), Settings());
    EXPECT_FALSE(folderContents.outcome.ok);
    EXPECT_FALSE(folderContents.outcome.error.isEmpty());
}

TEST(PositionLogReader, AHeaderAloneIsAnEmptyLog) {
    const PositionLogContents contents = parsePositionLog(kPositionLogHeader + "\r\n", Settings());
    EXPECT_TRUE(contents.outcome.ok);
    EXPECT_TRUE(contents.track.empty());
    EXPECT_TRUE(contents.skipped.empty());
}

}  // namespace
