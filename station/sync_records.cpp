#include "station/sync_records.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>

#include "station/station_error.h"

namespace norvik::sync {

namespace {

using K = ColumnKind;

std::vector<TableLayout> makeSpecs() {
    return {
        {QStringLiteral("stations"),
         {{QStringLiteral("name"), K::Text},
          {QStringLiteral("code"), K::Text},
          {QStringLiteral("latitude"), K::Real},
          {QStringLiteral("longitude"), K::Real},
          {QStringLiteral("gauge_datum"), K::Real},
          {QStringLiteral("datum_name"), K::Text}},
         FileKind::None},
        {QStringLiteral("logs"),
         {{QStringLiteral("kind"), K::Text},
          {QStringLiteral("label"), K::Text},
          {QStringLiteral("station_uid"), K::NullableText},
          {QStringLiteral("start_utc"), K::Integer},
          {QStringLiteral("end_utc"), K::Integer},
          {QStringLiteral("rows"), K::Integer},
          {QStringLiteral("length_m"), K::Real},
          {QStringLiteral("depth_min"), K::Real},
          {QStringLiteral("depth_max"), K::Real},
          {QStringLiteral("south"), K::Real},
          {QStringLiteral("west"), K::Real},
          {QStringLiteral("north"), K::Real},
          {QStringLiteral("east"), K::Real}},
         FileKind::Log},
        {QStringLiteral("marks"),
         {{QStringLiteral("station_uid"), K::NullableText},
          {QStringLiteral("log_uid"), K::NullableText},
          {QStringLiteral("time_utc"), K::Integer},
          {QStringLiteral("latitude"), K::Real},
          {QStringLiteral("longitude"), K::Real},
          {QStringLiteral("depth"), K::Real},
          {QStringLiteral("speed"), K::Real},
          {QStringLiteral("number"), K::Text},
          {QStringLiteral("note"), K::Text}},
         FileKind::None},
        {QStringLiteral("measurements"),
         {{QStringLiteral("station_uid"), K::NullableText},
          {QStringLiteral("time_utc"), K::Integer},
          {QStringLiteral("water_level"), K::Real},
          {QStringLiteral("discharge"), K::Real},
          {QStringLiteral("area"), K::Real},
          {QStringLiteral("width"), K::Real},
          {QStringLiteral("mean_velocity"), K::Real},
          {QStringLiteral("uncertainty_percent"), K::Real},
          {QStringLiteral("method"), K::Text},
          {QStringLiteral("observer"), K::Text},
          {QStringLiteral("inputs"), K::Json},
          {QStringLiteral("figures"), K::Json}},
         FileKind::Measurement},
        {QStringLiteral("rating_curves"),
         {{QStringLiteral("station_uid"), K::NullableText},
          {QStringLiteral("coefficient"), K::Real},
          {QStringLiteral("zero_flow_stage"), K::Real},
          {QStringLiteral("exponent"), K::Real},
          {QStringLiteral("valid_from"), K::Date},
          {QStringLiteral("valid_to"), K::Date},
          {QStringLiteral("se_percent"), K::Real},
          {QStringLiteral("fitted_utc"), K::Integer},
          {QStringLiteral("points"), K::Json}},
         FileKind::None},
    };
}

QVariant nullOf(ColumnKind kind) {
    switch (kind) {
        case K::Real: return QVariant(QMetaType::fromType<double>());
        case K::Integer: return QVariant(QMetaType::fromType<qint64>());
        default: return QVariant(QMetaType::fromType<QString>());
    }
}

QString stampColumns() {
    return QStringLiteral("uid, revision, synced_revision, modified_utc, modified_by, deleted");
}

}  // namespace

QString TableLayout::localPathColumn() const {
    return file == FileKind::Log ? QStringLiteral("path") : QStringLiteral("file_path");
}

QString TableLayout::filesSubfolder() const {
    return file == FileKind::Log ? QStringLiteral("logs") : QStringLiteral("measurements");
}

const std::vector<TableLayout>& tableLayouts() {
    static const std::vector<TableLayout> layouts = makeSpecs();
    return layouts;
}

const TableLayout* tableSpec(const QString& name) {
    for (const TableLayout& layout : tableLayouts()) {
        if (layout.name == name) return &layout;
    }
    return nullptr;
}

QVariant canonical(ColumnKind kind, const QVariant& value) {
    switch (kind) {
        case K::Text: return value.isNull() ? QStringLiteral("") : value.toString();
        case K::NullableText:
        case K::Date: return value.isNull() || value.toString().isEmpty() ? nullOf(kind) : QVariant(value.toString());
        case K::Real: return value.isNull() ? nullOf(kind) : QVariant(value.toDouble());
        case K::Integer: return value.isNull() ? nullOf(kind) : QVariant(value.toLongLong());
        case K::Json: {
            const QByteArray text = value.toString().toUtf8();
            const QJsonDocument document = QJsonDocument::fromJson(text);
            if (document.isNull()) return value.isNull() ? QVariant(QString()) : QVariant(value.toString());
            return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
        }
    }
    return value;
}

bool sameValues(const TableLayout& layout, const Row& a, const Row& b) {
    if (a.deleted != b.deleted || a.values.size() != b.values.size()) return false;
    for (qsizetype i = 0; i < a.values.size(); ++i) {
        const QVariant& x = a.values[i];
        const QVariant& y = b.values[i];
        if (x.isNull() != y.isNull()) return false;
        if (x.isNull()) continue;
        if (layout.columns[size_t(i)].kind == K::Real ? x.toDouble() != y.toDouble() : x != y) return false;
    }
    return true;
}

QJsonObject rowJson(const TableLayout& layout, const Row& row) {
    QJsonObject json{{QStringLiteral("revision"), row.revision},
                     {QStringLiteral("modified_utc"), row.modifiedUtc},
                     {QStringLiteral("modified_by"), row.modifiedBy},
                     {QStringLiteral("deleted"), row.deleted}};
    for (size_t i = 0; i < layout.columns.size(); ++i) {
        const Column& column = layout.columns[i];
        const QVariant& value = row.values.value(qsizetype(i));
        if (value.isNull()) {
            json.insert(column.name, QJsonValue::Null);
            continue;
        }
        switch (column.kind) {
            case K::Real: json.insert(column.name, value.toDouble()); break;
            case K::Integer: json.insert(column.name, value.toLongLong()); break;
            case K::Json: {
                const QJsonDocument document = QJsonDocument::fromJson(value.toString().toUtf8());
                json.insert(column.name, document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object()));
                break;
            }
            default: json.insert(column.name, value.toString());
        }
    }
    if (layout.file != FileKind::None) {
        json.insert(QStringLiteral("file_name"), row.fileName);
        json.insert(QStringLiteral("file_sha256"), row.fileSha256.isEmpty() ? QJsonValue() : QJsonValue(row.fileSha256));
        json.insert(QStringLiteral("file_size"), row.fileSize ? QJsonValue(*row.fileSize) : QJsonValue());
        json.insert(QStringLiteral("path"), row.path);
    }
    return json;
}

Row rowFromJson(const TableLayout& layout, const QJsonObject& json) {
    Row row;
    row.revision = json.value(QStringLiteral("revision")).toString();
    row.modifiedUtc = json.value(QStringLiteral("modified_utc")).toInteger();
    row.modifiedBy = json.value(QStringLiteral("modified_by")).toString();
    row.deleted = json.value(QStringLiteral("deleted")).toBool();
    for (const Column& column : layout.columns) {
        const QJsonValue value = json.value(column.name);
        if (value.isNull() || value.isUndefined()) {
            row.values << canonical(column.kind, QVariant());
            continue;
        }
        switch (column.kind) {
            case K::Real: row.values << QVariant(value.toDouble()); break;
            case K::Integer: row.values << QVariant(value.toInteger()); break;
            case K::Json: {
                const QJsonDocument document =
                    value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
                row.values << QVariant(QString::fromUtf8(document.toJson(QJsonDocument::Compact)));
                break;
            }
            default: row.values << canonical(column.kind, value.toString());
        }
    }
    if (layout.file != FileKind::None) {
        row.fileName = json.value(QStringLiteral("file_name")).toString();
        row.fileSha256 = json.value(QStringLiteral("file_sha256")).toString();
        if (json.value(QStringLiteral("file_size")).isDouble()) row.fileSize = json.value(QStringLiteral("file_size")).toInteger();
        row.path = json.value(QStringLiteral("path")).toString();
    }
    return row;
}

QSqlQuery runLocal(QSqlDatabase& database, const QString& statement, const QVariantList& values) {
    QSqlQuery query(database);
    query.setForwardOnly(true);
    bool ok = query.prepare(statement);
    for (const QVariant& value : values) query.addBindValue(value);
    ok = ok && query.exec();
    if (!ok) {
        throw StationError(QStringLiteral("资料库 %1 出错：%2").arg(database.databaseName(), query.lastError().text()));
    }
    return query;
}

std::optional<Row> readLocal(QSqlDatabase& database, const TableLayout& layout, const QString& uid) {
    QStringList columns{stampColumns()};
    for (const Column& column : layout.columns) columns << column.name;
    if (layout.file != FileKind::None) columns << layout.localPathColumn() << QStringLiteral("file_sha256");
    if (layout.file == FileKind::Log) columns << QStringLiteral("file_size");
    QSqlQuery query = runLocal(database, QStringLiteral("SELECT %1 FROM %2 WHERE uid = ?").arg(columns.join(u", "), layout.name),
                               {uid});
    if (!query.next()) return std::nullopt;
    Row row;
    row.uid = query.value(0).toString();
    row.revision = query.value(1).toString();
    row.syncedRevision = query.value(2).toString();
    row.modifiedUtc = query.value(3).toLongLong();
    row.modifiedBy = query.value(4).toString();
    row.deleted = query.value(5).toInt() != 0;
    int at = 6;
    for (const Column& column : layout.columns) row.values << canonical(column.kind, query.value(at++));
    if (layout.file != FileKind::None) {
        row.path = query.value(at++).toString();
        row.fileName = QFileInfo(row.path).fileName();
        row.fileSha256 = query.value(at++).toString();
    }
    if (layout.file == FileKind::Log && !query.value(at).isNull()) row.fileSize = query.value(at).toLongLong();
    return row;
}

void storeLocal(QSqlDatabase& database, const TableLayout& layout, const Row& row) {
    QStringList columns = stampColumns().split(QStringLiteral(", "));
    QVariantList values{row.uid, row.revision, row.revision, row.modifiedUtc, row.modifiedBy, row.deleted ? 1 : 0};
    for (size_t i = 0; i < layout.columns.size(); ++i) {
        columns << layout.columns[i].name;
        values << row.values.value(qsizetype(i));
    }
    if (layout.file != FileKind::None) {
        const QFileInfo file(row.path);
        const bool present = !row.path.isEmpty() && file.isFile();
        columns << layout.localPathColumn() << QStringLiteral("file_sha256");
        values << row.path << (row.fileSha256.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(row.fileSha256));
        if (layout.file == FileKind::Log) {
            columns << QStringLiteral("file_size") << QStringLiteral("file_mtime_utc") << QStringLiteral("missing");
            values << (present ? file.size() : row.fileSize.value_or(0))
                   << (present ? QVariant(file.lastModified().toUTC().toMSecsSinceEpoch())
                               : QVariant(QMetaType::fromType<qint64>()))
                   << (present || row.deleted ? 0 : 1);
        }
    }
    QStringList placeholders, updates;
    for (const QString& column : columns) {
        placeholders << QStringLiteral("?");
        if (column != u"uid") updates << QStringLiteral("%1 = excluded.%1").arg(column);
    }
    runLocal(database,
             QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) ON CONFLICT(uid) DO UPDATE SET %4")
                 .arg(layout.name, columns.join(u", "), placeholders.join(u", "), updates.join(u", ")),
             values);
}

bool pathTaken(QSqlDatabase& database, const TableLayout& layout, const QString& path, const QString& uid) {
    QSqlQuery query = runLocal(
        database,
        QStringLiteral("SELECT count(*) FROM %1 WHERE %2 = ? AND uid <> ? AND deleted = 0").arg(layout.name, layout.localPathColumn()),
        {path, uid});
    return query.next() && query.value(0).toLongLong() > 0;
}

LocalTransaction::LocalTransaction(QSqlDatabase& database) : database_(database) {
    runLocal(database_, QStringLiteral("BEGIN IMMEDIATE"));
}

LocalTransaction::~LocalTransaction() {
    if (!open_) return;
    QSqlQuery rollback(database_);
    rollback.exec(QStringLiteral("ROLLBACK"));
}

void LocalTransaction::commit() {
    runLocal(database_, QStringLiteral("COMMIT"));
    open_ = false;
}

}  // namespace norvik::sync
