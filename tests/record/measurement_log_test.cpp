#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <csignal>

#include "record/measurement_log.h"
#include "record_test_files.h"
#include "support/test_support.h"

using namespace norvik;
using namespace norvik::testing;

namespace {

const QByteArray kEchoHeaderGbk("\xCA\xB1\xBC\xE4,\xD7\xEE\xBD\xFC,\xD7\xEE\xC7\xBF,\xD7\xEE\xD4\xB6\r\n");

class MeasurementLogTest : public ::testing::Test {
protected:
    MeasurementLogTest() : log(test.services) { log.setStrLogFileName(QStringLiteral("20240501_12352000")); }

    FileOutcome writeFix(const QDateTime& fixTime, const QString& water = QString(), qint32 interval = 1) {
        return log.log_to_file(fixTime, "117.396230", "36.665327", "E", "N", 12.5, interval, true, water, "0.50",
                               "0.47");
    }

    QStringList positionLines() const { return loadTextLines(log.positionLogPath()).lines; }

    TestServices test;
    MeasurementLog log;
    const QDateTime fixTime{QDate(2024, 5, 1), QTime(10, 0, 0)};
};

TEST(MeasurementLogStamp, MillisecondsTakeTwoDigitsBelowHundredAndThreeFrom) {
    const struct {
        QDateTime moment;
        const char* stamp;
    } cases[] = {
        {QDateTime(QDate(2024, 3, 5), QTime(9, 7, 3, 45)), "20240305_09070345"},
        {QDateTime(QDate(2024, 3, 5), QTime(9, 7, 3, 123)), "20240305_090703123"},
        {QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59, 999)), "20241231_235959999"},
        {QDateTime(QDate(2024, 1, 1), QTime(0, 0)), "20240101_00000000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(logFileStamp(c.moment), QString::fromLatin1(c.stamp));
    }
}

TEST_F(MeasurementLogTest, FilesAreNamedByTheStampInTheFolderBesideTheExecutable) {
    EXPECT_EQ(log.positionLogPath(), test.services.appDir + "/GPS_Data_LOG/20240501_12352000.csv");
    EXPECT_EQ(log.echoLogPath(), test.services.appDir + "/GPS_Data_LOG/20240501_12352000_SF0050.csv");
    EXPECT_FALSE(QFile::exists(test.services.appDir + "/GPS_Data_LOG"));  // no row, no file

    ASSERT_TRUE(writeFix(fixTime).ok);
    ASSERT_TRUE(log.log_to_file2(fixTime, 1, 2, 3).ok);
    EXPECT_EQ(QDir(test.services.appDir + "/GPS_Data_LOG").entryList(QDir::Files),
              QStringList({"20240501_12352000.csv", "20240501_12352000_SF0050.csv"}));
}

TEST_F(MeasurementLogTest, PositionFileIsGbkHeaderThenRowsEachEndingCrLf) {
    ASSERT_TRUE(log.log_to_file(QDateTime(QDate(2024, 5, 1), QTime(20, 0, 0)), "117.396230", "36.665327", "E", "N", 0,
                                0, true, "", "0.00", "")
                    .ok);
    ASSERT_TRUE(log.log_to_file(QDateTime(QDate(2024, 5, 1), QTime(20, 0, 3)), "117.396265", "36.665340", "E", "N",
                                3.456, 3, true, "1.23 m", "1.15", "0.98")
                    .ok);
    const QString expected = kPositionLogHeader + "\r\n" +
                             "2024/5/2 4:00:00,36.665327,N,117.396230,E,0.00,0,是,,0.00,\r\n" +
                             "2024/5/2 4:00:03,36.665340,N,117.396265,E,3.46,3,是,1.23 m,1.15,0.98\r\n";
    const QByteArray onDisk = readBytes(log.positionLogPath());
    EXPECT_EQ(onDisk, codepage::toAnsi(expected));
    EXPECT_TRUE(onDisk.startsWith("\xCA\xB1\xBC\xE4,\xCE\xB3\xB6\xC8,"));  // 时间,纬度 in GBK, no mark
}

TEST_F(MeasurementLogTest, FixTimeIsShiftedByEightHoursAsWallClockTime) {
    const struct {
        QDateTime fix;
        QString written;
    } cases[] = {
        {QDateTime(QDate(2024, 5, 1), QTime(20, 0, 0)), "2024/5/2 4:00:00"},
        {QDateTime(QDate(2024, 5, 1), QTime(16, 0, 0)), "2024/5/2"},
        {QDateTime(QDate(2024, 5, 1), QTime(16, 0, 1)), "2024/5/2 0:00:01"},
        {QDateTime(QDate(2024, 2, 29), QTime(20, 30, 15)), "2024/3/1 4:30:15"},
        {QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59)), "2024/1/1 7:59:59"},
        {QDateTime(QDate(2024, 5, 1), QTime(0, 0, 0)), "2024/5/1 8:00:00"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(writeFix(c.fix).ok);
    }
    const QStringList lines = positionLines();
    ASSERT_EQ(lines.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(lines[i + 1].section(u',', 0, 0), cases[i].written);
    }
}

TEST_F(MeasurementLogTest, WaterIsEmptyBeforeTheFirstEchoReadingAndItsTextAfter) {
    ASSERT_TRUE(writeFix(fixTime).ok);
    ASSERT_TRUE(writeFix(fixTime.addSecs(1), "1.23 m").ok);
    const QStringList lines = positionLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[1].endsWith(",12.50,1,是,,0.50,0.47")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(",12.50,1,是,1.23 m,0.50,0.47")) << lines[2].toStdString();
}

TEST_F(MeasurementLogTest, InvalidFixAndDistanceAsGiven) {
    ASSERT_TRUE(log.log_to_file(fixTime, "1.000000", "2.000000", "W", "S", 286.0148, 86400, false, "", "", "").ok);
    EXPECT_EQ(positionLines().value(1), "2024/5/1 18:00:00,2.000000,S,1.000000,W,286.01,86400,否,,,");
}

TEST_F(MeasurementLogTest, EchoRowIsTheUnshiftedTimeAndThreeRanges) {
    ASSERT_TRUE(log.log_to_file2(QDateTime(QDate(2024, 5, 1), QTime(12, 35, 20)), 3.0, 1.23, 200.0).ok);
    ASSERT_TRUE(log.log_to_file2(QDateTime(QDate(2024, 5, 2), QTime(0, 0)), 0.004, 0.5, 12.345678).ok);
    EXPECT_EQ(readBytes(log.echoLogPath()),
              kEchoHeaderGbk + "2024/5/1 12:35:20,3.00,1.23,200.00\r\n2024/5/2,0.00,0.50,12.35\r\n");
}

TEST_F(MeasurementLogTest, SecondRecordingWithTheSameStampWritesNoSecondHeader) {
    ASSERT_TRUE(writeFix(fixTime).ok);
    ASSERT_TRUE(log.log_to_file2(fixTime, 1, 2, 3).ok);

    MeasurementLog secondRecording(test.services);
    secondRecording.setStrLogFileName(log.strLogFileName());
    ASSERT_TRUE(secondRecording.log_to_file(fixTime.addSecs(5), "117.1", "36.1", "E", "N", 1, 5, true, "", "", "").ok);
    ASSERT_TRUE(secondRecording.log_to_file2(fixTime, 4, 5, 6).ok);

    const QStringList position = positionLines();
    EXPECT_EQ(position.count(kPositionLogHeader), 1);
    EXPECT_EQ(position.size(), 3);
    EXPECT_EQ(loadTextLines(log.echoLogPath()).lines,
              QStringList({kEchoLogHeader, "2024/5/1 10:00:00,1.00,2.00,3.00", "2024/5/1 10:00:00,4.00,5.00,6.00"}));
}

TEST_F(MeasurementLogTest, NewStampStartsANewPairOfFiles) {
    ASSERT_TRUE(writeFix(fixTime).ok);
    const QString firstFile = log.positionLogPath();
    log.setStrLogFileName(logFileStamp(QDateTime(QDate(2024, 5, 1), QTime(12, 40, 0, 7))));
    ASSERT_TRUE(writeFix(fixTime).ok);
    EXPECT_EQ(log.positionLogPath(), test.services.appDir + "/GPS_Data_LOG/20240501_12400007.csv");
    EXPECT_EQ(loadTextLines(firstFile).lines.size(), 2);
    EXPECT_EQ(positionLines().size(), 2);
}

TEST_F(MeasurementLogTest, FileSavedMeanwhileWithAMarkKeepsMarkAndEncoding) {
    for (const TextEncoding encoding : {TextEncoding::Utf8, TextEncoding::Utf16LittleEndian}) {
        SCOPED_TRACE(encodingName(encoding));
        log.setStrLogFileName(QString::fromLatin1(encodingName(encoding)).remove(' '));
        ASSERT_TRUE(writeFix(fixTime).ok);
        const QStringList before = positionLines();
        ASSERT_EQ(before.size(), 2);
        // Another program opens the log and saves it in its own encoding.
        ASSERT_TRUE(writeBytes(log.positionLogPath(), fileBytes(before.join("\r\n") + "\r\n", encoding)));

        ASSERT_TRUE(writeFix(fixTime.addSecs(1), "1.23 m").ok);
        const QString after = before.join("\r\n") + "\r\n" +
                              positionRow(test.services, fixTime.addSecs(1), "117.396230", "36.665327", "E", "N", 12.5,
                                          1, true, "1.23 m", "0.50", "0.47") +
                              "\r\n";
        EXPECT_EQ(readBytes(log.positionLogPath()), fileBytes(after, encoding));
    }
}

TEST_F(MeasurementLogTest, FileNotEndingWithALineBreakGetsCrLfBeforeTheRow) {
    ASSERT_TRUE(writeFix(fixTime).ok);
    QByteArray cut = readBytes(log.positionLogPath());
    cut.chop(2);
    ASSERT_TRUE(writeBytes(log.positionLogPath(), cut));
    ASSERT_TRUE(writeFix(fixTime.addSecs(1)).ok);
    const QByteArray onDisk = readBytes(log.positionLogPath());
    EXPECT_TRUE(onDisk.startsWith(cut + "\r\n"));
    EXPECT_TRUE(onDisk.endsWith("\r\n"));
    EXPECT_EQ(positionLines().size(), 3);
}

TEST_F(MeasurementLogTest, FailedRowGivesTheReasonAndTheNextRowTriesTheSameFileAgain) {
    const QString folder = test.services.appDir + "/GPS_Data_LOG";
    const struct {
        const char* what;
        int error;
        std::function<bool()> block;
        std::function<bool()> unblock;
    } cases[] = {
        {"a file where the folder should be", ENOTDIR, [&] { return writeBytes(folder, "x"); },
         [&] { return QFile::remove(folder); }},
        {"a folder where the file should be", EISDIR, [&] { return QDir().mkpath(log.positionLogPath()); },
         [&] { return QDir().rmdir(log.positionLogPath()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.block());
        const FileOutcome failed = writeFix(fixTime);
        EXPECT_FALSE(failed.ok);
        EXPECT_EQ(failed.error, systemReason(c.error));
        ASSERT_TRUE(c.unblock());

        ASSERT_TRUE(writeFix(fixTime.addSecs(1), "", 7).ok);
        const QStringList lines = positionLines();
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines[0], kPositionLogHeader);
        EXPECT_TRUE(lines[1].contains(",12.50,7,")) << lines[1].toStdString();
        ASSERT_TRUE(QDir(folder).removeRecursively());
    }
}

// Limits the size this process may give a file, so a write as root fails too.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
};

TEST_F(MeasurementLogTest, WriteFailingPartWayLeavesEarlierRowsIntactAndNoPartialRow) {
    ASSERT_TRUE(writeFix(fixTime).ok);
    ASSERT_TRUE(writeFix(fixTime.addSecs(1)).ok);
    const QByteArray before = readBytes(log.positionLogPath());

    FileOutcome failed;
    {
        FileSizeLimit limit(static_cast<rlim_t>(before.size()) + 10);
        failed = writeFix(fixTime.addSecs(2), "1.23 m", 2);
    }
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error, systemReason(EFBIG));
    EXPECT_EQ(readBytes(log.positionLogPath()), before);

    ASSERT_TRUE(writeFix(fixTime.addSecs(3), "", 3).ok);
    const QStringList lines = positionLines();
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[3].contains(",12.50,3,")) << lines[3].toStdString();
}

TEST(MeasurementLogCrash, KilledWriterLeavesEveryReportedRowOnDiskAndReadable) {
    QTemporaryDir folder;
    QProcess writer;
    dieWithThisProcess(writer);  // it writes until killed, so never outlive the test
    writer.start(QStringLiteral(NORVIK_LOG_WRITER), {folder.path()});
    ASSERT_TRUE(writer.waitForStarted(5000));
    int reported = 0;
    QByteArray output;
    while (reported < 300 && writer.waitForReadyRead(5000)) {
        output += writer.readAllStandardOutput();
        reported = static_cast<int>(output.count('\n'));
    }
    writer.kill();
    writer.waitForFinished(5000);
    ASSERT_GE(reported, 300);

    const QByteArray onDisk = readBytes(folder.path() + "/GPS_Data_LOG/20240501_12352000.csv");
    QStringList lines = splitLines(codepage::fromAnsi(onDisk));
    // A row cut by the kill itself would be the last one and carry no CR LF.
    if (!onDisk.endsWith("\r\n") && !lines.isEmpty()) lines.removeLast();
    ASSERT_GE(lines.size(), reported + 1);
    EXPECT_EQ(lines[0], kPositionLogHeader);
    static const QRegularExpression row(
        QStringLiteral("^2024/5/1 18:00:00,36.665327,N,117.396230,E,1.50,(\\d+),是,,,$"));
    for (int i = 1; i < lines.size(); ++i) {
        const auto match = row.match(lines[i]);
        ASSERT_TRUE(match.hasMatch()) << lines[i].toStdString();
        EXPECT_EQ(match.captured(1).toInt(), i - 1);
    }
}

TEST_F(MeasurementLogTest, LineBreaksAndCommasInsideFieldsBecomeSpaces) {
    ASSERT_TRUE(log.log_to_file(fixTime, "117.396230", "36.665327", "E\r\n2024/5/1,1.0", "N\r", 1.0, 1, true,
                                "1,23 m\n", "0.50", "0.47")
                    .ok);
    const QStringList lines = positionLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1], "2024/5/1 18:00:00,36.665327,N ,117.396230,E  2024/5/1 1.0,1.00,1,是,1 23 m ,0.50,0.47");
    EXPECT_EQ(lines[0], kPositionLogHeader);
}

TEST_F(MeasurementLogTest, ATargetTheReadingDidNotHoldIsAnEmptyField) {
    ASSERT_TRUE(log.log_to_file2(fixTime, 3.0, 1.23, std::nullopt).ok);
    ASSERT_TRUE(log.log_to_file2(fixTime, 3.0, std::nullopt, std::nullopt).ok);
    EXPECT_EQ(loadTextLines(log.echoLogPath()).lines,
              (QStringList{kEchoLogHeader, "2024/5/1 10:00:00,3.00,1.23,", "2024/5/1 10:00:00,3.00,,"}));
}

}  // namespace
