#include "station/team_sync.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <set>

#include "platform/mailbox.h"
#include "station/catalogue_scan.h"
#include "station/log_figures.h"
#include "station/station_error.h"
#include "station/sync_records.h"
#include "station/team_schema.h"

namespace norvik {

using sync::ColumnKind;
using sync::FileKind;
using sync::LocalTransaction;
using sync::Row;
using sync::TableLayout;
using sync::runLocal;

TeamAddress TeamAddress::fromUrl(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::TolerantMode);
    if (!url.isValid() || (url.scheme() != u"postgresql" && url.scheme() != u"postgres")) {
        throw StationError(QStringLiteral("团队数据库地址应为 postgresql://用户@主机:端口/数据库"));
    }
    if (!url.password().isEmpty()) {
        throw StationError(QStringLiteral("团队数据库地址中不能含密码；命令行请用环境变量 PGPASSWORD"));
    }
    TeamAddress address;
    address.host = url.host();
    address.user = url.userName();
    address.database = url.path().mid(1);
    const int port = url.port(5432);
    if (address.host.isEmpty()) throw StationError(QStringLiteral("团队数据库地址缺少主机"));
    if (address.user.isEmpty()) throw StationError(QStringLiteral("团队数据库地址缺少用户"));
    if (address.database.isEmpty() || address.database.contains(u'/')) {
        throw StationError(QStringLiteral("团队数据库地址缺少数据库名"));
    }
    if (port <= 0 || port > 65535) throw StationError(QStringLiteral("团队数据库地址的端口无效"));
    address.port = quint16(port);
    return address;
}

QString TeamAddress::url() const {
    QUrl url;
    url.setScheme(QStringLiteral("postgresql"));
    url.setUserName(user);
    url.setHost(host);
    url.setPort(port);
    url.setPath(u'/' + database);
    return url.toString();
}

namespace {

constexpr int kPullBatch = 200;
// A track's line in the team database keeps at most this many points.
constexpr size_t kTrackPoints = 5000;

struct Stopped {};

QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

QString remoteColumn(const sync::Column& column) {
    switch (column.kind) {
        case ColumnKind::Json: return column.name + QStringLiteral("::text");
        case ColumnKind::Date: return QStringLiteral("to_char(%1, 'YYYY-MM-DD')").arg(column.name);
        default: return column.name;
    }
}

// The file's name as another laptop may use it: its last part only, so a
// name from the team database never leads out of the folder.
QString safeFileName(const QString& name, const QString& uid, const QString& suffix) {
    QString last = name.section(u'/', -1).section(u'\\', -1);
    last.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    last = last.trimmed();
    if (last.isEmpty() || last == u"." || last == u"..") last = uid + suffix;
    return last;
}

class Remote {
public:
    Remote(const TeamAddress& address, const QString& password)
        : name_(QStringLiteral("norvik-team-") + newUuid()) {
        database_ = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name_);
        if (!database_.isValid()) {
            throw StationError(QStringLiteral("Qt 的 PostgreSQL 驱动（libqt6sql6-psql）不可用，无法连接团队数据库"));
        }
        database_.setHostName(address.host);
        database_.setPort(address.port);
        database_.setDatabaseName(address.database);
        database_.setUserName(address.user);
        if (!password.isEmpty()) database_.setPassword(password);
        // A cut link shows as an error within about half a minute instead of a wait without end.
        database_.setConnectOptions(QStringLiteral(
            "connect_timeout=10;keepalives=1;keepalives_idle=10;keepalives_interval=5;keepalives_count=3;"
            "application_name=norvik"));
        if (!database_.open()) {
            const QString problem = teamProblemOf(database_.lastError());
            close();
            throw StationError(QStringLiteral("无法连接团队数据库 %1：%2").arg(address.url(), problem));
        }
    }
    ~Remote() { close(); }

    QSqlDatabase& database() { return database_; }

    QSqlQuery run(const QString& statement, const QVariantList& values = {}) {
        lastState_.clear();
        QSqlQuery query(database_);
        query.setForwardOnly(true);
        bool ok = query.prepare(statement);
        for (const QVariant& value : values) query.addBindValue(value);
        ok = ok && query.exec();
        if (!ok) {
            lastState_ = query.lastError().nativeErrorCode();
            const QString problem = teamProblemOf(query.lastError());
            // Ended before the statement goes, so the server can still free it.
            rollback();
            throw StationError(QStringLiteral("团队数据库出错：%1").arg(problem));
        }
        return query;
    }
    QString lastState() const { return lastState_; }

    void begin() {
        lastState_.clear();
        if (!database_.transaction()) {
            throw StationError(QStringLiteral("团队数据库出错：%1").arg(teamProblemOf(database_.lastError())));
        }
        inTransaction_ = true;
    }
    void commit() {
        inTransaction_ = false;
        if (!database_.commit()) {
            lastState_ = database_.lastError().nativeErrorCode();
            const QString problem = teamProblemOf(database_.lastError());
            database_.rollback();
            throw StationError(QStringLiteral("团队数据库出错：%1").arg(problem));
        }
    }
    void rollback() {
        if (!inTransaction_) return;
        inTransaction_ = false;
        database_.rollback();
    }

private:
    void close() {
        database_.close();
        database_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
    }

    QString name_;
    QSqlDatabase database_;
    QString lastState_;
    bool inTransaction_ = false;
};

// Rolls back a remote transaction that did not reach its commit.
class RemoteTransaction {
public:
    explicit RemoteTransaction(Remote& remote) : remote_(remote) { remote_.begin(); }
    ~RemoteTransaction() {
        if (open_) remote_.rollback();
    }
    void commit() {
        open_ = false;
        remote_.commit();
    }

private:
    Remote& remote_;
    bool open_ = true;
};

class TeamSync {
public:
    TeamSync(Catalogue& catalogue, const TeamAddress& address, const QString& password, const SyncOptions& options)
        : catalogue_(catalogue), local_(catalogue.database()), address_(address), password_(password), options_(options) {}

    SyncReport run() {
        report_.team = address_.url();
        try {
            step({SyncProgress::Stage::Connecting, 0, 1, {}, {}, false});
            Remote remote(address_, password_);
            remote_ = &remote;
            const TeamDatabaseState state = prepareTeamDatabase(remote.database());
            report_.teamId = state.teamId;
            report_.postgis = state.postgis;
            if (state.teamId.isEmpty()) throw StationError(QStringLiteral("团队数据库没有 ID，不是本程序建立的"));
            loadState();
            step({SyncProgress::Stage::Connecting, 1, 1, {}, {}, false});
            pull();
            push();
            runLocal(local_, QStringLiteral("UPDATE sync_state SET last_sync_utc = ? WHERE team = ?"),
                     {QDateTime::currentMSecsSinceEpoch(), report_.teamId});
        } catch (const Stopped&) {
            report_.stopped = true;
        }
        remote_ = nullptr;
        QSqlQuery open = runLocal(
            local_, QStringLiteral("SELECT count(*) FROM (SELECT DISTINCT table_name, uid FROM sync_conflicts)"));
        if (open.next()) report_.openConflicts = open.value(0).toInt();
        return report_;
    }

private:
    void step(const SyncProgress& progress) {
        if (options_.progress && !options_.progress(progress)) throw Stopped{};
    }

    void loadState() {
        QSqlQuery query = runLocal(local_, QStringLiteral("SELECT pulled_up_to, files_folder FROM sync_state WHERE team = ?"),
                                   {report_.teamId});
        QString recorded;
        if (query.next()) {
            cursor_ = query.value(0).toLongLong();
            recorded = query.value(1).toString();
        }
        query.finish();
        QString folder = options_.filesFolder;
        if (folder.isEmpty()) folder = recorded;
        if (folder.isEmpty()) folder = QFileInfo(catalogue_.path()).absolutePath() + QStringLiteral("/team_files");
        filesFolder_ = QDir::cleanPath(QDir(folder).absolutePath());
        report_.filesFolder = filesFolder_;
        runLocal(local_,
                 QStringLiteral("INSERT INTO sync_state (team, pulled_up_to, files_folder) VALUES (?, ?, ?) "
                                "ON CONFLICT(team) DO UPDATE SET files_folder = excluded.files_folder"),
                 {report_.teamId, cursor_, filesFolder_});
    }

    void saveCursor() {
        runLocal(local_, QStringLiteral("UPDATE sync_state SET pulled_up_to = ? WHERE team = ?"), {cursor_, report_.teamId});
    }

    // ---- taking the team's changes ----

    QString unionOfChanges(const QString& select) {
        QStringList parts;
        for (const TableLayout& layout : sync::tableLayouts()) {
            parts << select.arg(layout.name);
        }
        return parts.join(QStringLiteral(" UNION ALL "));
    }

    QVariantList cursorForEachTable() {
        QVariantList values;
        for (size_t i = 0; i < sync::tableLayouts().size(); ++i) values << cursor_;
        return values;
    }

    std::vector<std::pair<const TableLayout*, Row>> remoteRows(qint64 after, qint64 upTo) {
        std::vector<std::pair<const TableLayout*, Row>> rows;
        for (const TableLayout& layout : sync::tableLayouts()) {
            QStringList columns{QStringLiteral("uid, revision, modified_utc, modified_by, deleted, change_seq")};
            for (const sync::Column& column : layout.columns) columns << remoteColumn(column);
            if (layout.file != FileKind::None) columns << QStringLiteral("file_name, file_sha256, file_size");
            QSqlQuery query = remote_->run(QStringLiteral("SELECT %1 FROM norvik.%2 WHERE change_seq > ? AND change_seq <= ? "
                                                          "ORDER BY change_seq")
                                               .arg(columns.join(u", "), layout.name),
                                           {after, upTo});
            while (query.next()) {
                Row row;
                row.uid = query.value(0).toString();
                row.revision = query.value(1).toString();
                row.modifiedUtc = query.value(2).toLongLong();
                row.modifiedBy = query.value(3).toString();
                row.deleted = query.value(4).toBool();
                row.changeSeq = query.value(5).toLongLong();
                int at = 6;
                for (const sync::Column& column : layout.columns) row.values << sync::canonical(column.kind, query.value(at++));
                if (layout.file != FileKind::None) {
                    row.fileName = query.value(at++).toString();
                    row.fileSha256 = query.value(at++).toString();
                    if (!query.value(at).isNull()) row.fileSize = query.value(at).toLongLong();
                }
                rows.emplace_back(&layout, std::move(row));
            }
        }
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second.changeSeq < b.second.changeSeq; });
        return rows;
    }

    void pull() {
        QSqlQuery counting = remote_->run(
            QStringLiteral("SELECT count(*) FROM (%1) AS changes")
                .arg(unionOfChanges(QStringLiteral("SELECT change_seq FROM norvik.%1 WHERE change_seq > ?"))),
            cursorForEachTable());
        const int total = counting.next() ? counting.value(0).toInt() : 0;
        counting.finish();
        int done = 0;
        for (;;) {
            QSqlQuery upper = remote_->run(
                QStringLiteral("SELECT max(change_seq) FROM (SELECT change_seq FROM (%1) AS changes "
                               "ORDER BY change_seq LIMIT %2) AS batch")
                    .arg(unionOfChanges(QStringLiteral("SELECT change_seq FROM norvik.%1 WHERE change_seq > ?")))
                    .arg(kPullBatch),
                cursorForEachTable());
            if (!upper.next() || upper.value(0).isNull()) break;
            const qint64 upTo = upper.value(0).toLongLong();
            upper.finish();
            bool cursorBehind = false;
            for (auto& [layout, row] : remoteRows(cursor_, upTo)) {
                const bool written = take(*layout, row);
                cursor_ = row.changeSeq;
                cursorBehind = !written;
                step({SyncProgress::Stage::Pulling, ++done, std::max(total, done), layout->name, row.uid, false});
            }
            // What needed no write moved only the cursor: one write for the batch.
            if (cursorBehind) saveCursor();
            cursor_ = std::max(cursor_, upTo);
        }
        saveCursor();
        takeWaiting();
    }

    // Whether the catalogue's state of the record is still what a plan was made on.
    static bool sameState(const std::optional<Row>& a, const std::optional<Row>& b) {
        if (a.has_value() != b.has_value()) return false;
        return !a || (a->revision == b->revision && a->syncedRevision == b->syncedRevision);
    }

    std::optional<Row> stationWithCode(const Row& remote) {
        const QString code = remote.values.value(1).toString();
        QSqlQuery query = runLocal(local_, QStringLiteral("SELECT uid FROM stations WHERE code = ? AND deleted = 0 AND uid <> ?"),
                                   {code, remote.uid});
        if (!query.next()) return std::nullopt;
        const QString uid = query.value(0).toString();
        query.finish();
        return sync::readLocal(local_, *sync::tableSpec(QStringLiteral("stations")), uid);
    }

    // A station made on two laptops before either synced is one station:
    // this laptop's takes the team's ID, and so do its logs, marks,
    // measurements and curves (those the team has already get a new revision).
    void adoptStationId(const QString& localUid, const QString& teamUid) {
        runLocal(local_, QStringLiteral("UPDATE stations SET uid = ? WHERE uid = ?"), {teamUid, localUid});
        for (const TableLayout& layout : sync::tableLayouts()) {
            if (layout.name == u"stations") continue;
            runLocal(local_,
                     QStringLiteral("UPDATE %1 SET revision = CASE WHEN synced_revision IS NULL THEN revision ELSE ? END, "
                                    "modified_utc = ?, modified_by = ?, station_uid = ? WHERE station_uid = ?")
                         .arg(layout.name),
                     {newUuid(), QDateTime::currentMSecsSinceEpoch(), catalogue_.installationId(), teamUid, localUid});
        }
    }

    // Takes one record of the team's; returns whether the catalogue was written.
    bool take(const TableLayout& layout, Row& remote) {
        for (int attempt = 0;; ++attempt) {
            std::optional<Row> local = sync::readLocal(local_, layout, remote.uid);
            if (local && local->syncedRevision == remote.revision) return false;  // ours is that or newer
            std::optional<Row> sameCode;
            if (!local && layout.name == u"stations" && !remote.deleted) sameCode = stationWithCode(remote);
            // A station of the same code this laptop has given the team already
            // is another station: the team's waits until the code is free here.
            const bool blocked = sameCode && !sameCode->syncedRevision.isEmpty();
            if (blocked) sameCode.reset();
            const Row* mine = local ? &*local : sameCode ? &*sameCode : nullptr;
            const bool echo = local && local->revision == remote.revision;
            const bool changedHere = mine && !echo && mine->revision != mine->syncedRevision &&
                                     !(sameCode && sync::sameValues(layout, *sameCode, remote));
            // Their file is fetched before the transaction: a download never holds the catalogue.
            if (!echo) remote.path = fileFor(layout, remote, mine);

            LocalTransaction transaction(local_);
            if (!sameState(sync::readLocal(local_, layout, remote.uid), local) ||
                (sameCode && !sameState(sync::readLocal(local_, layout, sameCode->uid), sameCode))) {
                if (attempt < 3) continue;
                throw StationError(QStringLiteral("资料库 %1 正被频繁修改，同步稍后再试").arg(catalogue_.path()));
            }
            if (echo) {
                // Ours, given in a sync the link cut before it was noted.
                runLocal(local_, QStringLiteral("UPDATE %1 SET synced_revision = ? WHERE uid = ?").arg(layout.name),
                         {remote.revision, remote.uid});
            } else if (blocked) {
                keepTheirs(layout, remote);
                report_.problems << QStringLiteral("团队的测站 %1（%2）与本机另一个测站代码相同，暂未取回")
                                        .arg(remote.values.value(1).toString(), remote.uid);
            } else {
                if (sameCode) adoptStationId(sameCode->uid, remote.uid);
                if (changedHere) {
                    keepTheirs(layout, remote);
                } else {
                    try {
                        sync::storeLocal(local_, layout, remote);
                        runLocal(local_, QStringLiteral("DELETE FROM sync_conflicts WHERE table_name = ? AND uid = ?"),
                                 {layout.name, remote.uid});
                        ++report_.down[layout.name];
                    } catch (const StationError& error) {
                        // The catalogue cannot take it as it is (a station code another station
                        // here has): it waits beside ours, and the sync goes on.
                        report_.problems << error.text();
                        keepTheirs(layout, remote);
                    }
                }
            }
            runLocal(local_, QStringLiteral("UPDATE sync_state SET pulled_up_to = ? WHERE team = ?"),
                     {remote.changeSeq, report_.teamId});
            transaction.commit();
            return true;
        }
    }

    // The team's records this laptop could not take are tried again after
    // every pull: what was in the way may have changed meanwhile.
    void takeWaiting() {
        QSqlQuery query = runLocal(local_, QStringLiteral("SELECT table_name, uid, their_record FROM sync_conflicts c "
                                                          "WHERE id = (SELECT max(id) FROM sync_conflicts d "
                                                          "WHERE d.table_name = c.table_name AND d.uid = c.uid) ORDER BY id"));
        std::vector<std::tuple<QString, QString, QByteArray>> waiting;
        while (query.next()) waiting.emplace_back(query.value(0).toString(), query.value(1).toString(), query.value(2).toByteArray());
        query.finish();
        for (const auto& [table, uid, record] : waiting) {
            const TableLayout* layout = sync::tableSpec(table);
            if (!layout || sync::readLocal(local_, *layout, uid)) continue;  // a true conflict: the user's to choose
            Row row = sync::rowFromJson(*layout, QJsonDocument::fromJson(record).object());
            row.uid = uid;
            if (layout->name == u"stations" && !row.deleted && stationWithCode(row)) continue;
            try {
                LocalTransaction transaction(local_);
                sync::storeLocal(local_, *layout, row);
                runLocal(local_, QStringLiteral("DELETE FROM sync_conflicts WHERE table_name = ? AND uid = ?"), {table, uid});
                transaction.commit();
                ++report_.down[table];
            } catch (const StationError& error) {
                report_.problems << error.text();
            }
        }
    }

    void keepTheirs(const TableLayout& layout, const Row& remote) {
        runLocal(local_,
                 QStringLiteral("INSERT INTO sync_conflicts (table_name, uid, their_revision, their_record, found_utc) "
                                "VALUES (?, ?, ?, ?, ?) ON CONFLICT DO NOTHING"),
                 {layout.name, remote.uid, remote.revision,
                  QString::fromUtf8(QJsonDocument(sync::rowJson(layout, remote)).toJson(QJsonDocument::Compact)),
                  QDateTime::currentMSecsSinceEpoch()});
        ++report_.newConflicts;
    }

    // Where the team's version of a record has its file on this laptop:
    // ours when the bytes are the same, else the team's files folder,
    // fetched when not there yet. Empty for a record without a file.
    QString fileFor(const TableLayout& layout, const Row& remote, const Row* mine) {
        if (layout.file == FileKind::None) return {};
        if (mine && !mine->path.isEmpty() && !remote.fileSha256.isEmpty() && mine->fileSha256 == remote.fileSha256 &&
            QFileInfo(mine->path).isFile()) {
            return mine->path;
        }
        if (remote.deleted) return mine ? mine->path : QString();
        const QString folder = filesFolder_ + u'/' + layout.filesSubfolder();
        const QString suffix = layout.file == FileKind::Log ? QStringLiteral(".csv") : QStringLiteral(".json");
        const QString name = safeFileName(remote.fileName, remote.uid, suffix);
        const QFileInfo parts(name);
        const QString stem = parts.completeBaseName();
        const QString extension = parts.suffix().isEmpty() ? QString() : u'.' + parts.suffix();
        const QStringList candidates{name, QStringLiteral("%1-%2%3").arg(stem, remote.fileSha256.left(8), extension),
                                     QStringLiteral("%1-%2%3").arg(stem, remote.uid, extension)};
        QString chosen;
        for (const QString& candidate : candidates) {
            const QString path = folder + u'/' + candidate;
            if (sync::pathTaken(local_, layout, path, remote.uid)) continue;
            if (QFileInfo(path).exists() && (remote.fileSha256.isEmpty() || fileSha256(path) != remote.fileSha256)) {
                continue;
            }
            chosen = path;
            break;
        }
        if (chosen.isEmpty()) chosen = folder + u'/' + remote.uid + u'-' + newUuid() + extension;
        if (remote.fileSha256.isEmpty() || QFileInfo(chosen).exists()) return chosen;

        QSqlQuery query = remote_->run(QStringLiteral("SELECT content FROM norvik.files WHERE sha256 = ?"), {remote.fileSha256});
        if (!query.next()) throw StationError(QStringLiteral("团队数据库缺少文件 %1").arg(remote.fileSha256));
        const QByteArray bytes = query.value(0).toByteArray();
        query.finish();
        if (sha256Hex(bytes) != remote.fileSha256) {
            throw StationError(QStringLiteral("团队数据库中的文件 %1 已损坏").arg(remote.fileName));
        }
        if (!QDir().mkpath(folder)) throw StationError(QStringLiteral("无法建立文件夹 %1").arg(folder));
        QSaveFile file(chosen);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
            throw StationError(QStringLiteral("无法写入 %1：%2").arg(chosen, file.errorString()));
        }
        ++report_.filesDown;
        report_.bytesDown += bytes.size();
        step({SyncProgress::Stage::Pulling, 0, 0, layout.name, remote.uid, true});
        return chosen;
    }

    // ---- giving the changes made here ----

    std::vector<QString> unsynced(const TableLayout& layout) {
        QSqlQuery query = runLocal(local_, QStringLiteral("SELECT uid FROM %1 WHERE (synced_revision IS NULL OR synced_revision <> revision) "
                                                          "AND uid NOT IN (SELECT uid FROM sync_conflicts WHERE table_name = ?) "
                                                          "ORDER BY id")
                                               .arg(layout.name),
                                   {layout.name});
        std::vector<QString> uids;
        while (query.next()) uids.push_back(query.value(0).toString());
        return uids;
    }

    void push() {
        std::vector<std::pair<const TableLayout*, QString>> work;
        for (const TableLayout& layout : sync::tableLayouts()) {
            for (QString& uid : unsynced(layout)) work.emplace_back(&layout, std::move(uid));
        }
        const int total = int(work.size());
        int done = 0;
        for (const auto& [layout, uid] : work) {
            give(*layout, uid);
            step({SyncProgress::Stage::Pushing, ++done, total, layout->name, uid, false});
        }
    }

    bool remoteHasFile(const QString& sha256) {
        if (sha256.isEmpty()) return false;
        QSqlQuery query = remote_->run(QStringLiteral("SELECT 1 FROM norvik.files WHERE sha256 = ?"), {sha256});
        return query.next();
    }

    // A log whose file changed since it was indexed is indexed again, so
    // the figures the team gets are those of the bytes it gets.
    void reindexChangedLog(const QString& uid) {
        std::optional<LogRecord> log = catalogue_.log(uid);
        if (!log || !QFileInfo(log->path).isFile() || !logFileChanged(*log)) return;
        try {
            const LogFigures figures = readLogFigures(log->path, log->kind, options_.settings);
            const QFileInfo file(log->path);
            log->start = figures.start;
            log->end = figures.end;
            log->rows = figures.rows;
            log->lengthMetres = figures.lengthMetres;
            log->depthMin = figures.depthMin;
            log->depthMax = figures.depthMax;
            log->bounds = figures.bounds;
            log->fileSize = file.size();
            log->fileModified = file.lastModified().toUTC();
            log->missing = false;
            catalogue_.saveLog(*log);
        } catch (const StationError& error) {
            report_.problems << error.text();
        }
    }

    QVariant trackLine(const Row& row) {
        const QVariant none(QMetaType::fromType<QString>());
        if (row.deleted || row.values.value(0).toString() != u"position" || !QFileInfo(row.path).isFile()) return none;
        std::vector<std::pair<double, double>> track;
        try {
            track = logFiguresOf(row.path, options_.settings).track;
        } catch (const StationError&) {
            return none;
        }
        if (track.size() < 2) return none;
        const size_t stride = (track.size() + kTrackPoints - 1) / kTrackPoints;
        QStringList points;
        for (size_t i = 0; i < track.size(); i += stride) {
            points << QStringLiteral("%1 %2").arg(track[i].second, 0, 'f', 7).arg(track[i].first, 0, 'f', 7);
        }
        if ((track.size() - 1) % stride != 0) {
            points << QStringLiteral("%1 %2").arg(track.back().second, 0, 'f', 7).arg(track.back().first, 0, 'f', 7);
        }
        if (points.size() < 2) return none;
        return QStringLiteral("LINESTRING(%1)").arg(points.join(u", "));
    }

    void give(const TableLayout& layout, const QString& uid) {
        if (layout.file == FileKind::Log) reindexChangedLog(uid);
        std::optional<Row> found = sync::readLocal(local_, layout, uid);
        if (!found || found->revision == found->syncedRevision) return;  // changed meanwhile
        Row row = std::move(*found);

        QString sha256;
        std::optional<qint64> size;
        if (layout.file != FileKind::None) {
            QFile file(row.path);
            if (!row.deleted && !row.path.isEmpty() && file.open(QIODevice::ReadOnly)) {
                const QByteArray bytes = file.readAll();
                file.close();
                sha256 = sha256Hex(bytes);
                size = bytes.size();
                if (sha256 != row.fileSha256) {
                    runLocal(local_, QStringLiteral("UPDATE %1 SET file_sha256 = ? WHERE uid = ?").arg(layout.name), {sha256, uid});
                }
                if (!remoteHasFile(sha256)) {
                    remote_->run(QStringLiteral("INSERT INTO norvik.files (sha256, size, content, uploaded_utc, uploaded_by) "
                                                "VALUES (?, ?, ?, ?, ?) ON CONFLICT (sha256) DO NOTHING"),
                                 {sha256, qint64(bytes.size()), bytes, QDateTime::currentMSecsSinceEpoch(),
                                  catalogue_.installationId()});
                    ++report_.filesUp;
                    report_.bytesUp += bytes.size();
                    step({SyncProgress::Stage::Pushing, 0, 0, layout.name, uid, true});
                }
            } else if (remoteHasFile(row.fileSha256)) {
                sha256 = row.fileSha256;
                size = row.fileSize;
            }
        }
        const QVariant track = layout.file == FileKind::Log && report_.postgis ? trackLine(row) : QVariant();

        QStringList names{QStringLiteral("revision"), QStringLiteral("modified_utc"), QStringLiteral("modified_by"),
                          QStringLiteral("deleted")};
        QVariantList values{row.revision, row.modifiedUtc, row.modifiedBy, row.deleted};
        for (size_t i = 0; i < layout.columns.size(); ++i) {
            names << layout.columns[i].name;
            values << row.values.value(qsizetype(i));
        }
        if (layout.file != FileKind::None) {
            names << QStringLiteral("file_name") << QStringLiteral("file_sha256") << QStringLiteral("file_size");
            values << row.fileName << (sha256.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(sha256))
                   << (size ? QVariant(*size) : QVariant(QMetaType::fromType<qint64>()));
        }

        try {
            RemoteTransaction transaction(*remote_);
            remote_->run(QStringLiteral("SELECT pg_advisory_xact_lock(?)"), {kTeamWriteLock});
            QSqlQuery current =
                remote_->run(QStringLiteral("SELECT revision FROM norvik.%1 WHERE uid = ? FOR UPDATE").arg(layout.name), {uid});
            const bool exists = current.next();
            const QString theirs = exists ? current.value(0).toString() : QString();
            current.finish();
            if (exists && theirs != row.revision && theirs != row.syncedRevision) {
                report_.problems << QStringLiteral("%1 %2 刚在团队数据库中被修改，下次同步时处理").arg(layout.name, uid);
                return;
            }
            if (!exists) {
                QStringList placeholders;
                for (qsizetype i = 0; i < names.size(); ++i) placeholders << QStringLiteral("?");
                remote_->run(QStringLiteral("INSERT INTO norvik.%1 (uid, change_seq, %2) VALUES (?, nextval('norvik.changes'), %3)")
                                 .arg(layout.name, names.join(u", "), placeholders.join(u", ")),
                             QVariantList{uid} + values);
            } else if (theirs != row.revision) {
                QStringList assignments;
                for (const QString& name : names) assignments << name + QStringLiteral(" = ?");
                remote_->run(QStringLiteral("UPDATE norvik.%1 SET change_seq = nextval('norvik.changes'), "
                                            "written_utc = DEFAULT, written_by = DEFAULT, %2 WHERE uid = ?")
                                 .arg(layout.name, assignments.join(u", ")),
                             values + QVariantList{uid});
            }
            if (layout.file == FileKind::Log && report_.postgis && theirs != row.revision) {
                remote_->run(QStringLiteral("UPDATE norvik.logs SET track = ST_GeomFromText(?, 4326) WHERE uid = ?"),
                             {track, uid});
            }
            transaction.commit();
        } catch (const StationError& error) {
            const QString state = remote_->lastState();
            // Another laptop's station has this code: the next sync takes it and joins the two.
            if (state == u"23505" && layout.name == u"stations") {
                report_.problems << QStringLiteral("测站代码 %1 在团队数据库中已属另一个测站，下次同步时合并")
                                        .arg(row.values.value(1).toString());
                return;
            }
            // A record the database refuses (data or constraint) waits; a lost link ends the sync.
            if (state.startsWith(u"22") || state.startsWith(u"23")) {
                report_.problems << QStringLiteral("%1 %2 未送上：%3").arg(layout.name, uid, error.text());
                return;
            }
            throw;
        }
        runLocal(local_, QStringLiteral("UPDATE %1 SET synced_revision = ? WHERE uid = ? AND revision = ?").arg(layout.name),
                 {row.revision, uid, row.revision});
        ++report_.up[layout.name];
    }

    Catalogue& catalogue_;
    QSqlDatabase& local_;
    TeamAddress address_;
    const QString& password_;
    SyncOptions options_;
    SyncReport report_;
    Remote* remote_ = nullptr;
    qint64 cursor_ = 0;
    QString filesFolder_;
};

}  // namespace

SyncReport syncWithTeam(Catalogue& catalogue, const TeamAddress& address, const QString& password,
                        const SyncOptions& options) {
    return TeamSync(catalogue, address, password, options).run();
}

std::vector<SyncConflict> syncConflicts(Catalogue& catalogue) {
    QSqlDatabase& database = catalogue.database();
    QSqlQuery query = runLocal(database, QStringLiteral("SELECT table_name, uid, their_record, found_utc FROM sync_conflicts c "
                                                        "WHERE id = (SELECT max(id) FROM sync_conflicts d "
                                                        "WHERE d.table_name = c.table_name AND d.uid = c.uid) ORDER BY id"));
    std::vector<std::tuple<QString, QString, QByteArray, qint64>> found;
    while (query.next()) {
        found.emplace_back(query.value(0).toString(), query.value(1).toString(), query.value(2).toByteArray(),
                           query.value(3).toLongLong());
    }
    query.finish();
    std::vector<SyncConflict> conflicts;
    for (const auto& [table, uid, theirs, when] : found) {
        const TableLayout* layout = sync::tableSpec(table);
        if (!layout) continue;
        const std::optional<Row> ours = sync::readLocal(database, *layout, uid);
        conflicts.push_back({table, uid, ours ? sync::rowJson(*layout, *ours) : QJsonObject(),
                             QJsonDocument::fromJson(theirs).object(), QDateTime::fromMSecsSinceEpoch(when, Qt::UTC)});
    }
    return conflicts;
}

bool resolveConflict(Catalogue& catalogue, const QString& table, const QString& uid, ConflictChoice choice) {
    const TableLayout* layout = sync::tableSpec(table);
    if (!layout) return false;
    QSqlDatabase& database = catalogue.database();
    LocalTransaction transaction(database);
    QSqlQuery query = runLocal(database,
                               QStringLiteral("SELECT their_revision, their_record FROM sync_conflicts "
                                              "WHERE table_name = ? AND uid = ? ORDER BY id DESC LIMIT 1"),
                               {layout->name, uid});
    if (!query.next()) return false;
    const QString theirRevision = query.value(0).toString();
    const QJsonObject theirs = QJsonDocument::fromJson(query.value(1).toByteArray()).object();
    query.finish();
    if (choice == ConflictChoice::Ours && !sync::readLocal(database, *layout, uid)) return false;
    if (choice == ConflictChoice::Ours) {
        // Ours becomes a revision after theirs: the next sync gives it to the team over theirs.
        runLocal(database,
                 QStringLiteral("UPDATE %1 SET synced_revision = ?, revision = ?, modified_utc = ?, modified_by = ? WHERE uid = ?")
                     .arg(layout->name),
                 {theirRevision, newUuid(), QDateTime::currentMSecsSinceEpoch(), catalogue.installationId(), uid});
    } else {
        Row row = sync::rowFromJson(*layout, theirs);
        row.uid = uid;
        row.revision = theirRevision;
        sync::storeLocal(database, *layout, row);
    }
    runLocal(database, QStringLiteral("DELETE FROM sync_conflicts WHERE table_name = ? AND uid = ?"), {layout->name, uid});
    transaction.commit();
    return true;
}

struct TeamSyncRunner::State {
    EventThread thread;
    std::unique_ptr<Mailbox> worker;
    Mailbox replies;  // on the thread that made the runner
    std::atomic<bool> running{false};
    std::atomic<bool> stopping{false};
};

TeamSyncRunner::TeamSyncRunner() : state_(std::make_shared<State>()) {
    state_->thread.setObjectName(QStringLiteral("team sync"));
    state_->worker = std::make_unique<Mailbox>();
    state_->worker->moveToThread(&state_->thread);
    state_->thread.start();
}

TeamSyncRunner::~TeamSyncRunner() {
    state_->stopping = true;
    // After the running sync's next step; what is still queued is dropped.
    state_->thread.quitAndWait();
}

bool TeamSyncRunner::start(const QString& cataloguePath, const TeamAddress& address, const QString& password,
                           SyncOptions options, std::function<void(const SyncProgress&)> progress,
                           std::function<void(const SyncOutcome&)> done) {
    if (state_->running.exchange(true)) return false;
    state_->stopping = false;
    State* state = state_.get();
    state->worker->post([state, cataloguePath, address, password, options = std::move(options),
                         progress = std::move(progress), done = std::move(done)]() mutable {
        SyncOutcome outcome;
        try {
            Catalogue catalogue(cataloguePath);
            // The options' own progress, if any, is asked on this thread, where the sync is.
            options.progress = [state, progress, own = std::move(options.progress)](const SyncProgress& step) {
                const bool goOn = !own || own(step);
                if (progress) state->replies.post([progress, step] { progress(step); });
                return goOn && !state->stopping.load();
            };
            outcome.report = syncWithTeam(catalogue, address, password, options);
        } catch (const StationError& error) {
            outcome.error = error.text();
        }
        state->running = false;
        state->replies.post([done, outcome] {
            if (done) done(outcome);
        });
    });
    return true;
}

void TeamSyncRunner::stop() { state_->stopping = true; }

bool TeamSyncRunner::running() const { return state_->running; }

}  // namespace norvik
