#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace norvik {

// A fix is one position of the device at one moment, wherever it came from:
// its UTC time; its position as signed WGS-84 degrees, read once from its
// texts; the texts themselves as the device or the log gave them, which the
// labels, the map page and the files use byte for byte; what was measured
// with it (depth, speed, corrected flow, the segment it ends); whether it was
// counted valid; and where it came from. The live track, the log reader, the
// replay, the charts, the exports, the summary and the marks all read this
// one type.

enum class FixSource : quint8 {
    Device,       // decoded from the device's position message and accepted by the live track
    PositionLog,  // a row of a recorded position log
    OtherLine,    // a line of another layout that a replay draws: its position texts only
    Measurement,  // kept in a discharge measurement, or made for one: its time, position and depth only
};

struct Fix {
    FixSource source = FixSource::Device;
    int line = 0;  // in its file, as an editor counts (the header is line 1); 0 for a live fix

    // The device's time of day on the date it was taken, as UTC (Qt::UTC);
    // invalid for a line that carries no time.
    QDateTime utcTime;

    // Signed decimal degrees, south and west negative; only when `positioned`,
    // which a fix is when its texts and letters can be read.
    bool positioned = false;
    double latitude = 0;
    double longitude = 0;

    // The texts as decoded: unsigned degrees ("36.665327") with the
    // hemisphere letters as sent; a log row's time column; the strongest
    // target as shown ("3.20 m"), empty before the first reading.
    QString timeText;  // empty for a live fix, whose device sends a time of day only
    QString latitudeText;
    QString latitudeHemisphere;
    QString longitudeText;
    QString longitudeHemisphere;
    QString depthText;

    // The segment this fix ends, as measured when it was taken (the log's
    // 距离 and 时间间隔 columns): metres from the fix before it, and whole
    // seconds since it; 0 seconds at a track's first fix, none when its
    // source does not say.
    double distance = 0;
    std::optional<qint32> interval;

    bool valid = true;
    std::optional<double> depth;          // metres, the strongest target
    std::optional<double> speed;          // metres per second
    std::optional<double> correctedFlow;  // metres per second

    // UTC seconds since the epoch: for differences between fixes.
    double seconds() const { return static_cast<double>(utcTime.toMSecsSinceEpoch()) / 1000.0; }
};

// A fix the live track accepts from the device: `fixTime` is the device's
// time of day on the date it was dated to, the texts as decode_gps_info gives
// them.
Fix deviceFix(const QDateTime& fixTime, const QString& latitudeText, const QString& latitudeHemisphere,
              const QString& longitudeText, const QString& longitudeHemisphere);
// The same with the texts' values as decoding read them (unsigned), so they are not read again.
Fix deviceFix(const QDateTime& fixTime, const QString& latitudeText, const QString& latitudeHemisphere,
              const QString& longitudeText, const QString& longitudeHemisphere, double latitude, double longitude);

// A coordinate text ("36.665327", unsigned) with its hemisphere letter as the
// device sent it (N/S for a latitude, E/W for a longitude, either case), as
// signed decimal degrees; nullopt when either cannot be read or is out of range.
std::optional<double> signedLatitude(QStringView text, QStringView hemisphere);
std::optional<double> signedLongitude(QStringView text, QStringView hemisphere);

// A fix of a discharge measurement: at `seconds` UTC since the epoch (to the
// millisecond, as every fix is timed), at signed degrees, with the depth
// sounded there; no texts.
Fix measurementFix(double seconds, double latitude, double longitude, std::optional<double> depth = std::nullopt);

// The metres of a target text as the echo-sounder labels show it ("3.45 m");
// nullopt for an empty or unreadable text.
std::optional<double> targetMetres(QStringView text);

// One of the four letters a receiver sends, shared instead of copied: a long
// track holds two of them a fix.
QString hemisphereLetter(QStringView text);

}  // namespace norvik
