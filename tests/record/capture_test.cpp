#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>

#include "record/capture.h"
#include "record_test_files.h"
#include "support/test_support.h"

using namespace norvik;
using namespace norvik::testing;

namespace {

TEST(CaptureLine, PresentMomentThenLongitudeLatitudeAndStrongestTarget) {
    TestServices test;
    const struct {
        QDateTime now;
        QString strongest;
        QString line;
    } cases[] = {
        {QDateTime(QDate(2024, 5, 1), QTime(12, 35, 20)), "1.23 m",
         "2024/5/1 12:35:20 : E, 117.396230, N, 36.665327, 1.23 m"},
        {QDateTime(QDate(2024, 5, 2), QTime(0, 0)), "", "2024/5/2 : E, 117.396230, N, 36.665327, "},
        {QDateTime(QDate(2024, 12, 31), QTime(9, 5, 7, 500)), "%1 m",
         "2024/12/31 9:05:07 : E, 117.396230, N, 36.665327, %1 m"},
    };
    for (const auto& c : cases) {
        test.clock.moment = c.now;
        EXPECT_EQ(captureLine(test.services, "E", "117.396230", "N", "36.665327", c.strongest), c.line);
    }
}

TEST(CaptureFile, EveryCaptureAddsOneGbkLine) {
    TestServices test;
    const QString path = test.services.appDir + "/CaptureGPS.txt";
    EXPECT_EQ(captureFilePath(test.services), path);

    ASSERT_TRUE(appendCapture(test.services, QString()).ok);  // before any report
    EXPECT_EQ(readBytes(path), QByteArray("\r\n"));

    const QString echoHex = QStringLiteral("A5 5A 06 00 7B 00 C8 4E 20 FF");
    ASSERT_TRUE(appendCapture(test.services, echoHex).ok);
    ASSERT_TRUE(appendCapture(test.services, echoHex).ok);
    const QString fix = captureLine(test.services, "E", "117.396230", "N", "36.665327", "1.23 m");
    ASSERT_TRUE(appendCapture(test.services, fix + " 北").ok);

    EXPECT_EQ(readBytes(path),
              "\r\n" + echoHex.toLatin1() + "\r\n" + echoHex.toLatin1() + "\r\n" + fix.toLatin1() + " \xB1\xB1\r\n");
}

TEST(CaptureFile, FailureGivesTheSystemReasonAndWritesNothing) {
    TestServices test;
    ASSERT_TRUE(QDir(test.services.appDir).mkdir("CaptureGPS.txt"));
    const FileOutcome intoFolder = appendCapture(test.services, "line");
    EXPECT_FALSE(intoFolder.ok);
    EXPECT_EQ(intoFolder.error, systemReason(EISDIR));

    Services missingFolder = test.services;
    missingFolder.appDir = test.services.appDir + "/gone";
    const FileOutcome noFolder = appendCapture(missingFolder, "line");
    EXPECT_FALSE(noFolder.ok);
    EXPECT_EQ(noFolder.error, systemReason(ENOENT));
    EXPECT_FALSE(QDir(missingFolder.appDir).exists());
}

TEST(CaptureFile, ALineIsAddedLikeALogRow) {
    TestServices test;
    const QString path = captureFilePath(test.services);
    const struct {
        QByteArray before;
        QString text;
        QByteArray after;
    } cases[] = {
        {"old line", "new", "old line\r\nnew\r\n"},  // no final line break: one first
        {"old\r\n", "a\r\nb\nc", "old\r\na  b c\r\n"},  // a break inside the text is no new line
        {"\xEF\xBB\xBFold\r\n", QStringLiteral("北"), "\xEF\xBB\xBFold\r\n\xE5\x8C\x97\r\n"},  // UTF-8 stays UTF-8
        {QByteArray("\xFF\xFEo\0", 4), "x", QByteArray("\xFF\xFEo\0\r\0\n\0x\0\r\0\n\0", 14)},
    };
    for (const auto& c : cases) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.before);
        file.close();
        ASSERT_TRUE(appendCapture(test.services, c.text).ok);
        EXPECT_EQ(readBytes(path), c.after) << c.before.toHex().toStdString();
    }
}

}  // namespace
