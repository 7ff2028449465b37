#include "station/team_schema.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "station/station_error.h"

namespace norvik {

namespace {

// What every record carries: the catalogue's global ID and revision, who
// made it and when, the tombstone, and the change number the database gave
// the write (a reader asks for the changes after the last number it saw),
// with the server's time and the database user that wrote it.
#define NORVIK_TEAM_RECORD_COLUMNS                                                  \
    "uid text PRIMARY KEY, "                                                        \
    "revision text NOT NULL, "                                                      \
    "modified_utc bigint NOT NULL, "                                                \
    "modified_by text NOT NULL, "                                                   \
    "deleted boolean NOT NULL DEFAULT false, "                                      \
    "change_seq bigint NOT NULL UNIQUE, "                                           \
    "written_utc bigint NOT NULL DEFAULT (extract(epoch FROM now()) * 1000)::bigint, " \
    "written_by text NOT NULL DEFAULT current_user, "

// A log's or a measurement's file: its name as it was on the laptop that
// recorded it, and its bytes by their digest (none when that laptop no
// longer had the file). The reference makes a record without its bytes
// impossible.
#define NORVIK_TEAM_FILE_COLUMNS                                 \
    "file_name text NOT NULL DEFAULT '', "                       \
    "file_sha256 text REFERENCES norvik.files (sha256), "        \
    "file_size bigint, "

std::vector<TeamMigration> makeTeamMigrations() {
    return {
        {1,
         QStringLiteral("stations, logs and their files, marks, measurements and rating curves"),
         {
             QStringLiteral("CREATE SCHEMA IF NOT EXISTS norvik"),
             QStringLiteral("CREATE TABLE norvik.meta (key text PRIMARY KEY, value text NOT NULL)"),
             QStringLiteral("INSERT INTO norvik.meta (key, value) VALUES ('team_id', gen_random_uuid()::text)"),
             QStringLiteral("CREATE SEQUENCE norvik.changes"),
             QStringLiteral("CREATE TABLE norvik.files ("
                            "sha256 text PRIMARY KEY CHECK (sha256 ~ '^[0-9a-f]{64}$'), "
                            "size bigint NOT NULL, "
                            "content bytea NOT NULL, "
                            "uploaded_utc bigint NOT NULL, "
                            "uploaded_by text NOT NULL, "
                            "CHECK (octet_length(content) = size))"),
             QStringLiteral("CREATE TABLE norvik.stations (" NORVIK_TEAM_RECORD_COLUMNS
                            "name text NOT NULL DEFAULT '', "
                            "code text NOT NULL, "
                            "latitude double precision, longitude double precision, "
                            "gauge_datum double precision, "
                            "datum_name text NOT NULL DEFAULT '')"),
             QStringLiteral("CREATE UNIQUE INDEX stations_code ON norvik.stations (code) WHERE NOT deleted"),
             QStringLiteral("CREATE TABLE norvik.logs (" NORVIK_TEAM_RECORD_COLUMNS NORVIK_TEAM_FILE_COLUMNS
                            "kind text NOT NULL CHECK (kind IN ('position', 'echo')), "
                            "label text NOT NULL DEFAULT '', "
                            "station_uid text, "
                            "start_utc bigint, end_utc bigint, "
                            "rows bigint NOT NULL DEFAULT 0, "
                            "length_m double precision, "
                            "depth_min double precision, depth_max double precision, "
                            "south double precision, west double precision, "
                            "north double precision, east double precision)"),
             QStringLiteral("CREATE INDEX logs_station_start ON norvik.logs (station_uid, start_utc)"),
             QStringLiteral("CREATE TABLE norvik.marks (" NORVIK_TEAM_RECORD_COLUMNS
                            "station_uid text, "
                            "log_uid text, "
                            "time_utc bigint NOT NULL, "
                            "latitude double precision NOT NULL, longitude double precision NOT NULL, "
                            "depth double precision, speed double precision, "
                            "number text NOT NULL DEFAULT '', "
                            "note text NOT NULL DEFAULT '')"),
             QStringLiteral("CREATE TABLE norvik.measurements (" NORVIK_TEAM_RECORD_COLUMNS NORVIK_TEAM_FILE_COLUMNS
                            "station_uid text, "
                            "time_utc bigint, "
                            "water_level double precision, discharge double precision, "
                            "area double precision, width double precision, mean_velocity double precision, "
                            "uncertainty_percent double precision, "
                            "method text NOT NULL DEFAULT '', "
                            "observer text NOT NULL DEFAULT '', "
                            "inputs jsonb NOT NULL DEFAULT '[]', "
                            "figures jsonb NOT NULL DEFAULT '{}')"),
             QStringLiteral("CREATE INDEX measurements_station_time ON norvik.measurements (station_uid, time_utc)"),
             QStringLiteral("CREATE TABLE norvik.rating_curves (" NORVIK_TEAM_RECORD_COLUMNS
                            "station_uid text, "
                            "coefficient double precision NOT NULL, "
                            "zero_flow_stage double precision NOT NULL, "
                            "exponent double precision NOT NULL, "
                            "valid_from date, valid_to date, "
                            "se_percent double precision, "
                            "fitted_utc bigint, "
                            "points jsonb NOT NULL DEFAULT '[]')"),
             QStringLiteral("CREATE INDEX rating_curves_station ON norvik.rating_curves (station_uid, valid_from)"),
         }},
    };
}

#undef NORVIK_TEAM_RECORD_COLUMNS
#undef NORVIK_TEAM_FILE_COLUMNS

class Transaction {
public:
    explicit Transaction(QSqlDatabase& database) : database_(database) {
        if (!database_.transaction()) {
            throw StationError(QStringLiteral("团队数据库出错：%1").arg(teamProblemOf(database_.lastError())));
        }
    }
    ~Transaction() {
        if (open_) database_.rollback();
    }
    void commit() {
        open_ = false;
        if (!database_.commit()) {
            const QString problem = teamProblemOf(database_.lastError());
            database_.rollback();
            throw StationError(QStringLiteral("团队数据库出错：%1").arg(problem));
        }
    }

private:
    QSqlDatabase& database_;
    bool open_ = true;
};

QSqlQuery run(QSqlDatabase& database, const QString& statement, const QVariantList& values = {}) {
    QSqlQuery query(database);
    query.setForwardOnly(true);
    bool ok = query.prepare(statement);
    for (const QVariant& value : values) query.addBindValue(value);
    ok = ok && query.exec();
    if (!ok) throw StationError(QStringLiteral("团队数据库出错：%1").arg(teamProblemOf(query.lastError())));
    return query;
}

int versionInTransaction(QSqlDatabase& database) {
    QSqlQuery exists = run(database, QStringLiteral("SELECT to_regclass('norvik.meta') IS NOT NULL"));
    if (!exists.next() || !exists.value(0).toBool()) return 0;
    QSqlQuery version = run(database, QStringLiteral("SELECT value FROM norvik.meta WHERE key = 'schema_version'"));
    return version.next() ? version.value(0).toInt() : 0;
}

bool count(QSqlDatabase& database, const QString& statement) {
    QSqlQuery query = run(database, statement);
    return query.next() && query.value(0).toLongLong() > 0;
}

// The logs' line where the server has PostGIS: created when it is missing
// and the user may create it; otherwise the database works without.
void preparePostgis(QSqlDatabase& database, TeamDatabaseState& state) {
    if (!count(database, QStringLiteral("SELECT count(*) FROM pg_available_extensions WHERE name = 'postgis'"))) return;
    if (!count(database, QStringLiteral("SELECT count(*) FROM pg_extension WHERE extname = 'postgis'"))) {
        QSqlQuery create(database);
        if (!create.exec(QStringLiteral("CREATE EXTENSION IF NOT EXISTS postgis"))) {
            state.postgisProblem = teamProblemOf(create.lastError());
            return;
        }
    }
    const bool hasColumn =
        count(database, QStringLiteral("SELECT count(*) FROM information_schema.columns WHERE table_schema = 'norvik' "
                                       "AND table_name = 'logs' AND column_name = 'track'"));
    if (!hasColumn) {
        Transaction transaction(database);
        run(database, QStringLiteral("SELECT pg_advisory_xact_lock(?)"), {kTeamWriteLock});
        run(database, QStringLiteral("ALTER TABLE norvik.logs ADD COLUMN IF NOT EXISTS track geometry(LineString, 4326)"));
        run(database, QStringLiteral("CREATE INDEX IF NOT EXISTS logs_track ON norvik.logs USING gist (track)"));
        transaction.commit();
    }
    state.postgis = true;
}

}  // namespace

const std::vector<TeamMigration>& teamMigrations() {
    static const std::vector<TeamMigration> migrations = makeTeamMigrations();
    return migrations;
}

int currentTeamVersion() { return teamMigrations().back().version; }

TeamDatabaseState prepareTeamDatabase(QSqlDatabase& database) {
    TeamDatabaseState state;
    for (;;) {
        Transaction transaction(database);
        run(database, QStringLiteral("SELECT pg_advisory_xact_lock(?)"), {kTeamWriteLock});
        const int version = versionInTransaction(database);
        if (version > currentTeamVersion()) {
            throw StationError(QStringLiteral("团队数据库是第 %1 版，比本程序认识的第 %2 版新；请使用新版程序")
                                   .arg(version)
                                   .arg(currentTeamVersion()));
        }
        if (version == currentTeamVersion()) {
            transaction.commit();
            state.version = version;
            break;
        }
        const TeamMigration& migration = teamMigrations()[size_t(version)];
        for (const QString& statement : migration.statements) {
            QSqlQuery query(database);
            if (!query.exec(statement)) {
                throw StationError(QStringLiteral("团队数据库升级到第 %1 版失败：%2")
                                       .arg(migration.version)
                                       .arg(teamProblemOf(query.lastError())));
            }
        }
        run(database,
            QStringLiteral("INSERT INTO norvik.meta (key, value) VALUES ('schema_version', ?) "
                           "ON CONFLICT (key) DO UPDATE SET value = excluded.value"),
            {QString::number(migration.version)});
        transaction.commit();
    }
    QSqlQuery id = run(database, QStringLiteral("SELECT value FROM norvik.meta WHERE key = 'team_id'"));
    if (id.next()) state.teamId = id.value(0).toString();
    preparePostgis(database, state);
    return state;
}

QString teamProblemOf(const QSqlError& error) {
    const QString server = error.databaseText().simplified();
    return server.isEmpty() ? error.text().simplified() : server;
}

}  // namespace norvik
