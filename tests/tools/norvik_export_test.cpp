// norvik-export as a user runs it, its outputs read back by programs that
// did not write them: gpsbabel for GPX and KML, Python's json and jsonschema
// for GeoJSON, Python's XML parser for the depths in the GPX extensions.
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "record/marks.h"
#include "record/measurement_log.h"
#include "record/position_log_reader.h"
#include "record/text_file.h"
#include "record/track_export.h"
#include "record_test_files.h"
#include "support/test_support.h"

using namespace norvik;
using namespace norvik::testing;

namespace {

// Runs the built program as a separate process. NORVIK_EXPORT is the path the build supplies, so
// most tests see just arguments, exit status and the two output streams. The three-argument
// exportLog called at the end of the file is the library's and runs in this process.
ProcessRun exportLog(const QStringList& arguments) { return runProgram(QStringLiteral(NORVIK_EXPORT), arguments); }

// Debian's own programs first: scripts/install.sh puts the readers' modules
// (python3-jsonschema) into the system's Python, not into one found earlier
// on the PATH.
QString tool(const char* name) {
    // With a path list given, findExecutable searches that list alone and not the PATH. It returns
    // an empty string when nothing is found there, which sends the next line to the PATH. A tool
    // found in neither place comes back empty, and SetUp fails on that.
    const QString system = QStandardPaths::findExecutable(QString::fromLatin1(name), {QStringLiteral("/usr/bin")});
    return system.isEmpty() ? QStandardPaths::findExecutable(QString::fromLatin1(name)) : system;
}

// A fix the way the window hands it to the log, and where it should come out.
struct Fix {
    // The time is turned into a QDateTime without a time zone and given to the log, while the
    // expected UTC text is made from this same value. The log and the tests must therefore read it
    // as the same moment.
    QTime time;  // fix time of day on 2024-05-01, which is its UTC time
    const char* latitude;
    const char* latitudeHemisphere;
    const char* longitude;
    const char* longitudeHemisphere;
    // An empty text stands for a fix without a depth. Otherwise the text carries its unit, and
    // exportedDepth is the same figure without it: "1.20 m" becomes "1.20".
    const char* depth;  // as the strongest target shows it
    // Signed degrees, with S and W negative: "0.002000" with "S" is -0.002. Since the fixes lie on
    // both sides of zero on both axes, a lost sign shows up as a difference.
    double signedLatitude;
    double signedLongitude;
    const char* exportedDepth;
};

// Across the equator and the prime meridian, and over the moment whose
// logged time is exactly midnight (16:00 UTC is 00:00 at +480 minutes).
const Fix kFixes[] = {
    {QTime(15, 59, 58), "0.002000", "S", "0.002000", "W", "", -0.002, -0.002, ""},
    {QTime(15, 59, 59), "0.001000", "S", "0.001000", "W", "1.20 m", -0.001, -0.001, "1.20"},
    {QTime(16, 0, 0), "0.000000", "N", "0.000000", "E", "1.35 m", 0, 0, "1.35"},
    {QTime(16, 0, 1), "0.001500", "N", "0.001000", "E", "2.00 m", 0.0015, 0.001, "2.00"},
    {QTime(16, 0, 2), "0.002000", "N", "0.002500", "E", "2.10 m", 0.002, 0.0025, "2.10"},
};

// Googletest makes a new fixture for each test, so every test starts with its own log and marks
// file and may append to them or overwrite them. The log is written by MeasurementLog itself,
// which ties these tests to the format the recorder produces.
class NorvikExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A missing reader fails the test here and does not skip it. An assertion that fails in
        // SetUp also keeps the test body from running.
        ASSERT_FALSE(tool("gpsbabel").isEmpty()) << "gpsbabel is missing; scripts/install.sh installs it";
        ASSERT_FALSE(tool("python3").isEmpty()) << "python3 is missing; scripts/install.sh installs it";
        MeasurementLog log(test.services);
        // The name is the local time of the first fix, 15:59:58 UTC plus 480 minutes. It comes
        // back as the track's name in the GeoJSON test.
        log.setStrLogFileName(QStringLiteral("20240501_23595800"));
        for (const Fix& fix : kFixes) {
            // log_to_file takes longitude before latitude, the reverse of the order in Fix. All
            // four position arguments are plain C strings, so a swap would compile and put the
            // fixes in the wrong place.
            ASSERT_TRUE(log.log_to_file(QDateTime(QDate(2024, 5, 1), fix.time), fix.longitude, fix.latitude,
                                        fix.longitudeHemisphere, fix.latitudeHemisphere, 0.2, 1, true, fix.depth,
                                        "0.200", "")
                            .ok);
        }
        logPath = log.positionLogPath();
        // A row with a hemisphere letter no receiver sends, and a last row a
        // crash cut short.
        ASSERT_TRUE(appendLine(logPath, "2024/5/2 0:00:03,0.002100,X,0.002600,E,0.20,1,是,,0.200,").ok);
        // appendBytes is used here because the row must end in the middle of a field. It stops
        // inside the latitude and has no line ending.
        ASSERT_TRUE(appendBytes(logPath, codepage::toAnsi("2024/5/2 0:00:04,0.0022")).ok);
        // The copy is taken after both bad rows are in, so comparing against it later also shows
        // that an export neither repairs nor drops them.
        logBytes = readBytes(logPath);

        // Two marks made during the log and one made before it, which no
        // export of this log carries.
        marksPath = marksFilePath(test.services);
        // This is the time of the fourth fix, and the first mark below has that fix's position
        // too. The second mark matches the fifth fix in the same way.
        const QDateTime utc(QDate(2024, 5, 1), QTime(16, 0, 1), Qt::UTC);
        ASSERT_TRUE(appendMark(marksPath, {utc, 0.0015, 0.001, 1.35, 0.2, "S-01", "水急, 绕行"}).ok);
        // A mark with no depth, no name and no note. The exports have to give it a name of their
        // own, "标记 2", from its place among the marks.
        ASSERT_TRUE(appendMark(marksPath, {utc.addSecs(1), 0.002, 0.0025, {}, {}, "", ""}).ok);
        // An hour earlier is 15:00:01, before the first fix at 15:59:58. Its position of -1, -1 is
        // far from the track, so it would be easy to spot if it came along.
        ASSERT_TRUE(appendMark(marksPath, {utc.addSecs(-3600), -1, -1, {}, {}, "", "earlier"}).ok);
        marksBytes = readBytes(marksPath);
    }

    QString outputPath(const QString& name) const { return test.folder.filePath(name); }

    // Compares rows with kFixes by position, so a lost, added or reordered point fails. The
    // columns are parameters because the readers differ: unicsv puts latitude first, the GeoJSON
    // script longitude. The count is checked first because the loop indexes kFixes by row number.
    void expectFixes(const std::vector<QStringList>& rows, int latitudeColumn, int longitudeColumn) const {
        ASSERT_EQ(rows.size(), std::size(kFixes));
        for (size_t i = 0; i < rows.size(); ++i) {
            // The logged coordinates have six decimals, so a tolerance of 1e-9 forgives
            // floating-point noise but not a change in the last logged digit.
            EXPECT_NEAR(rows[i][latitudeColumn].toDouble(), kFixes[i].signedLatitude, 1e-9) << i;
            EXPECT_NEAR(rows[i][longitudeColumn].toDouble(), kFixes[i].signedLongitude, 1e-9) << i;
        }
    }

    TestServices test;
    QString logPath;
    QByteArray logBytes;
    QString marksPath;
    QByteArray marksBytes;
};

// gpsbabel's unicsv output: a header naming the columns, then one line per point.
std::vector<QStringList> unicsvRows(const QByteArray& text, QStringList& header) {
    QStringList lines = QString::fromUtf8(text).split(u'\n', Qt::SkipEmptyParts);
    std::vector<QStringList> rows;
    if (lines.isEmpty()) return rows;
    header = lines.takeFirst().trimmed().split(u',');
    // Trimming removes a carriage return but no commas, so empty fields at the end of a line still
    // count as columns.
    for (const QString& line : lines) rows.push_back(line.trimmed().split(u','));
    return rows;
}

TEST_F(NorvikExportTest, GpxIsReadByGpsbabelWithUtcTimesAndDepths) {
    const QString gpx = outputPath("track.gpx");
    const ProcessRun exported = exportLog({logPath, "--to", "gpx", "-o", gpx});
    ASSERT_EQ(exported.exitCode, 0) << exported.error.toStdString();
    // With -o the document goes to the file alone, and standard output stays empty. Remarks about
    // skipped rows go to standard error and do not change the exit status.
    EXPECT_TRUE(exported.out.isEmpty());
    ASSERT_FALSE(exported.errorLines().isEmpty());
    EXPECT_EQ(exported.errorLines().first(), "norvik-export: 跳过了 2 行无法读取的数据");
    EXPECT_TRUE(exported.error.contains("第 8 行"));

    // The -t option makes gpsbabel handle tracks, and "-F -" sends its result to standard output.
    // Empty standard error is checked as well, since gpsbabel can warn about a file and still exit
    // with 0.
    const ProcessRun babel = runProgram(tool("gpsbabel"), {"-t", "-i", "gpx", "-f", gpx, "-o", "unicsv", "-F", "-"});
    ASSERT_EQ(babel.exitCode, 0) << babel.error.toStdString();
    EXPECT_TRUE(babel.error.isEmpty()) << babel.error.toStdString();
    QStringList header;
    const std::vector<QStringList> rows = unicsvRows(babel.out, header);
    // The whole header is compared. It has no depth column, which is why the depths are read
    // separately by the Python script below.
    ASSERT_EQ(header, QStringList({"No", "Latitude", "Longitude", "Date", "Time"}));
    expectFixes(rows, 1, 2);
    for (size_t i = 0; i < rows.size(); ++i) {
        // The last three fixes are logged as 2 May local time, from 0:00:00 on. They must come out
        // as 1 May again once the offset of 480 minutes is taken off.
        EXPECT_EQ(rows[i][3], "2024/05/01") << i;
        EXPECT_EQ(rows[i][4], kFixes[i].time.toString("HH:mm:ss")) << i;
    }

    const ProcessRun depths = runProgram(tool("python3"), {QStringLiteral(NORVIK_TEST_SCRIPTS) + "/gpx_depths.py", gpx});
    ASSERT_EQ(depths.exitCode, 0) << depths.error.toStdString();
    // Empty lines are kept here, unlike in the other splits. The first fix has no depth and its
    // line is empty, so skipping it would shift each later depth up by one.
    const QStringList depthLines = QString::fromUtf8(depths.out).split(u'\n');
    // At least as many, not exactly as many, because a line ending after the last depth leaves an
    // empty string at the end of the list.
    ASSERT_GE(depthLines.size(), qsizetype(std::size(kFixes)));
    for (size_t i = 0; i < std::size(kFixes); ++i) EXPECT_EQ(depthLines[i], kFixes[i].exportedDepth) << i;
}

TEST_F(NorvikExportTest, KmlTrackIsReadByGpsbabel) {
    const QString kml = outputPath("track.kml");
    const ProcessRun exported = exportLog({logPath, "--to", "kml", "-o", kml});
    ASSERT_EQ(exported.exitCode, 0) << exported.error.toStdString();

    const ProcessRun babel = runProgram(tool("gpsbabel"), {"-t", "-i", "kml", "-f", kml, "-o", "unicsv", "-F", "-"});
    ASSERT_EQ(babel.exitCode, 0) << babel.error.toStdString();
    EXPECT_TRUE(babel.error.isEmpty()) << babel.error.toStdString();
    QStringList header;
    const std::vector<QStringList> rows = unicsvRows(babel.out, header);
    ASSERT_GE(header.size(), 3);
    // Only the number and the position are compared, so this test holds the KML track to its
    // points and their order and to nothing about times or depths.
    EXPECT_EQ(header.mid(0, 3), QStringList({"No", "Latitude", "Longitude"}));
    expectFixes(rows, 1, 2);
}

TEST_F(NorvikExportTest, GeoJsonPassesTheSchemaWithTimesAndDepths) {
    const QString geoJson = outputPath("track.geojson");
    const ProcessRun exported = exportLog({logPath, "--to", "geojson", "-o", geoJson});
    ASSERT_EQ(exported.exitCode, 0) << exported.error.toStdString();

    const ProcessRun read = runProgram(tool("python3"), {QStringLiteral(NORVIK_TEST_SCRIPTS) + "/read_geojson.py", geoJson});
    ASSERT_EQ(read.exitCode, 0) << read.error.toStdString();
    std::vector<QStringList> rows;
    for (const QString& line : QString::fromUtf8(read.out).split(u'\n', Qt::SkipEmptyParts)) {
        // The script prints marks as well as track points. Only the latter are kept, so that a
        // row's index is also its index in kFixes.
        if (line.startsWith("track,")) rows.push_back(line.split(u','));
    }
    // kind,name,longitude,latitude,time,depth
    expectFixes(rows, 3, 2);
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i][0], "track");
        EXPECT_EQ(rows[i][1], "20240501_23595800");
        EXPECT_EQ(rows[i][4], "2024-05-01T" + kFixes[i].time.toString("HH:mm:ss") + "Z") << i;
        const QString depth = QString::fromLatin1(kFixes[i].exportedDepth);
        if (depth.isEmpty()) {
            EXPECT_EQ(rows[i][5], "") << i;
        } else {
            EXPECT_DOUBLE_EQ(rows[i][5].toDouble(), depth.toDouble()) << i;
        }
    }
}

TEST_F(NorvikExportTest, StandardOutputWithoutAnOutputFileAndTheLogUntouched) {
    for (const char* format : {"gpx", "kml", "geojson"}) {
        const QString file = outputPath(QStringLiteral("track.") + format);
        const ProcessRun toFile = exportLog({logPath, "--to", format, "-o", file});
        // The options come before the log here and after it in the run above, so this also shows
        // that their order does not matter.
        const ProcessRun toStandardOutput = exportLog({"--to", format, logPath});
        ASSERT_EQ(toFile.exitCode, 0) << format;
        ASSERT_EQ(toStandardOutput.exitCode, 0) << format;
        EXPECT_FALSE(toStandardOutput.out.isEmpty());
        EXPECT_EQ(toStandardOutput.out, readBytes(file)) << format;
        EXPECT_EQ(toStandardOutput.error, toFile.error) << format;
    }
    EXPECT_EQ(readBytes(logPath), logBytes);
    EXPECT_EQ(readBytes(marksPath), marksBytes);
    // The listing is exact, so a temporary or lock file left beside the log would fail. The names
    // are sorted, which puts the log, beginning with a digit, before Marks.csv.
    EXPECT_EQ(QDir(QFileInfo(logPath).path()).entryList(QDir::Files, QDir::Name),
              QStringList({QFileInfo(logPath).fileName(), "Marks.csv"}));
}

TEST_F(NorvikExportTest, MarksMadeDuringTheLogComeAlongAsWaypointsPlacemarksAndPoints) {
    const QString gpx = outputPath("track.gpx");
    const QString kml = outputPath("track.kml");
    const QString geoJson = outputPath("track.geojson");
    for (const QString& output : {gpx, kml, geoJson}) {
        // The file's suffix doubles as the format name for --to, and further down as gpsbabel's
        // input format. Renaming one of these outputs would change what is asked for.
        const ProcessRun exported = exportLog({logPath, "--to", QFileInfo(output).suffix(), "-o", output});
        ASSERT_EQ(exported.exitCode, 0) << exported.error.toStdString();
    }

    for (const QString& file : {gpx, kml}) {
        // This time -w selects waypoints, so the track's points stay out of the count of two rows.
        // A third row would mean the earlier mark had come along.
        const ProcessRun babel =
            runProgram(tool("gpsbabel"), {"-w", "-i", QFileInfo(file).suffix(), "-f", file, "-o", "unicsv", "-F", "-"});
        ASSERT_EQ(babel.exitCode, 0) << babel.error.toStdString();
        EXPECT_TRUE(babel.error.isEmpty()) << babel.error.toStdString();
        QStringList header;
        // The description holds a comma inside quotes; the columns before it are plain.
        const std::vector<QStringList> rows = unicsvRows(babel.out, header);
        ASSERT_EQ(rows.size(), 2u) << babel.out.toStdString();
        EXPECT_EQ(header.mid(0, 4), QStringList({"No", "Latitude", "Longitude", "Name"}));
        EXPECT_EQ(rows[0].mid(1, 3), QStringList({"0.001500", "0.001000", "\"S-01\""}));
        EXPECT_EQ(rows[1].mid(1, 3), QStringList({"0.002000", "0.002500", "\"标记 2\""}));
        // Date and time are taken from the end of the row, because the comma in the first mark's
        // note shifts each column after it.
        EXPECT_EQ(rows[0].mid(rows[0].size() - 2), QStringList({"2024/05/01", "16:00:01"}));
        if (file == gpx) {
            // Garmin's waypoint depth, as gpsbabel reads it.
            const qsizetype depth = header.indexOf("Depth");
            ASSERT_GE(depth, 0);
            // The shift is the row's length minus the header's. The note "水急, 绕行" splits into two
            // fields, so the row is one longer and the depth sits one place to the right of its
            // heading.
            EXPECT_EQ(rows[0][depth + rows[0].size() - header.size()].toDouble(), 1.35);
        }
    }

    const ProcessRun read = runProgram(tool("python3"), {QStringLiteral(NORVIK_TEST_SCRIPTS) + "/read_geojson.py", geoJson});
    ASSERT_EQ(read.exitCode, 0) << read.error.toStdString();
    const QStringList lines = QString::fromUtf8(read.out).split(u'\n', Qt::SkipEmptyParts);
    QStringList markLines;
    for (const QString& line : lines) {
        if (line.startsWith("mark,")) markLines << line;
    }
    // The script puts longitude before latitude, so 0.001 comes first for a mark made at latitude
    // 0.0015. The second line ends with a comma because that mark has no depth.
    EXPECT_EQ(markLines, QStringList({"mark,S-01,0.001,0.0015,2024-05-01T16:00:01Z,1.35",
                                      "mark,标记 2,0.0025,0.002,2024-05-01T16:00:02Z,"}));
}

TEST_F(NorvikExportTest, AFileItCannotReadEndsWithOneClearLine) {
    const QString echoLog = outputPath("echo_SF0050.csv");
    ASSERT_TRUE(writeBytes(echoLog, codepage::toAnsi(kEchoLogHeader + "\r\n2024/5/1 12:00:00,1.00,2.00,3.00\r\n")));
    // One log does not exist, and the other is a readable file whose first line is the header of a
    // different kind of log. Each expected line is the whole of standard error.
    const struct {
        QString log;
        QString line;
    } cases[] = {
        {outputPath("missing.csv"),
         "norvik-export: 无法读取 " + outputPath("missing.csv") + "：" + systemReason(ENOENT)},
        {echoLog, "norvik-export: 无法读取 " + echoLog + "：第 1 行不是位置记录的表头，不是位置记录文件（表头应为：" + kPositionLogHeader + "）"},
    };
    for (const auto& c : cases) {
        const QString output = outputPath("out.gpx");
        const ProcessRun exported = exportLog({c.log, "--to", "gpx", "-o", output});
        EXPECT_EQ(exported.exitCode, 1);
        EXPECT_EQ(exported.errorLines(), QStringList{c.line});
        EXPECT_TRUE(exported.out.isEmpty());
        // A failed read must not leave an empty or partial output behind. Both cases use the same
        // output name, so a file left by the first would also fail the second.
        EXPECT_FALSE(QFile::exists(output));
    }
}

TEST_F(NorvikExportTest, AMarksFileItCannotReadIsReportedAndLeftOut) {
    // This replaces the marks from SetUp. Unlike an unreadable log, an unreadable marks file does
    // not stop the export: the exit status stays 0 and the track is still written.
    ASSERT_TRUE(writeBytes(marksPath, "not a marks file\r\n"));
    const QString gpx = outputPath("track.gpx");
    const ProcessRun exported = exportLog({logPath, "--to", "gpx", "-o", gpx});
    ASSERT_EQ(exported.exitCode, 0) << exported.error.toStdString();
    // The last line is taken because the remarks about the log's two bad rows are printed as well.
    EXPECT_EQ(exported.errorLines().last(), "norvik-export: 无法读取标记文件 " + marksPath +
                                                "：第 1 行不是标记文件的表头，不是标记文件，导出不含标记");
    EXPECT_FALSE(readBytes(gpx).contains("<wpt"));
    EXPECT_TRUE(readBytes(gpx).contains("<trkpt"));
}

TEST_F(NorvikExportTest, AnOutputItCannotWriteEndsWithOneClearLine) {
    const QString output = outputPath("no-such-folder/track.gpx");
    const ProcessRun exported = exportLog({logPath, "--to", "gpx", "-o", output});
    EXPECT_EQ(exported.exitCode, 1);
    ASSERT_FALSE(exported.errorLines().isEmpty());
    // Only the start of the line is fixed. What follows the colon is the reason for the failure
    // and is left open.
    EXPECT_TRUE(exported.errorLines().last().startsWith("norvik-export: 无法写入 " + output + "："));
}

TEST_F(NorvikExportTest, HelpAndVersion) {
    const ProcessRun help = exportLog({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.error.isEmpty());
    const QString text = QString::fromUtf8(help.out);
    EXPECT_TRUE(text.startsWith(QStringLiteral("用法：norvik-export 位置记录.csv --to gpx|kml|geojson [-o 输出文件]")));
    for (const char* option : {"--to", "-o ", "--help", "--version", "退出状态"}) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(option))) << option;
    }
    EXPECT_EQ(exportLog({"-h"}).out, help.out);
    const ProcessRun version = exportLog({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // Only the major version is fixed, so a new minor version does not break the test.
    EXPECT_TRUE(version.out.startsWith("norvik-export 1."));
    // The options of before still read as before.
    const ProcessRun equals = exportLog({logPath, "--to=gpx"});
    EXPECT_EQ(equals.exitCode, 0) << equals.error.toStdString();
    EXPECT_TRUE(equals.out.contains("<gpx"));
}

// A row's own text reaches the terminal with its control characters escaped:
// a log cannot clear the user's screen or retitle the terminal.
TEST_F(NorvikExportTest, TextsFromTheLogCannotSendEscapeSequences) {
    ASSERT_TRUE(appendLine(logPath, "2024/5/2 0:00:05,\x1b[2J\x1b]0;pwned\x07,N,0.002600,E,0.20,1,是,,0.200,").ok);
    const ProcessRun exported = exportLog({logPath, "--to", "gpx", "-o", outputPath("escaped.gpx")});
    EXPECT_EQ(exported.exitCode, 0) << exported.error.toStdString();
    EXPECT_FALSE(exported.error.contains('\x1b'));
    EXPECT_FALSE(exported.error.contains('\x07'));
    // The row's text is still shown, with each control byte as a backslash, x and two uppercase
    // hex digits: byte 0x1b becomes \x1B. The printable characters between them stay as they are.
    EXPECT_TRUE(QString::fromLocal8Bit(exported.error).contains(QStringLiteral("\\x1B[2J\\x1B]0;pwned\\x07")))
        << exported.error.toStdString();
}

TEST_F(NorvikExportTest, WrongArgumentsAreRefusedWithoutTouchingAnything) {
    // In order: no arguments, no format, --to without a value, an unknown format, an unknown
    // option, the log as its own output, -o without a value, and two logs.
    const QStringList cases[] = {
        {},
        {logPath},
        {logPath, "--to"},
        {logPath, "--to", "shp"},
        {logPath, "--to", "gpx", "--frobnicate"},
        {logPath, "--to", "gpx", "-o", logPath},
        {logPath, "--to", "gpx", "-o"},
        {logPath, logPath, "--to", "gpx"},
    };
    for (const QStringList& arguments : cases) {
        const ProcessRun exported = exportLog(arguments);
        // Status 2 is for a wrong command line, while a file that cannot be read or written gives
        // 1. Scripts can tell the two apart, so they must not be merged.
        EXPECT_EQ(exported.exitCode, 2) << arguments.join(' ').toStdString();
        ASSERT_EQ(exported.errorLines().size(), 1) << arguments.join(' ').toStdString();
        EXPECT_TRUE(exported.errorLines().first().contains("用法：norvik-export"));
        EXPECT_TRUE(exported.out.isEmpty());
    }
    // This matters most for the case that names the log as its own output, where opening the file
    // for writing would already have emptied it.
    EXPECT_EQ(readBytes(logPath), logBytes);
}

}  // namespace

// The log streamed through the program and the same log read whole into a
// track and written from memory, as the window exports a track, give the same
// bytes in every format: over the antimeridian and back, across a gap of an
// hour, with a row marked invalid, a row that cannot be read and marks.
TEST(NorvikExportStreaming, TheStreamedExportIsTheInMemoryOne) {
    TestServices test;
    MeasurementLog log(test.services);
    log.setStrLogFileName(QStringLiteral("20240501_08000000"));
    struct Row {
        int second;
        const char* latitude;
        const char* longitude;
        const char* eastWest;
        bool valid;
        const char* depth;
    };
    // The seconds count from the start, so 3 to 3600 is the gap. The step from second 1 to 2 goes
    // from 179.9 E to 179.9 W, 3600 to 3601 goes back, and second 3602 lies exactly on 180.
    const Row rows[] = {{0, "16.900000", "179.800000", "E", true, "3.20 m"},
                        {1, "16.950000", "179.900000", "E", true, ""},
                        {2, "17.050000", "179.900000", "W", true, "3.10 m"},
                        {3, "17.060000", "179.850000", "W", false, "3.00 m"},
                        {3600, "17.100000", "179.800000", "W", true, "2.90 m"},
                        {3601, "17.150000", "179.950000", "E", true, "0.00 m"},
                        {3602, "17.150000", "180.000000", "E", true, "2.80 m"},
                        {3603, "17.160000", "179.990000", "W", true, "2.70 m"}};
    const QDateTime start(QDate(2024, 5, 1), QTime(8, 0, 0));
    for (const Row& row : rows) {
        ASSERT_TRUE(log.log_to_file(start.addSecs(row.second), row.longitude, row.latitude, row.eastWest, "S", 0.2, 1,
                                    row.valid, row.depth, "0.200", "")
                        .ok);
        // The unreadable row goes in after the fourth fix, so that good rows follow it and both
        // ways of reading have to carry on past it.
        if (row.second == 3) {
            ASSERT_TRUE(appendLine(log.positionLogPath(), "2024/5/1 16:00:04,garbage,S,1,W,0,1,是,,,").ok);
        }
    }
    const QDateTime utc(QDate(2024, 5, 1), QTime(8, 0, 1), Qt::UTC);
    // The name and the note hold characters that XML reserves, so the comparison covers their
    // escaping too. The mark has the time and place of the fix at second 1.
    ASSERT_TRUE(appendMark(marksFilePath(test.services), {utc, -16.95, 179.9, 3.2, 0.2, "F<1>", "a & b"}).ok);
    // 3601 seconds after 08:00:01 is second 3602 of the log, the fix on the 180 degree line. The
    // next mark is at 07:59:01, before the log starts, and must be left out.
    ASSERT_TRUE(appendMark(marksFilePath(test.services), {utc.addSecs(3601), -17.15, 180, {}, {}, "", ""}).ok);
    ASSERT_TRUE(appendMark(marksFilePath(test.services), {utc.addSecs(-60), -16, 179, {}, {}, "", "before"}).ok);

    const QString logPath = log.positionLogPath();
    // The settings are loaded from the program's own folder and handed to both in-process exports.
    // The bytes can only match if those read the log with the same settings as the program does.
    const Settings settings =
        Settings::load(QFileInfo(QStringLiteral(NORVIK_EXPORT)).absolutePath() + QStringLiteral("/norvik.ini"));
    PositionLogContents whole = readPositionLog(logPath, settings);
    ASSERT_TRUE(whole.outcome.ok) << whole.outcome.error.toStdString();
    // Only the garbage row counts as skipped. The row marked invalid was read without trouble and
    // is not among them.
    ASSERT_EQ(whole.skipped.size(), 1u);
    ExportedTrack track;
    track.name = QFileInfo(logPath).completeBaseName();
    track.track = std::move(whole.track);
    // The marks are chosen against track.track, because whole.track was moved from on the line
    // above and must not be used any more.
    track.marks = marksAlong(track.track, readMarks(marksFilePath(test.services)).marks);
    ASSERT_EQ(track.marks.size(), 2u);

    for (const ExportFormat format : {ExportFormat::Gpx, ExportFormat::Kml, ExportFormat::GeoJson}) {
        const QString name = exportFormatName(format);
        const QByteArray inMemory = exportTrack(track, format);
        const QString file = test.folder.filePath(QStringLiteral("streamed.") + name);
        const ProcessRun toFile = exportLog({logPath, "--to", name, "-o", file});
        const ProcessRun toStandardOutput = exportLog({logPath, "--to", name});
        ASSERT_EQ(toFile.exitCode, 0) << toFile.error.toStdString();
        ASSERT_EQ(toStandardOutput.exitCode, 0) << toStandardOutput.error.toStdString();
        EXPECT_EQ(readBytes(file), inMemory) << name.toStdString();
        EXPECT_EQ(toStandardOutput.out, inMemory) << name.toStdString();
        // The library's own exportLog is the third route to the document, so a difference in this
        // line alone points at that function and not at the program around it.
        EXPECT_EQ(exportLog(logPath, format, settings).document, inMemory) << name.toStdString();
        // The crossings are cut, both ways.
        const QString text = QString::fromUtf8(inMemory);
        // GPX and KML are counted by the tag that opens each piece, GeoJSON by the brackets
        // between one line and the next. Three pieces therefore give 3 in the first two and 2 in
        // GeoJSON.
        const QString cut = format == ExportFormat::Gpx   ? QStringLiteral("<trkseg>")
                            : format == ExportFormat::Kml ? QStringLiteral("<LineString>")
                                                          : QStringLiteral("],[[");
        EXPECT_EQ(text.count(cut), format == ExportFormat::GeoJson ? 2 : 3) << name.toStdString();
    }
}
