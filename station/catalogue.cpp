#include "station/catalogue.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUuid>

#include "station/catalogue_schema.h"
#include "station/station_error.h"

namespace norvik {

QString logKindName(LogKind kind) {
    return kind == LogKind::Echo ? QStringLiteral("echo") : QStringLiteral("position");
}

std::optional<LogKind> logKindFromName(QStringView name) {
    if (name == u"position") return LogKind::Position;
    if (name == u"echo") return LogKind::Echo;
    return std::nullopt;
}

bool logFileChanged(const LogRecord& log) {
    const QFileInfo file(log.path);
    if (!file.exists() || !file.isFile()) return true;
    return file.size() != log.fileSize ||
           file.lastModified().toUTC().toMSecsSinceEpoch() != log.fileModified.toMSecsSinceEpoch();
}

namespace {

QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

QVariant nullable(const std::optional<double>& value) {
    return value ? QVariant(*value) : QVariant(QMetaType::fromType<double>());
}

// A text column that is never NULL: Qt binds a null QString as NULL.
QVariant textValue(const QString& value) { return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value); }

QVariant nullableText(const QString& text) {
    return text.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(text);
}

QVariant milliseconds(const QDateTime& moment) {
    return moment.isValid() ? QVariant(moment.toMSecsSinceEpoch()) : QVariant(QMetaType::fromType<qint64>());
}

QVariant dayText(const QDate& day) {
    return day.isValid() ? QVariant(day.toString(Qt::ISODate)) : QVariant(QMetaType::fromType<QString>());
}

std::optional<double> optionalDouble(const QVariant& value) {
    if (value.isNull()) return std::nullopt;
    return value.toDouble();
}

QDateTime moment(const QVariant& value) {
    if (value.isNull()) return {};
    return QDateTime::fromMSecsSinceEpoch(value.toLongLong(), Qt::UTC);
}

// The columns every table starts with, in this order.
constexpr int kStampColumns = 6;
const QString kStampSelect = QStringLiteral("uid, revision, synced_revision, modified_utc, modified_by, deleted");

RecordStamp stampFrom(const QSqlQuery& query) {
    RecordStamp stamp;
    stamp.uid = query.value(0).toString();
    stamp.revision = query.value(1).toString();
    stamp.syncedRevision = query.value(2).toString();
    stamp.modified = moment(query.value(3));
    stamp.modifiedBy = query.value(4).toString();
    stamp.deleted = query.value(5).toInt() != 0;
    return stamp;
}

// A record's columns after the stamp; `table` and `columns` are ours, never the user's.
struct Table {
    QString name;
    QStringList columns;
    QString select() const { return QStringLiteral("SELECT %1, %2 FROM %3 ").arg(kStampSelect, columns.join(u", "), name); }
};

const Table kStations{QStringLiteral("stations"),
                      {QStringLiteral("name"), QStringLiteral("code"), QStringLiteral("latitude"),
                       QStringLiteral("longitude"), QStringLiteral("gauge_datum"), QStringLiteral("datum_name")}};
const Table kLogs{QStringLiteral("logs"),
                  {QStringLiteral("path"), QStringLiteral("kind"), QStringLiteral("label"),
                   QStringLiteral("station_uid"), QStringLiteral("start_utc"), QStringLiteral("end_utc"),
                   QStringLiteral("rows"), QStringLiteral("length_m"), QStringLiteral("depth_min"),
                   QStringLiteral("depth_max"), QStringLiteral("south"), QStringLiteral("west"),
                   QStringLiteral("north"), QStringLiteral("east"), QStringLiteral("file_size"),
                   QStringLiteral("file_mtime_utc"), QStringLiteral("missing"), QStringLiteral("file_sha256")}};
const Table kMarks{QStringLiteral("marks"),
                   {QStringLiteral("station_uid"), QStringLiteral("log_uid"), QStringLiteral("time_utc"),
                    QStringLiteral("latitude"), QStringLiteral("longitude"), QStringLiteral("depth"),
                    QStringLiteral("speed"), QStringLiteral("number"), QStringLiteral("note"),
                    QStringLiteral("source_path")}};
const Table kMeasurements{QStringLiteral("measurements"),
                          {QStringLiteral("station_uid"), QStringLiteral("file_path"), QStringLiteral("time_utc"),
                           QStringLiteral("water_level"), QStringLiteral("discharge"), QStringLiteral("area"),
                           QStringLiteral("width"), QStringLiteral("mean_velocity"),
                           QStringLiteral("uncertainty_percent"), QStringLiteral("method"),
                           QStringLiteral("observer"), QStringLiteral("inputs"), QStringLiteral("figures"),
                           QStringLiteral("file_sha256")}};
const Table kCurves{QStringLiteral("rating_curves"),
                    {QStringLiteral("station_uid"), QStringLiteral("coefficient"),
                     QStringLiteral("zero_flow_stage"), QStringLiteral("exponent"), QStringLiteral("valid_from"),
                     QStringLiteral("valid_to"), QStringLiteral("se_percent"), QStringLiteral("fitted_utc"),
                     QStringLiteral("points")}};

Station stationFrom(const QSqlQuery& q) {
    Station station;
    station.stamp = stampFrom(q);
    const int c = kStampColumns;
    station.name = q.value(c).toString();
    station.code = q.value(c + 1).toString();
    station.latitude = optionalDouble(q.value(c + 2));
    station.longitude = optionalDouble(q.value(c + 3));
    station.gaugeDatum = optionalDouble(q.value(c + 4));
    station.datumName = q.value(c + 5).toString();
    return station;
}

QVariantList stationValues(const Station& s) {
    return {textValue(s.name), textValue(s.code), nullable(s.latitude), nullable(s.longitude), nullable(s.gaugeDatum),
            textValue(s.datumName)};
}

LogRecord logFrom(const QSqlQuery& q) {
    LogRecord log;
    log.stamp = stampFrom(q);
    const int c = kStampColumns;
    log.path = q.value(c).toString();
    log.kind = logKindFromName(q.value(c + 1).toString()).value_or(LogKind::Position);
    log.label = q.value(c + 2).toString();
    log.stationUid = q.value(c + 3).toString();
    log.start = moment(q.value(c + 4));
    log.end = moment(q.value(c + 5));
    log.rows = q.value(c + 6).toLongLong();
    log.lengthMetres = optionalDouble(q.value(c + 7));
    log.depthMin = optionalDouble(q.value(c + 8));
    log.depthMax = optionalDouble(q.value(c + 9));
    if (!q.value(c + 10).isNull()) {
        log.bounds = GeoBox{q.value(c + 10).toDouble(), q.value(c + 11).toDouble(), q.value(c + 12).toDouble(),
                            q.value(c + 13).toDouble()};
    }
    log.fileSize = q.value(c + 14).toLongLong();
    log.fileModified = moment(q.value(c + 15));
    log.missing = q.value(c + 16).toInt() != 0;
    log.fileSha256 = q.value(c + 17).toString();
    return log;
}

QVariantList logValues(const LogRecord& l) {
    const auto box = [&](double GeoBox::*side) {
        return l.bounds ? QVariant((*l.bounds).*side) : QVariant(QMetaType::fromType<double>());
    };
    return {textValue(l.path),
            logKindName(l.kind),
            textValue(l.label),
            nullableText(l.stationUid),
            milliseconds(l.start),
            milliseconds(l.end),
            l.rows,
            nullable(l.lengthMetres),
            nullable(l.depthMin),
            nullable(l.depthMax),
            box(&GeoBox::south),
            box(&GeoBox::west),
            box(&GeoBox::north),
            box(&GeoBox::east),
            l.fileSize,
            milliseconds(l.fileModified),
            l.missing ? 1 : 0,
            nullableText(l.fileSha256)};
}

MarkRecord markFrom(const QSqlQuery& q) {
    MarkRecord mark;
    mark.stamp = stampFrom(q);
    const int c = kStampColumns;
    mark.stationUid = q.value(c).toString();
    mark.logUid = q.value(c + 1).toString();
    mark.time = moment(q.value(c + 2));
    mark.latitude = q.value(c + 3).toDouble();
    mark.longitude = q.value(c + 4).toDouble();
    mark.depth = optionalDouble(q.value(c + 5));
    mark.speed = optionalDouble(q.value(c + 6));
    mark.number = q.value(c + 7).toString();
    mark.note = q.value(c + 8).toString();
    mark.sourcePath = q.value(c + 9).toString();
    return mark;
}

QVariantList markValues(const MarkRecord& m) {
    return {nullableText(m.stationUid), nullableText(m.logUid), milliseconds(m.time), m.latitude, m.longitude,
            nullable(m.depth), nullable(m.speed), textValue(m.number), textValue(m.note), textValue(m.sourcePath)};
}

MeasurementRecord measurementFrom(const QSqlQuery& q) {
    MeasurementRecord measurement;
    measurement.stamp = stampFrom(q);
    const int c = kStampColumns;
    measurement.stationUid = q.value(c).toString();
    measurement.filePath = q.value(c + 1).toString();
    measurement.time = moment(q.value(c + 2));
    measurement.waterLevel = optionalDouble(q.value(c + 3));
    measurement.discharge = optionalDouble(q.value(c + 4));
    measurement.area = optionalDouble(q.value(c + 5));
    measurement.width = optionalDouble(q.value(c + 6));
    measurement.meanVelocity = optionalDouble(q.value(c + 7));
    measurement.uncertaintyPercent = optionalDouble(q.value(c + 8));
    measurement.method = q.value(c + 9).toString();
    measurement.observer = q.value(c + 10).toString();
    for (const QJsonValue& file : QJsonDocument::fromJson(q.value(c + 11).toByteArray()).array()) {
        measurement.inputFiles << file.toString();
    }
    measurement.figures = q.value(c + 12).toByteArray();
    measurement.fileSha256 = q.value(c + 13).toString();
    return measurement;
}

QVariantList measurementValues(const MeasurementRecord& m) {
    const QByteArray inputs = QJsonDocument(QJsonArray::fromStringList(m.inputFiles)).toJson(QJsonDocument::Compact);
    const QByteArray figures = m.figures.isEmpty() ? QByteArray("{}") : m.figures;
    return {nullableText(m.stationUid),
            textValue(m.filePath),
            milliseconds(m.time),
            nullable(m.waterLevel),
            nullable(m.discharge),
            nullable(m.area),
            nullable(m.width),
            nullable(m.meanVelocity),
            nullable(m.uncertaintyPercent),
            textValue(m.method),
            textValue(m.observer),
            QString::fromUtf8(inputs),
            QString::fromUtf8(figures),
            nullableText(m.fileSha256)};
}

QByteArray curvePointsJson(const std::vector<CurvePoint>& points) {
    QJsonArray array;
    for (const CurvePoint& point : points) {
        QJsonObject object{{QStringLiteral("H"), point.stage}, {QStringLiteral("Q"), point.discharge}};
        if (!point.measurementUid.isEmpty()) object.insert(QStringLiteral("measurement"), point.measurementUid);
        if (point.excluded) {
            object.insert(QStringLiteral("excluded"), true);
            object.insert(QStringLiteral("reason"), point.exclusionReason);
        }
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

CurveRecord curveFrom(const QSqlQuery& q) {
    CurveRecord record;
    record.stamp = stampFrom(q);
    const int c = kStampColumns;
    record.stationUid = q.value(c).toString();
    record.curve.coefficient = q.value(c + 1).toDouble();
    record.curve.zeroFlowStage = q.value(c + 2).toDouble();
    record.curve.exponent = q.value(c + 3).toDouble();
    record.curve.validFrom = QDate::fromString(q.value(c + 4).toString(), Qt::ISODate);
    record.curve.validTo = QDate::fromString(q.value(c + 5).toString(), Qt::ISODate);
    record.standardErrorPercent = optionalDouble(q.value(c + 6));
    record.fitted = moment(q.value(c + 7));
    for (const QJsonValue& value : QJsonDocument::fromJson(q.value(c + 8).toByteArray()).array()) {
        const QJsonObject object = value.toObject();
        record.points.push_back({object.value(QStringLiteral("H")).toDouble(),
                                 object.value(QStringLiteral("Q")).toDouble(),
                                 object.value(QStringLiteral("measurement")).toString(),
                                 object.value(QStringLiteral("excluded")).toBool(),
                                 object.value(QStringLiteral("reason")).toString()});
    }
    return record;
}

QVariantList curveValues(const CurveRecord& r) {
    return {nullableText(r.stationUid),
            r.curve.coefficient,
            r.curve.zeroFlowStage,
            r.curve.exponent,
            dayText(r.curve.validFrom),
            dayText(r.curve.validTo),
            nullable(r.standardErrorPercent),
            milliseconds(r.fitted),
            QString::fromUtf8(curvePointsJson(r.points))};
}

// LIKE's own characters in the user's text match themselves.
QString likePattern(const QString& text) {
    QString escaped = text;
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    escaped.replace(u'%', QStringLiteral("\\%"));
    escaped.replace(u'_', QStringLiteral("\\_"));
    return u'%' + escaped + u'%';
}

QString orderColumn(LogOrder order) {
    switch (order) {
        case LogOrder::Start: return QStringLiteral("l.start_utc");
        case LogOrder::End: return QStringLiteral("l.end_utc");
        case LogOrder::Label: return QStringLiteral("l.label");
        case LogOrder::Station:
            return QStringLiteral("(SELECT s.code FROM stations s WHERE s.uid = l.station_uid AND s.deleted = 0)");
        case LogOrder::Rows: return QStringLiteral("l.rows");
        case LogOrder::Length: return QStringLiteral("l.length_m");
        case LogOrder::Path: return QStringLiteral("l.path");
    }
    return QStringLiteral("l.start_utc");
}

// The WHERE clause of a filter, with its values to bind in order.
std::pair<QString, QVariantList> whereClause(const LogFilter& filter) {
    QString where = QStringLiteral("WHERE l.deleted = 0");
    QVariantList values;
    if (!filter.stationUid.isEmpty()) {
        where += QStringLiteral(" AND l.station_uid = ?");
        values << filter.stationUid;
    }
    if (filter.from.isValid()) {
        where += QStringLiteral(" AND l.end_utc >= ?");
        values << filter.from.toMSecsSinceEpoch();
    }
    if (filter.to.isValid()) {
        where += QStringLiteral(" AND l.start_utc <= ?");
        values << filter.to.toMSecsSinceEpoch();
    }
    if (filter.kind) {
        where += QStringLiteral(" AND l.kind = ?");
        values << logKindName(*filter.kind);
    }
    if (!filter.label.isEmpty()) {
        where += QStringLiteral(" AND l.label = ?");
        values << filter.label;
    }
    if (!filter.text.isEmpty()) {
        where += QStringLiteral(
            " AND (l.label LIKE ? ESCAPE '\\' OR l.path LIKE ? ESCAPE '\\' OR l.station_uid IN "
            "(SELECT s.uid FROM stations s WHERE s.deleted = 0 AND (s.name LIKE ? ESCAPE '\\' OR s.code LIKE ? "
            "ESCAPE '\\')))");
        const QString pattern = likePattern(filter.text);
        values << pattern << pattern << pattern << pattern;
    }
    if (!filter.includeMissing) where += QStringLiteral(" AND l.missing = 0");
    return {where, values};
}

}  // namespace

QString Catalogue::defaultPath() {
    // The window's data folder (its application name is Norvik), whichever
    // program asks: the command-line tools share the window's catalogue.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Norvik/catalogue.sqlite");
}

Catalogue::Catalogue(const QString& path) : path_(path), connection_(QStringLiteral("norvik-catalogue-") + newUuid()) {
    try {
        open();
    } catch (...) {
        database_.close();
        database_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(connection_);
        throw;
    }
}

Catalogue::~Catalogue() {
    database_.close();
    database_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connection_);
}

void Catalogue::open() {
    database_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    if (!database_.isValid()) throw StationError(QStringLiteral("Qt 的 SQLite 驱动不可用，无法打开资料库"));
    const QFileInfo file(path_);
    if (file.isDir()) throw StationError(QStringLiteral("资料库 %1 是文件夹，不是文件").arg(path_));
    if (!QDir().mkpath(file.absolutePath())) {
        throw StationError(QStringLiteral("无法建立资料库的文件夹 %1").arg(file.absolutePath()));
    }
    database_.setDatabaseName(path_);
    database_.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!database_.open()) {
        throw StationError(QStringLiteral("无法打开资料库 %1：%2").arg(path_, database_.lastError().text()));
    }
    // Write-ahead logging lets the browser read while a scan writes; a full
    // sync keeps every committed change through a power cut.
    for (const QString& pragma : {QStringLiteral("PRAGMA journal_mode = WAL"), QStringLiteral("PRAGMA synchronous = FULL")}) {
        QSqlQuery query(database_);
        if (!query.exec(pragma)) {
            throw StationError(QStringLiteral("资料库 %1 无法使用：%2").arg(path_, query.lastError().text()));
        }
    }
    migrateCatalogue(database_);

    QSqlQuery read = prepared(QStringLiteral("SELECT value FROM catalogue WHERE key = 'installation'"));
    execute(read);
    if (read.next()) {
        installation_ = read.value(0).toString();
    } else {
        installation_ = newUuid();
        QSqlQuery write = prepared(QStringLiteral("INSERT INTO catalogue (key, value) VALUES ('installation', ?)"));
        write.addBindValue(installation_);
        execute(write);
    }
}

int Catalogue::schemaVersion() { return catalogueVersion(database_); }

QSqlQuery Catalogue::prepared(const QString& statement) {
    QSqlQuery query(database_);
    query.setForwardOnly(true);
    if (!query.prepare(statement)) {
        throw StationError(QStringLiteral("资料库 %1 出错：%2").arg(path_, query.lastError().text()));
    }
    return query;
}

void Catalogue::execute(QSqlQuery& query) {
    if (!query.exec()) throw StationError(QStringLiteral("资料库 %1 出错：%2").arg(path_, query.lastError().text()));
}

void Catalogue::inTransaction(const std::function<void()>& work) {
    if (!database_.transaction()) {
        throw StationError(QStringLiteral("资料库 %1 出错：%2").arg(path_, database_.lastError().text()));
    }
    try {
        work();
    } catch (...) {
        database_.rollback();
        throw;
    }
    if (!database_.commit()) {
        const QString problem = database_.lastError().text();
        database_.rollback();
        throw StationError(QStringLiteral("资料库 %1 出错：%2").arg(path_, problem));
    }
}

namespace {

// INSERT, or UPDATE of the record with the same uid. The synced revision is
// the sync's to change: a save leaves it as it was.
QString upsertStatement(const Table& table) {
    QStringList columns{QStringLiteral("uid"), QStringLiteral("revision"), QStringLiteral("modified_utc"),
                        QStringLiteral("modified_by"), QStringLiteral("deleted")};
    columns += table.columns;
    QStringList placeholders, updates;
    for (const QString& column : columns) {
        placeholders << QStringLiteral("?");
        if (column != u"uid") updates << QStringLiteral("%1 = excluded.%1").arg(column);
    }
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) ON CONFLICT(uid) DO UPDATE SET %4")
        .arg(table.name, columns.join(u", "), placeholders.join(u", "), updates.join(u", "));
}

}  // namespace

void Catalogue::write(const QString& statement, RecordStamp& stamp, const QVariantList& values, const QString& what) {
    RecordStamp written = stamp;
    if (written.uid.isEmpty()) written.uid = newUuid();
    written.revision = newUuid();
    written.modified = QDateTime::currentDateTimeUtc();
    written.modifiedBy = installation_;
    written.deleted = false;
    QSqlQuery query = prepared(statement);
    query.addBindValue(written.uid);
    query.addBindValue(written.revision);
    query.addBindValue(written.modified.toMSecsSinceEpoch());
    query.addBindValue(written.modifiedBy);
    query.addBindValue(0);
    for (const QVariant& value : values) query.addBindValue(value);
    if (!query.exec()) {
        throw StationError(QStringLiteral("资料库 %1 无法保存%2：%3").arg(path_, what, query.lastError().text()));
    }
    stamp = written;
}

Station Catalogue::saveStation(Station record) {
    write(upsertStatement(kStations), record.stamp, stationValues(record), QStringLiteral("测站"));
    return record;
}

LogRecord Catalogue::saveLog(LogRecord record) {
    // A file indexed again is the same record.
    if (record.stamp.uid.isEmpty()) {
        if (const auto existing = logByPath(record.path)) record.stamp = existing->stamp;
    }
    write(upsertStatement(kLogs), record.stamp, logValues(record), QStringLiteral("日志"));
    return record;
}

MarkRecord Catalogue::saveMark(MarkRecord record) {
    write(upsertStatement(kMarks), record.stamp, markValues(record), QStringLiteral("标记"));
    return record;
}

MeasurementRecord Catalogue::saveMeasurement(MeasurementRecord record) {
    write(upsertStatement(kMeasurements), record.stamp, measurementValues(record), QStringLiteral("测流成果"));
    return record;
}

CurveRecord Catalogue::saveCurve(CurveRecord record) {
    write(upsertStatement(kCurves), record.stamp, curveValues(record), QStringLiteral("水位流量关系"));
    return record;
}

bool Catalogue::markDeleted(const QString& table, const QString& uid) {
    QSqlQuery query = prepared(
        QStringLiteral("UPDATE %1 SET deleted = 1, revision = ?, modified_utc = ?, modified_by = ? "
                       "WHERE uid = ? AND deleted = 0")
            .arg(table));
    query.addBindValue(newUuid());
    query.addBindValue(QDateTime::currentMSecsSinceEpoch());
    query.addBindValue(installation_);
    query.addBindValue(uid);
    execute(query);
    return query.numRowsAffected() > 0;
}

bool Catalogue::removeStation(const QString& uid) { return markDeleted(kStations.name, uid); }
bool Catalogue::removeLog(const QString& uid) { return markDeleted(kLogs.name, uid); }
bool Catalogue::removeMeasurement(const QString& uid) { return markDeleted(kMeasurements.name, uid); }
bool Catalogue::removeCurve(const QString& uid) { return markDeleted(kCurves.name, uid); }
bool Catalogue::removeMark(const QString& uid) { return markDeleted(kMarks.name, uid); }

bool Catalogue::updateLogFile(const QString& uid, const LogFileState& state) {
    QSqlQuery query = prepared(QStringLiteral(
        "UPDATE logs SET path = ?, file_size = ?, file_mtime_utc = ?, file_sha256 = ?, missing = ? WHERE uid = ?"));
    query.addBindValue(textValue(state.path));
    query.addBindValue(state.size);
    query.addBindValue(milliseconds(state.modified));
    query.addBindValue(nullableText(state.sha256));
    query.addBindValue(state.missing ? 1 : 0);
    query.addBindValue(uid);
    if (!query.exec()) {
        throw StationError(QStringLiteral("资料库 %1 无法保存日志：%2").arg(path_, query.lastError().text()));
    }
    return query.numRowsAffected() > 0;
}

std::vector<Station> Catalogue::stations() {
    QSqlQuery query = prepared(kStations.select() + QStringLiteral("WHERE deleted = 0 ORDER BY code, id"));
    execute(query);
    std::vector<Station> stations;
    while (query.next()) stations.push_back(stationFrom(query));
    return stations;
}

std::optional<Station> Catalogue::station(const QString& uid) {
    QSqlQuery query = prepared(kStations.select() + QStringLiteral("WHERE uid = ? AND deleted = 0"));
    query.addBindValue(uid);
    execute(query);
    if (!query.next()) return std::nullopt;
    return stationFrom(query);
}

std::optional<Station> Catalogue::stationByCode(const QString& code) {
    QSqlQuery query = prepared(kStations.select() + QStringLiteral("WHERE code = ? AND deleted = 0"));
    query.addBindValue(code);
    execute(query);
    if (!query.next()) return std::nullopt;
    return stationFrom(query);
}

std::vector<LogRecord> Catalogue::logs(const LogFilter& filter) {
    auto [where, values] = whereClause(filter);
    QStringList columns;
    for (const QString& column : kStampSelect.split(QStringLiteral(", "))) columns << QStringLiteral("l.") + column;
    for (const QString& column : kLogs.columns) columns << QStringLiteral("l.") + column;
    const QString direction = filter.descending ? QStringLiteral("DESC") : QStringLiteral("ASC");
    QString statement = QStringLiteral("SELECT %1 FROM logs l %2 ORDER BY %3 %4, l.id %4")
                            .arg(columns.join(u", "), where, orderColumn(filter.order), direction);
    if (filter.limit >= 0 || filter.offset > 0) {
        statement += QStringLiteral(" LIMIT ? OFFSET ?");
        values << (filter.limit >= 0 ? filter.limit : -1) << filter.offset;
    }
    QSqlQuery query = prepared(statement);
    for (const QVariant& value : values) query.addBindValue(value);
    execute(query);
    std::vector<LogRecord> logs;
    while (query.next()) logs.push_back(logFrom(query));
    return logs;
}

qint64 Catalogue::countLogs(const LogFilter& filter) {
    const auto [where, values] = whereClause(filter);
    QSqlQuery query = prepared(QStringLiteral("SELECT count(*) FROM logs l ") + where);
    for (const QVariant& value : values) query.addBindValue(value);
    execute(query);
    return query.next() ? query.value(0).toLongLong() : 0;
}

std::optional<LogRecord> Catalogue::log(const QString& uid) {
    QSqlQuery query = prepared(kLogs.select() + QStringLiteral("WHERE uid = ? AND deleted = 0"));
    query.addBindValue(uid);
    execute(query);
    if (!query.next()) return std::nullopt;
    return logFrom(query);
}

std::optional<LogRecord> Catalogue::logByPath(const QString& path) {
    QSqlQuery query = prepared(kLogs.select() + QStringLiteral("WHERE path = ? AND deleted = 0"));
    query.addBindValue(path);
    execute(query);
    if (!query.next()) return std::nullopt;
    return logFrom(query);
}

QStringList Catalogue::logLabels() {
    QSqlQuery query =
        prepared(QStringLiteral("SELECT DISTINCT label FROM logs WHERE deleted = 0 AND label <> '' ORDER BY label"));
    execute(query);
    QStringList labels;
    while (query.next()) labels << query.value(0).toString();
    return labels;
}

std::vector<LogRecord> Catalogue::logsInFolder(const QString& folder) {
    // A range of paths instead of LIKE, so the index on path serves it and
    // no character of the folder's name is taken for a pattern.
    const QString prefix = QDir::cleanPath(folder) + u'/';
    QString end = prefix;
    end.back() = QChar(u'/' + 1);
    QSqlQuery query =
        prepared(kLogs.select() + QStringLiteral("WHERE deleted = 0 AND path >= ? AND path < ? ORDER BY path"));
    query.addBindValue(prefix);
    query.addBindValue(end);
    execute(query);
    std::vector<LogRecord> logs;
    while (query.next()) {
        LogRecord log = logFrom(query);
        if (!log.path.mid(prefix.size()).contains(u'/')) logs.push_back(std::move(log));
    }
    return logs;
}

std::vector<LogRecord> Catalogue::logsWithDigest(const QString& sha256) {
    QSqlQuery query = prepared(kLogs.select() + QStringLiteral("WHERE deleted = 0 AND file_sha256 = ? ORDER BY id"));
    query.addBindValue(sha256);
    execute(query);
    std::vector<LogRecord> logs;
    while (query.next()) logs.push_back(logFrom(query));
    return logs;
}

std::vector<MarkRecord> Catalogue::marks(const QString& stationUid) {
    QSqlQuery query =
        prepared(kMarks.select() + QStringLiteral("WHERE station_uid = ? AND deleted = 0 ORDER BY time_utc, id"));
    query.addBindValue(stationUid);
    execute(query);
    std::vector<MarkRecord> marks;
    while (query.next()) marks.push_back(markFrom(query));
    return marks;
}

std::vector<MeasurementRecord> Catalogue::measurements(const QString& stationUid) {
    QSqlQuery query = prepared(kMeasurements.select() +
                               QStringLiteral("WHERE station_uid = ? AND deleted = 0 ORDER BY time_utc, id"));
    query.addBindValue(stationUid);
    execute(query);
    std::vector<MeasurementRecord> measurements;
    while (query.next()) measurements.push_back(measurementFrom(query));
    return measurements;
}

std::optional<MeasurementRecord> Catalogue::measurement(const QString& uid) {
    QSqlQuery query = prepared(kMeasurements.select() + QStringLiteral("WHERE uid = ? AND deleted = 0"));
    query.addBindValue(uid);
    execute(query);
    if (!query.next()) return std::nullopt;
    return measurementFrom(query);
}

std::optional<MeasurementRecord> Catalogue::measurementByFile(const QString& path) {
    QSqlQuery query =
        prepared(kMeasurements.select() + QStringLiteral("WHERE file_path = ? AND deleted = 0 ORDER BY id LIMIT 1"));
    query.addBindValue(path);
    execute(query);
    if (!query.next()) return std::nullopt;
    return measurementFrom(query);
}

std::optional<MarkRecord> Catalogue::markFromFile(const QString& sourcePath, const QDateTime& time, double latitude,
                                                  double longitude) {
    QSqlQuery query = prepared(kMarks.select() +
                               QStringLiteral("WHERE source_path = ? AND time_utc = ? AND latitude = ? AND "
                                              "longitude = ? AND deleted = 0 LIMIT 1"));
    query.addBindValue(sourcePath);
    query.addBindValue(milliseconds(time));
    query.addBindValue(latitude);
    query.addBindValue(longitude);
    execute(query);
    if (!query.next()) return std::nullopt;
    return markFrom(query);
}

std::vector<CurveRecord> Catalogue::curves(const QString& stationUid) {
    QSqlQuery query = prepared(kCurves.select() +
                               QStringLiteral("WHERE station_uid = ? AND deleted = 0 ORDER BY valid_from, id"));
    query.addBindValue(stationUid);
    execute(query);
    std::vector<CurveRecord> curves;
    while (query.next()) curves.push_back(curveFrom(query));
    return curves;
}

std::optional<CurveRecord> Catalogue::curve(const QString& uid) {
    QSqlQuery query = prepared(kCurves.select() + QStringLiteral("WHERE uid = ? AND deleted = 0"));
    query.addBindValue(uid);
    execute(query);
    if (!query.next()) return std::nullopt;
    return curveFrom(query);
}

std::optional<CurveRecord> Catalogue::curveOn(const QString& stationUid, const QDate& day) {
    // ISO dates compare as text; a NULL end is open.
    QSqlQuery query = prepared(kCurves.select() +
                               QStringLiteral("WHERE station_uid = ? AND deleted = 0 "
                                              "AND (valid_from IS NULL OR valid_from <= ?) "
                                              "AND (valid_to IS NULL OR valid_to >= ?) "
                                              "ORDER BY valid_from DESC, fitted_utc DESC, id DESC LIMIT 1"));
    const QString text = day.toString(Qt::ISODate);
    query.addBindValue(stationUid);
    query.addBindValue(text);
    query.addBindValue(text);
    execute(query);
    if (!query.next()) return std::nullopt;
    return curveFrom(query);
}

}  // namespace norvik
