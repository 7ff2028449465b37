#pragma once

// The records as the team sync moves them: one description per table of the
// columns both sides share, and a row read from or written to either side.
// Table and column names in statements come only from these descriptions,
// never from a user or the team database; every value is bound.

#include <QJsonObject>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <optional>
#include <vector>

namespace norvik::sync {

enum class ColumnKind { Text, NullableText, Real, Integer, Date, Json };

struct Column {
    QString name;
    ColumnKind kind;
};

enum class FileKind { None, Log, Measurement };

struct TableLayout {
    QString name;  // the same on both sides
    std::vector<Column> columns;
    FileKind file = FileKind::None;

    // The catalogue's column holding the file's path on this laptop.
    QString localPathColumn() const;
    // The folder of the team's files this table's go to.
    QString filesSubfolder() const;
};

// In the order a sync takes them: a station before what belongs to it.
const std::vector<TableLayout>& tableLayouts();
const TableLayout* tableSpec(const QString& name);

struct Row {
    QString uid;
    QString revision;
    QString syncedRevision;  // the catalogue's only
    qint64 modifiedUtc = 0;
    QString modifiedBy;
    bool deleted = false;
    QVariantList values;  // in the order of the layout's columns, as canonical() gives them
    // A log's or a measurement's file.
    QString fileName;
    QString fileSha256;
    std::optional<qint64> fileSize;
    QString path;         // where the file is on this laptop (the catalogue's only)
    qint64 changeSeq = 0;  // the team database's only
};

// One value as both sides compare it: texts never null unless nullable,
// numbers as double or qint64, dates as ISO text, JSON as compact text.
QVariant canonical(ColumnKind kind, const QVariant& value);
bool sameValues(const TableLayout& layout, const Row& a, const Row& b);

QJsonObject rowJson(const TableLayout& layout, const Row& row);
Row rowFromJson(const TableLayout& layout, const QJsonObject& json);

// The catalogue's side.
std::optional<Row> readLocal(QSqlDatabase& database, const TableLayout& layout, const QString& uid);
// The record as the team has it: revision and synced revision both the
// row's, the file at `row.path` (missing when it is not there).
void storeLocal(QSqlDatabase& database, const TableLayout& layout, const Row& row);
// Whether a record of the table other than `uid` has `path` as its file.
bool pathTaken(QSqlDatabase& database, const TableLayout& layout, const QString& path, const QString& uid);

// A statement on the catalogue; throws StationError.
QSqlQuery runLocal(QSqlDatabase& database, const QString& statement, const QVariantList& values = {});

// BEGIN IMMEDIATE: takes the write lock at once, so what a sync read at the
// start of the transaction is still so when it writes.
class LocalTransaction {
public:
    explicit LocalTransaction(QSqlDatabase& database);
    ~LocalTransaction();
    void commit();

private:
    QSqlDatabase& database_;
    bool open_ = true;
};

}  // namespace norvik::sync
