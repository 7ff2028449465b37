#pragma once

// The station's record on the laptop: an SQLite database (through Qt SQL)
// that indexes every log, mark and discharge measurement and keeps the
// stations and their rating curves. The files stay the record of what was
// measured; the catalogue finds them. Every record has a global ID and a
// revision, so the catalogue can sync with a team database (see
// catalogue_schema.cpp for what the columns mean).
//
// A Catalogue owns one connection and is used from the thread that made it
// (Qt SQL's rule); the windows give it to a worker. Every query binds its
// values: no text from the user is ever part of an SQL statement.

#include <QByteArray>
#include <QDateTime>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>
#include <vector>

#include "station/rating_curve.h"

class QSqlQuery;

namespace norvik {

enum class LogKind { Position, Echo };
QString logKindName(LogKind kind);  // "position", "echo"
std::optional<LogKind> logKindFromName(QStringView name);

// What every record carries for the sync.
struct RecordStamp {
    QString uid;             // global ID, a UUID
    QString revision;        // a new UUID at every change
    QString syncedRevision;  // the revision last agreed with the team database; empty: never synced
    QDateTime modified;      // UTC
    QString modifiedBy;      // the catalogue that made this revision
    bool deleted = false;
};

struct Station {
    RecordStamp stamp;
    QString name;
    QString code;
    std::optional<double> latitude;  // WGS-84, signed degrees
    std::optional<double> longitude;
    std::optional<double> gaugeDatum;  // elevation of the gauge's zero, metres
    QString datumName;                 // the height system of gaugeDatum
};

struct GeoBox {
    double south = 0, west = 0, north = 0, east = 0;
};

struct LogRecord {
    RecordStamp stamp;
    QString path;
    LogKind kind = LogKind::Position;
    QString label;
    QString stationUid;  // empty: no station
    QDateTime start;     // UTC; invalid for a log without a fix
    QDateTime end;
    qint64 rows = 0;
    std::optional<double> lengthMetres;
    std::optional<double> depthMin;
    std::optional<double> depthMax;
    std::optional<GeoBox> bounds;
    qint64 fileSize = 0;
    QDateTime fileModified;  // UTC; with fileSize, tells a file changed since it was indexed
    bool missing = false;    // the file was not found at the last look
    QString fileSha256;      // of the bytes indexed, hexadecimal; empty when not known
};

// Where a log's file is on this laptop and what it was when last looked at.
// None of it is part of the record's revision: a file moved, gone or read
// again on one laptop is no change for the team.
struct LogFileState {
    QString path;
    qint64 size = 0;
    QDateTime modified;  // UTC
    QString sha256;
    bool missing = false;
};

// Whether the file at the log's path is no longer the one indexed: gone, or
// of another size or modification time.
bool logFileChanged(const LogRecord& log);

struct MarkRecord {
    RecordStamp stamp;
    QString stationUid;
    QString logUid;
    QDateTime time;  // UTC
    double latitude = 0;
    double longitude = 0;
    std::optional<double> depth;
    std::optional<double> speed;
    QString number;
    QString note;
    QString sourcePath;  // the marks file it was read from
};

struct MeasurementRecord {
    RecordStamp stamp;
    QString stationUid;
    QString filePath;  // the measurement file
    QDateTime time;    // UTC
    std::optional<double> waterLevel;  // H, metres
    std::optional<double> discharge;   // m³/s
    std::optional<double> area;
    std::optional<double> width;
    std::optional<double> meanVelocity;
    std::optional<double> uncertaintyPercent;
    QString method;
    QString observer;
    QStringList inputFiles;
    QByteArray figures;  // the measurement's results, a JSON object
    QString fileSha256;  // of the measurement file's bytes; empty when not known
};

struct CurvePoint {
    double stage = 0;
    double discharge = 0;
    QString measurementUid;  // empty for a point typed in
    bool excluded = false;
    QString exclusionReason;
};

struct CurveRecord {
    RecordStamp stamp;
    QString stationUid;
    RatingCurve curve;  // with its period of validity
    std::optional<double> standardErrorPercent;
    QDateTime fitted;  // UTC
    std::vector<CurvePoint> points;
};

enum class LogOrder { Start, End, Label, Station, Rows, Length, Path };

struct LogFilter {
    QString stationUid;  // empty: any station
    // A log matches when its time overlaps [from, to]; an invalid end is open.
    QDateTime from;
    QDateTime to;
    std::optional<LogKind> kind;
    QString label;  // exact; empty: any
    QString text;   // in the label, the file's path, or the station's name or code; empty: any
    bool includeMissing = true;
    LogOrder order = LogOrder::Start;
    bool descending = true;
    int limit = -1;  // -1: all
    int offset = 0;
};

class Catalogue {
public:
    // Where the program keeps it: the user's data folder.
    static QString defaultPath();

    // Opens (creating it when missing) and migrates to the current schema.
    // Throws StationError when it cannot.
    explicit Catalogue(const QString& path);
    ~Catalogue();
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

    QString path() const { return path_; }
    int schemaVersion();
    // This catalogue's own ID, the modifiedBy of what it writes.
    QString installationId() const { return installation_; }

    // Writing gives a record without a uid a new one, and every write a new
    // revision stamped now by this catalogue; the record as written is
    // returned. Throws StationError (for example for a second station with
    // the same code or a second log of the same file).
    Station saveStation(Station station);
    LogRecord saveLog(LogRecord log);
    MarkRecord saveMark(MarkRecord mark);
    MeasurementRecord saveMeasurement(MeasurementRecord measurement);
    CurveRecord saveCurve(CurveRecord curve);
    // Leaves a tombstone the sync carries to the team; false when no such record.
    bool removeStation(const QString& uid);
    bool removeLog(const QString& uid);
    bool removeMeasurement(const QString& uid);
    bool removeCurve(const QString& uid);
    bool removeMark(const QString& uid);

    // Records where the log's file is now without a new revision; false when no such log.
    bool updateLogFile(const QString& uid, const LogFileState& state);

    // Runs `work` in one transaction: many writes cost one commit, and all
    // or none of them stay. Rethrows what `work` throws, after a rollback.
    void inTransaction(const std::function<void()>& work);

    std::vector<Station> stations();
    std::optional<Station> station(const QString& uid);
    std::optional<Station> stationByCode(const QString& code);

    std::vector<LogRecord> logs(const LogFilter& filter);
    qint64 countLogs(const LogFilter& filter);
    std::optional<LogRecord> log(const QString& uid);
    std::optional<LogRecord> logByPath(const QString& path);
    QStringList logLabels();
    // The logs whose files are (or were) directly in `folder`.
    std::vector<LogRecord> logsInFolder(const QString& folder);
    // A log whose file had these bytes, found by their digest.
    std::vector<LogRecord> logsWithDigest(const QString& sha256);

    std::vector<MarkRecord> marks(const QString& stationUid);
    std::vector<MeasurementRecord> measurements(const QString& stationUid);
    std::optional<MeasurementRecord> measurement(const QString& uid);
    std::optional<MeasurementRecord> measurementByFile(const QString& path);
    // The mark read from `sourcePath` with this time and position, if indexed.
    std::optional<MarkRecord> markFromFile(const QString& sourcePath, const QDateTime& time, double latitude,
                                           double longitude);
    std::vector<CurveRecord> curves(const QString& stationUid);  // by the start of their validity
    std::optional<CurveRecord> curve(const QString& uid);
    // The station's curve that applies on `day`: of those valid then, the one that starts last.
    std::optional<CurveRecord> curveOn(const QString& stationUid, const QDate& day);

    // The connection, for the team sync beside this class (team_sync.cpp),
    // which reads and writes the records' columns by its own lists.
    QSqlDatabase& database() { return database_; }

private:
    QSqlQuery prepared(const QString& statement);
    void execute(QSqlQuery& query);
    // Stamps the record as a new revision of this catalogue's and writes it.
    void write(const QString& statement, RecordStamp& stamp, const QVariantList& values, const QString& what);
    bool markDeleted(const QString& table, const QString& uid);
    void open();

    QString path_;
    QString connection_;
    QString installation_;
    QSqlDatabase database_;
};

}  // namespace norvik
