// Tracks over the antimeridian, as each format expects them: GPX goes on in
// a new segment, KML and GeoJSON cut the line on the meridian itself. Read
// back by programs that did not write them (gpsbabel, Python's json).
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "record/antimeridian.h"
#include "record/text_file.h"
#include "record/track_export.h"
#include "record_test_files.h"
#include "support/test_support.h"

using namespace norvik;
using namespace norvik::testing;

namespace {

QString tool(const char* name) {
    const QString system = QStandardPaths::findExecutable(QString::fromLatin1(name), {QStringLiteral("/usr/bin")});
    return system.isEmpty() ? QStandardPaths::findExecutable(QString::fromLatin1(name)) : system;
}

TEST(Antimeridian, ALineCrossesWhenItsShorterWayPassesPlusOrMinus180) {
    const struct {
        double fromLatitude, fromLongitude, toLatitude, toLongitude;
        bool crosses;
        double latitude, leaving, entering;
    } cases[] = {
        {10, 170, 20, -170, true, 15, 180, -180},        // eastwards, half way
        {-40, -179, -40, 179, true, -40, -180, 180},     // westwards
        {0, 179.5, 3, -179.0, true, 1, 180, -180},       // a third of the way
        {60, 10, 60, -10, false, 0, 0, 0},                // over Greenwich
        {0, 90, 0, -90.1, true, 0, 180, -180},           // 179.9° the short way, over 180
        {0, 90, 0, -90, false, 0, 0, 0},                  // exactly 180° apart: either way, not cut
        {5, 180, 5, -179, false, 0, 0, 0},                // on the meridian: touched, not crossed
        {5, 179, 5, 180, false, 0, 0, 0},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(std::to_string(item.fromLongitude) + " -> " + std::to_string(item.toLongitude));
        const auto crossing =
            antimeridianCrossing(item.fromLatitude, item.fromLongitude, item.toLatitude, item.toLongitude);
        ASSERT_EQ(crossing.has_value(), item.crosses);
        if (!crossing) continue;
        EXPECT_NEAR(crossing->latitude, item.latitude, 1e-9);
        EXPECT_EQ(crossing->leavingLongitude, item.leaving);
        EXPECT_EQ(crossing->enteringLongitude, item.entering);
        EXPECT_GT(crossing->fraction, 0);
        EXPECT_LT(crossing->fraction, 1);
    }
}

class AntimeridianExport : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tool("gpsbabel").isEmpty()) << "gpsbabel is missing; scripts/install.sh installs it";
        ASSERT_FALSE(tool("python3").isEmpty()) << "python3 is missing; scripts/install.sh installs it";
        // East over the antimeridian near Fiji, and back again.
        const QDateTime start(QDate(2024, 5, 1), QTime(8, 0, 0), Qt::UTC);
        const double positions[][2] = {{-16.90, 179.80}, {-16.95, 179.90}, {-17.05, -179.90},
                                       {-17.10, -179.80}, {-17.15, 179.95}};
        for (int i = 0; i < 5; ++i) {
            track.track.append(fixAt(start.addSecs(10 * i), positions[i][0], positions[i][1],
                                     i == 2 ? std::optional<double>() : 2.0 + i));
        }
        track.name = QStringLiteral("fiji");
    }

    static Fix fixAt(const QDateTime& utcTime, double latitude, double longitude, std::optional<double> depth) {
        Fix fix;
        fix.source = FixSource::PositionLog;
        fix.utcTime = utcTime;
        fix.positioned = true;
        fix.latitude = latitude;
        fix.longitude = longitude;
        fix.depth = depth;
        fix.speed = 1.5;
        return fix;
    }

    QString write(ExportFormat format) {
        const QString path = folder.filePath("track" + exportFileSuffix(format));
        EXPECT_TRUE(saveExport(path, exportTrack(track, format)).ok);
        return path;
    }

    QTemporaryDir folder;
    ExportedTrack track;
};

TEST_F(AntimeridianExport, GpxGoesOnInANewSegmentWithoutMadeUpPoints) {
    const QString gpx = write(ExportFormat::Gpx);
    const QString document = QString::fromUtf8(readBytes(gpx));
    EXPECT_EQ(document.count("<trkseg>"), 3);
    EXPECT_EQ(document.count("<trkpt "), 5);
    // gpsbabel reads every point and keeps the segments.
    const ProcessRun babel = runProgram(tool("gpsbabel"), {"-t", "-i", "gpx", "-f", gpx, "-o", "gpx", "-F", "-"});
    ASSERT_EQ(babel.exitCode, 0) << babel.error.toStdString();
    EXPECT_EQ(QString::fromUtf8(babel.out).count("<trkpt "), 5);
    EXPECT_EQ(QString::fromUtf8(babel.out).count("<trkseg>"), 3);
}

TEST_F(AntimeridianExport, KmlCutsTheLineOnTheMeridian) {
    const QString kml = write(ExportFormat::Kml);
    const QString document = QString::fromUtf8(readBytes(kml));
    EXPECT_EQ(document.count("<MultiGeometry>"), 1);
    EXPECT_EQ(document.count("<LineString>"), 3);
    EXPECT_TRUE(document.contains("179.900000,-16.950000 180.000000,-17.000000</coordinates>"));
    EXPECT_TRUE(document.contains("<coordinates>-180.000000,-17.000000 -179.900000,-17.050000"));
    const ProcessRun babel = runProgram(tool("gpsbabel"), {"-t", "-i", "kml", "-f", kml, "-o", "unicsv", "-F", "-"});
    ASSERT_EQ(babel.exitCode, 0) << babel.error.toStdString();
    const QStringList lines = QString::fromUtf8(babel.out).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), 1 + 5 + 4);  // the header, the points and the four on the meridian
}

TEST_F(AntimeridianExport, GeoJsonIsAMultiLineStringCutOnTheMeridian) {
    const QString geoJson = write(ExportFormat::GeoJson);
    // Each part within ±180°, no step in a part over 180°, the parts meeting
    // on the meridian, times and depths per point of each part.
    const ProcessRun read = runProgram(
        tool("python3"),
        {"-c",
         "import json, sys\n"
         "doc = json.load(open(sys.argv[1], encoding='utf-8'))\n"
         "track = [f for f in doc['features'] if f['properties']['kind'] == 'track'][0]\n"
         "g, p = track['geometry'], track['properties']\n"
         "assert g['type'] == 'MultiLineString', g['type']\n"
         "parts = g['coordinates']\n"
         "for part, times, depths in zip(parts, p['coordTimes'], p['depths']):\n"
         "    assert len(part) >= 2 and len(part) == len(times) == len(depths)\n"
         "    assert all(-180 <= x <= 180 and -90 <= y <= 90 for x, y in part)\n"
         "    assert all(abs(a[0] - b[0]) < 180 for a, b in zip(part, part[1:]))\n"
         "for a, b in zip(parts, parts[1:]):\n"
         "    assert abs(a[-1][0]) == 180 and b[0][0] == -a[-1][0] and a[-1][1] == b[0][1]\n"
         "print(len(parts), sum(len(part) for part in parts), p['coordTimes'][1][0], p['depths'][1][0], p['end'])\n",
         geoJson});
    ASSERT_EQ(read.exitCode, 0) << read.error.toStdString();
    EXPECT_EQ(QString::fromUtf8(read.out).trimmed(), "3 9 2024-05-01T08:00:15Z None 2024-05-01T08:00:40Z");
}

TEST_F(AntimeridianExport, ATrackThatStaysOnOneSideIsWrittenAsBefore) {
    Track oneSide;
    for (const Fix& fix : track.track) oneSide.append(fixAt(fix.utcTime, fix.latitude, std::abs(fix.longitude), fix.depth));
    track.track = oneSide;
    EXPECT_EQ(QString::fromUtf8(exportTrack(track, ExportFormat::Gpx)).count("<trkseg>"), 1);
    EXPECT_FALSE(QString::fromUtf8(exportTrack(track, ExportFormat::Kml)).contains("MultiGeometry"));
    EXPECT_TRUE(QString::fromUtf8(exportTrack(track, ExportFormat::GeoJson)).contains("\"type\":\"LineString\""));
}

}  // namespace
