#include "station/catalogue_schema.h"

#include <QSqlError>
#include <QSqlQuery>

#include "station/station_error.h"

namespace norvik {

namespace {

// Every record carries its global ID and the version it is at, so a sync
// with the team database can tell a record it has from a new one, a record
// changed here from one changed there, and both from a conflict:
// `revision` is a new UUID at every change, `synced_revision` the revision
// both sides last agreed on (NULL: never synced), `deleted` keeps a removed
// record as a tombstone until the team has seen it go. The tables have no
// foreign keys: a sync may bring a log before the station it belongs to.
#define NORVIK_RECORD_COLUMNS                         \
    "id INTEGER PRIMARY KEY, "                        \
    "uid TEXT NOT NULL UNIQUE, "                      \
    "revision TEXT NOT NULL, "                        \
    "synced_revision TEXT, "                          \
    "modified_utc INTEGER NOT NULL, "                 \
    "modified_by TEXT NOT NULL, "                     \
    "deleted INTEGER NOT NULL DEFAULT 0 CHECK (deleted IN (0, 1)), "

std::vector<CatalogueMigration> makeCatalogueMigrations() {
    return {
        {1,
         QStringLiteral("stations, logs, marks, measurements and rating curves"),
         {
             QStringLiteral("CREATE TABLE catalogue (key TEXT PRIMARY KEY, value TEXT NOT NULL)"),
             QStringLiteral("CREATE TABLE stations (" NORVIK_RECORD_COLUMNS
                            "name TEXT NOT NULL, "
                            "code TEXT NOT NULL, "
                            "latitude REAL, longitude REAL, "
                            "gauge_datum REAL, "
                            "datum_name TEXT NOT NULL DEFAULT '')"),
             QStringLiteral("CREATE UNIQUE INDEX stations_code ON stations(code) WHERE deleted = 0"),
             // Times are UTC milliseconds since 1970, so ranges compare as numbers.
             QStringLiteral("CREATE TABLE logs (" NORVIK_RECORD_COLUMNS
                            "path TEXT NOT NULL, "
                            "kind TEXT NOT NULL CHECK (kind IN ('position', 'echo')), "
                            "label TEXT NOT NULL DEFAULT '', "
                            "station_uid TEXT, "
                            "start_utc INTEGER, end_utc INTEGER, "
                            "rows INTEGER NOT NULL DEFAULT 0, "
                            "length_m REAL, "
                            "depth_min REAL, depth_max REAL, "
                            "south REAL, west REAL, north REAL, east REAL, "
                            "file_size INTEGER, file_mtime_utc INTEGER, "
                            "missing INTEGER NOT NULL DEFAULT 0 CHECK (missing IN (0, 1)))"),
             QStringLiteral("CREATE UNIQUE INDEX logs_path ON logs(path) WHERE deleted = 0"),
             QStringLiteral("CREATE INDEX logs_start ON logs(start_utc)"),
             QStringLiteral("CREATE INDEX logs_station_start ON logs(station_uid, start_utc)"),
             QStringLiteral("CREATE INDEX logs_kind_start ON logs(kind, start_utc)"),
             QStringLiteral("CREATE INDEX logs_label_start ON logs(label, start_utc)"),
             QStringLiteral("CREATE TABLE marks (" NORVIK_RECORD_COLUMNS
                            "station_uid TEXT, "
                            "log_uid TEXT, "
                            "time_utc INTEGER NOT NULL, "
                            "latitude REAL NOT NULL, longitude REAL NOT NULL, "
                            "depth REAL, speed REAL, "
                            "number TEXT NOT NULL DEFAULT '', "
                            "note TEXT NOT NULL DEFAULT '', "
                            "source_path TEXT NOT NULL DEFAULT '')"),
             QStringLiteral("CREATE INDEX marks_station_time ON marks(station_uid, time_utc)"),
             // Inputs and figures are JSON inside the record, so a record
             // always travels whole and a sync cut half-way leaves none half written.
             QStringLiteral("CREATE TABLE measurements (" NORVIK_RECORD_COLUMNS
                            "station_uid TEXT, "
                            "file_path TEXT NOT NULL DEFAULT '', "
                            "time_utc INTEGER, "
                            "water_level REAL, discharge REAL, area REAL, width REAL, mean_velocity REAL, "
                            "uncertainty_percent REAL, "
                            "method TEXT NOT NULL DEFAULT '', "
                            "observer TEXT NOT NULL DEFAULT '', "
                            "inputs TEXT NOT NULL DEFAULT '[]', "
                            "figures TEXT NOT NULL DEFAULT '{}')"),
             QStringLiteral("CREATE INDEX measurements_station_time ON measurements(station_uid, time_utc)"),
             QStringLiteral("CREATE TABLE rating_curves (" NORVIK_RECORD_COLUMNS
                            "station_uid TEXT, "
                            "coefficient REAL NOT NULL, zero_flow_stage REAL NOT NULL, exponent REAL NOT NULL, "
                            "valid_from TEXT, valid_to TEXT, "
                            "se_percent REAL, "
                            "fitted_utc INTEGER, "
                            "points TEXT NOT NULL DEFAULT '[]')"),
             QStringLiteral("CREATE INDEX rating_curves_station ON rating_curves(station_uid, valid_from)"),
         }},
        {2,
         QStringLiteral("bookkeeping of the sync with a team database"),
         {
             // The other side's version of a record changed on both, kept
             // whole until the user chooses.
             QStringLiteral("CREATE TABLE sync_conflicts ("
                            "id INTEGER PRIMARY KEY, "
                            "table_name TEXT NOT NULL, "
                            "uid TEXT NOT NULL, "
                            "their_revision TEXT NOT NULL, "
                            "their_record TEXT NOT NULL, "
                            "found_utc INTEGER NOT NULL, "
                            "UNIQUE (table_name, uid, their_revision))"),
             // Per team database: how far its changes have been read.
             QStringLiteral("CREATE TABLE sync_state ("
                            "team TEXT PRIMARY KEY, "
                            "pulled_up_to INTEGER NOT NULL DEFAULT 0, "
                            "last_sync_utc INTEGER)"),
             // What a sync has to push: only the records changed since.
             QStringLiteral("CREATE INDEX stations_unsynced ON stations(id) "
                            "WHERE synced_revision IS NULL OR synced_revision <> revision"),
             QStringLiteral("CREATE INDEX logs_unsynced ON logs(id) "
                            "WHERE synced_revision IS NULL OR synced_revision <> revision"),
             QStringLiteral("CREATE INDEX marks_unsynced ON marks(id) "
                            "WHERE synced_revision IS NULL OR synced_revision <> revision"),
             QStringLiteral("CREATE INDEX measurements_unsynced ON measurements(id) "
                            "WHERE synced_revision IS NULL OR synced_revision <> revision"),
             QStringLiteral("CREATE INDEX rating_curves_unsynced ON rating_curves(id) "
                            "WHERE synced_revision IS NULL OR synced_revision <> revision"),
         }},
        {3,
         QStringLiteral("the digest of a log's and a measurement's file, where a team's files go"),
         {
             // SHA-256 of the file's bytes as last read: finds a moved file,
             // and names the bytes in the team database. Not part of the
             // revision: the file is the record, the digest only points at it.
             QStringLiteral("ALTER TABLE logs ADD COLUMN file_sha256 TEXT"),
             QStringLiteral("ALTER TABLE measurements ADD COLUMN file_sha256 TEXT"),
             QStringLiteral("CREATE INDEX logs_sha256 ON logs(file_sha256)"),
             QStringLiteral("CREATE INDEX measurements_file ON measurements(file_path)"),
             QStringLiteral("CREATE INDEX marks_source ON marks(source_path, time_utc)"),
             // The team database's ID (not its address, which may change)
             // keys the state; the folder its files were put in is remembered.
             QStringLiteral("ALTER TABLE sync_state ADD COLUMN files_folder TEXT"),
         }},
    };
}

#undef NORVIK_RECORD_COLUMNS

QString failure(const QSqlQuery& query) { return query.lastError().text(); }

}  // namespace

const std::vector<CatalogueMigration>& catalogueMigrations() {
    static const std::vector<CatalogueMigration> migrations = makeCatalogueMigrations();
    return migrations;
}

int currentCatalogueVersion() { return catalogueMigrations().back().version; }

int catalogueVersion(QSqlDatabase& database) {
    QSqlQuery query(database);
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        throw StationError(QStringLiteral("资料库 %1 无法读取：%2").arg(database.databaseName(), failure(query)));
    }
    return query.value(0).toInt();
}

void migrateCatalogue(QSqlDatabase& database, int target) {
    const int version = catalogueVersion(database);
    if (version > currentCatalogueVersion()) {
        throw StationError(QStringLiteral("资料库 %1 是第 %2 版，比本程序认识的第 %3 版新；请使用新版程序")
                               .arg(database.databaseName())
                               .arg(version)
                               .arg(currentCatalogueVersion()));
    }
    for (const CatalogueMigration& migration : catalogueMigrations()) {
        if (migration.version <= version || migration.version > target) continue;
        if (!database.transaction()) {
            throw StationError(QStringLiteral("资料库 %1 无法开始升级：%2")
                                   .arg(database.databaseName(), database.lastError().text()));
        }
        QSqlQuery query(database);
        QStringList statements = migration.statements;
        // The version is a pragma, not an SQL value: it cannot be bound, and it is our own number.
        statements << QStringLiteral("PRAGMA user_version = %1").arg(migration.version);
        for (const QString& statement : statements) {
            if (!query.exec(statement)) {
                const QString problem = failure(query);
                query.finish();
                database.rollback();
                throw StationError(QStringLiteral("资料库 %1 升级到第 %2 版失败：%3")
                                       .arg(database.databaseName())
                                       .arg(migration.version)
                                       .arg(problem));
            }
        }
        query.finish();
        if (!database.commit()) {
            const QString problem = database.lastError().text();
            database.rollback();
            throw StationError(QStringLiteral("资料库 %1 升级到第 %2 版失败：%3")
                                   .arg(database.databaseName())
                                   .arg(migration.version)
                                   .arg(problem));
        }
    }
}

}  // namespace norvik
