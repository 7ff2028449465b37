#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "record/marks.h"
#include "record_test_files.h"
#include "support/test_support.h"

using namespace norvik;
using namespace norvik::testing;

namespace {

const QDateTime kFixTime(QDate(2024, 5, 1), QTime(20, 0, 3));
const QDateTime kUtcFixTime(QDate(2024, 5, 1), QTime(20, 0, 3), Qt::UTC);

Mark mark(double latitude, double longitude, std::optional<double> depth, std::optional<double> speed,
          const QString& station, const QString& note) {
    return {kUtcFixTime, latitude, longitude, depth, speed, station, note};
}

TEST(Marks, AMarkOfTheLatestFixAsTheWindowShowsIt) {
    const struct {
        const char* jd;
        const char* wd;
        const char* jd_dir;
        const char* wd_dir;
        const char* strongest;
        const char* speed;
        std::optional<Mark> expected;
    } cases[] = {
        {"117.396230", "36.665327", "E", "N", "1.23 m", "0.500", mark(36.665327, 117.396230, 1.23, 0.5, "S-01", "桥下")},
        {"43.172897", "22.906847", "W", "S", "", "", mark(-22.906847, -43.172897, {}, {}, "S-01", "桥下")},
        {"", "", "", "", "1.23 m", "0.500", std::nullopt},                     // no fix yet
        {"117.396230", "36.665327", "X", "N", "1.23 m", "0.500", std::nullopt},  // no hemisphere to sign it by
    };
    for (const auto& c : cases) {
        EXPECT_EQ(markOfFix(deviceFix(kFixTime, c.wd, c.wd_dir, c.jd, c.jd_dir), c.strongest, c.speed, " S-01 ", " 桥下\t"),
                  c.expected)
            << c.jd << ' ' << c.jd_dir;
    }
    EXPECT_EQ(markOfFix(deviceFix(QDateTime(), "36.665327", "N", "117.396230", "E"), "", "", "", ""), std::nullopt);
}

TEST(Marks, ListedWithTheTimeAsTheLogsShowIt) {
    TestServices test;
    EXPECT_EQ(markLine(mark(36.665327, 117.39623, 1.23, 0.5, "S-01", "桥下"), 1, test.services),
              "1. S-01 2024/5/2 4:00:03 36.665327N,117.396230E 水深 1.23 m 速度 0.500 m/s 桥下");
    EXPECT_EQ(markLine(mark(-0.5, -43.172897, {}, {}, "", ""), 12, test.services),
              "12. 2024/5/2 4:00:03 0.500000S,43.172897W");
}

TEST(Marks, FileIsUtf8WithItsHeaderAndOneRowPerMark) {
    TestServices test;
    const QString path = marksFilePath(test.services);
    EXPECT_EQ(path, test.services.appDir + "/GPS_Data_LOG/Marks.csv");
    ASSERT_TRUE(appendMark(path, mark(36.665327, 117.39623, 1.23, 0.5, "S-01", "桥下")).ok);
    ASSERT_TRUE(appendMark(path, mark(-0.0000001, -43.172897, {}, {}, "", "水急, 绕行 \"左岸\"")).ok);
    EXPECT_EQ(readBytes(path), QByteArray("\xEF\xBB\xBF") +
                                   QStringLiteral("时间(UTC),纬度(度),经度(度),水深(米),运动速度(米/秒),测站编号,备注\r\n"
                                                  "2024-05-01 20:00:03,36.665327,117.396230,1.23,0.500,S-01,桥下\r\n"
                                                  "2024-05-01 20:00:03,0.000000,-43.172897,,,,\"水急, 绕行 \"\"左岸\"\"\"\r\n")
                                       .toUtf8());
}

TEST(Marks, ReadBackAsWrittenAndBySpreadsheetStyleCsvReaders) {
    TestServices test;
    const QString path = marksFilePath(test.services);
    const std::vector<Mark> marks = {
        mark(36.665327, 117.39623, 1.23, 0.512, "S-01", "桥下"),
        mark(-22.906847, -43.172897, {}, {}, "", "水急, 绕行 \"左岸\"\n第二行"),
        mark(0.5, -0.25, 200, 0, " 7 ", ""),
    };
    for (const Mark& each : marks) ASSERT_TRUE(appendMark(path, each).ok);

    const MarksContents contents = readMarks(path);
    ASSERT_TRUE(contents.outcome.ok);
    EXPECT_TRUE(contents.skipped.empty());
    EXPECT_EQ(contents.marks, marks);

    const QString python = QStandardPaths::findExecutable("python3");
    ASSERT_FALSE(python.isEmpty()) << "python3 is missing; scripts/install.sh installs it";
    QProcess reader;
    reader.start(python, {"-c",
                          "import csv, sys\n"
                          "rows = list(csv.reader(open(sys.argv[1], encoding='utf-8-sig', newline='')))\n"
                          "print(len(rows)); print(rows[0][3]); print(rows[2][6]); print(repr(rows[3][5]))",
                          path});
    ASSERT_TRUE(reader.waitForFinished(30000));
    ASSERT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(reader.readAllStandardOutput()),
              "4\n水深(米)\n水急, 绕行 \"左岸\"\n第二行\n' 7 '\n");
}

// A typed station or note that a spreadsheet would run as a formula is
// written as text (an apostrophe first) and read back as typed; the numbers
// the program writes, negative ones too, stay numbers.
TEST(Marks, TextThatLooksLikeAFormulaIsWrittenAsTextAndReadBackAsTyped) {
    TestServices test;
    const QString path = marksFilePath(test.services);
    const struct {
        QString typed;
        QString cell;  // as the file holds it
    } cases[] = {
        {"=1+2", "'=1+2"},
        {"@SUM(1+1)*cmd|' /C calc'!A0", "'@SUM(1+1)*cmd|' /C calc'!A0"},
        {"+86 138 0000 0000", "'+86 138 0000 0000"},
        {"-3 m", "'-3 m"},
        {"\tmemo", "'\tmemo"},
        {"\rmemo", "\"'\rmemo\""},
        {"'=typed with its own apostrophe", "''=typed with its own apostrophe"},
        {"'just an apostrophe", "'just an apostrophe"},
        {"'", "'"},
        {"a=b", "a=b"},
        {"水深-3", "水深-3"},
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
    };
    std::vector<Mark> marks;
    for (const auto& item : cases) marks.push_back(mark(-22.906847, -43.172897, -1.5, 0, item.typed, item.typed));
    for (const Mark& each : marks) ASSERT_TRUE(appendMark(path, each).ok);

    const QStringList rows = QString::fromUtf8(readBytes(path)).split(QStringLiteral("\r\n"));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(rows[int(i) + 1], "2024-05-01 20:00:03,-22.906847,-43.172897,-1.50,0.000," + cases[i].cell + u',' +
                                        cases[i].cell)
            << cases[i].typed.toStdString();
    }
    const MarksContents contents = readMarks(path);
    ASSERT_TRUE(contents.outcome.ok);
    EXPECT_TRUE(contents.skipped.empty());
    EXPECT_EQ(contents.marks, marks);

    // A spreadsheet-style reader sees text cells that start no formula.
    QProcess reader;
    reader.start(QStandardPaths::findExecutable("python3"),
                 {"-c",
                  "import csv, sys\n"
                  "rows = list(csv.reader(open(sys.argv[1], encoding='utf-8-sig', newline='')))[1:]\n"
                  "bad = [c for r in rows for c in r[5:] if c[:1] in ('=', '+', '-', '@', '\\t', '\\r')]\n"
                  "print(len(rows), len(bad), rows[0][1])",
                  path});
    ASSERT_TRUE(reader.waitForFinished(30000));
    EXPECT_EQ(QString::fromUtf8(reader.readAllStandardOutput()).trimmed(),
              QStringLiteral("%1 0 -22.906847").arg(std::size(cases)));
}

TEST(Marks, RowsThatCannotBeReadAreSkippedWithTheirLines) {
    QTemporaryDir folder;
    const QString path = folder.filePath("Marks.csv");
    const QString text = kMarksHeader + "\r\n" +
                         "2024-05-01 20:00:03,36.665327,117.396230,1.23,0.500,S-01,\"two\r\nlines\"\r\n" +  // lines 2-3
                         "2024-05-01 20:00:04,36.665327,117.396230,1.23,0.500\r\n" +                      // line 4
                         "\r\n" +                                                                           // line 5
                         "2024-05-01 25:00:04,36.665327,117.396230,,,,\r\n" +                              // line 6
                         "2024-05-01 20:00:05,-91,117.396230,,,,\r\n" +                                    // line 7
                         "2024-05-01 20:00:06,36.665327,117.396230,deep,,,\r\n" +                          // line 8
                         "2024-05-01 20:00:07,36.665327,117.396230,,,,note\r\n" +                          // line 9
                         "2024-05-01 20:00:08,36.665327,117.396230,,,,no";                                 // line 10
    ASSERT_TRUE(writeBytes(path, text.toUtf8()));  // saved again by a tool that drops the mark
    const MarksContents contents = readMarks(path);
    ASSERT_TRUE(contents.outcome.ok);
    ASSERT_EQ(contents.marks.size(), 2u);
    EXPECT_EQ(contents.marks[0].note, "two\r\nlines");
    EXPECT_EQ(contents.marks[1].note, "note");
    std::vector<std::pair<int, QString>> skipped;
    for (const SkippedRow& row : contents.skipped) skipped.emplace_back(row.line, row.reason);
    EXPECT_EQ(skipped, (std::vector<std::pair<int, QString>>{
                           {4, "有 5 个字段，应为 7 个"},
                           {5, "空行"},
                           {6, "时间无法识别：“2024-05-01 25:00:04”"},
                           {7, "纬度无法识别：“-91”"},
                           {8, "水深无法识别：“deep”"},
                           {10, "最后一行没有行尾，写入时可能被中断"},
                       }));
}

TEST(Marks, AMissingFileHoldsNoMarksAndAnotherFileIsRefused) {
    QTemporaryDir folder;
    const MarksContents missing = readMarks(folder.filePath("Marks.csv"));
    EXPECT_TRUE(missing.outcome.ok);
    EXPECT_TRUE(missing.marks.empty());

    const QString other = folder.filePath("other.csv");
    ASSERT_TRUE(writeBytes(other, codepage::toAnsi("时间,最近,最强,最远\r\n")));
    const MarksContents refused = readMarks(other);
    EXPECT_FALSE(refused.outcome.ok);
    EXPECT_EQ(refused.outcome.error, "第 1 行不是标记文件的表头，不是标记文件");
}

TEST(Marks, AppendingKeepsWhatIsThereAndEndsACutRowFirst) {
    QTemporaryDir folder;
    const QString path = folder.filePath("GPS_Data_LOG/Marks.csv");
    ASSERT_TRUE(appendMark(path, mark(1, 2, {}, {}, "", "")).ok);
    const QByteArray before = readBytes(path);
    // A row a crash cut short: the next mark starts on a line of its own.
    ASSERT_TRUE(appendBytes(path, "2024-05-01 20:00").ok);
    ASSERT_TRUE(appendMark(path, mark(3, 4, {}, {}, "", "")).ok);
    const MarksContents contents = readMarks(path);
    ASSERT_EQ(contents.marks.size(), 2u);
    EXPECT_EQ(contents.marks[1].latitude, 3);
    ASSERT_EQ(contents.skipped.size(), 1u);
    EXPECT_EQ(contents.skipped[0].line, 3);
    EXPECT_TRUE(readBytes(path).startsWith(before));
}

}  // namespace
