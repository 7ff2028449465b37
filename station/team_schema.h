#pragma once

// The team database's schema (PostgreSQL), created and migrated by the
// program: the schema `norvik` holds one table per kind of record, the files'
// bytes and a version. See the README for the tables.

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>

#include <vector>

namespace norvik {

struct TeamMigration {
    int version = 0;
    QString description;
    QStringList statements;
};

const std::vector<TeamMigration>& teamMigrations();
int currentTeamVersion();

// Every write of a record takes this transaction-scoped advisory lock before
// it takes its change number, so change numbers become visible in the order
// they were given and a reader that has seen number N has seen every number
// below it. Migrations take it too.
inline constexpr qint64 kTeamWriteLock = 0x4e6f7276696b;  // "Norvik"

struct TeamDatabaseState {
    int version = 0;
    QString teamId;  // the database's own ID, made with its schema
    bool postgis = false;  // the logs have a `track` geometry column
    QString postgisProblem;  // why PostGIS is not used although the server has it
};

// Brings the database to this program's schema, each migration in one
// transaction with its version, so concurrent first syncs of two laptops
// wait for each other; detects PostGIS and, where the server has it, adds the
// logs' track geometry. Throws StationError for a database newer than this
// program or a migration the user may not run.
TeamDatabaseState prepareTeamDatabase(QSqlDatabase& database);

// What the server said of a failed statement, on one line; the driver's words
// ("无法连接") only where the server said nothing.
QString teamProblemOf(const QSqlError& error);

}  // namespace norvik
