#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <vector>

namespace norvik {

// The catalogue's schema as a list of migrations, each taking the database
// from the version before it to its own. The version is SQLite's
// user_version; 0 is an empty file.
struct CatalogueMigration {
    int version = 0;
    QString description;
    QStringList statements;
};

const std::vector<CatalogueMigration>& catalogueMigrations();
int currentCatalogueVersion();

// The version the database is at now.
int catalogueVersion(QSqlDatabase& database);

// Runs the migrations after the database's version up to `target`, each in
// one transaction together with its version, so a migration that fails
// leaves the database at the version before it. Throws StationError for a
// failed migration and for a database newer than this program knows.
void migrateCatalogue(QSqlDatabase& database, int target = currentCatalogueVersion());

}  // namespace norvik
