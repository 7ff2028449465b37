// Two laptops sharing the station's record through a real PostgreSQL server:
// records and the logs' bytes up and down, a second sync that changes
// nothing, a link cut half-way (the server stopped under the sync) and the
// next sync finishing, a record changed on both laptops, and the same
// station made on both.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "station/catalogue.h"
#include "station/catalogue_scan.h"
#include "station/log_files.h"
#include "station/station_error.h"
#include "station/team_schema.h"
#include "station/team_sync.h"
#include "support/postgres_server.h"
#include "support/test_support.h"

using namespace norvik;
using namespace norvik::testing;

namespace {

// One laptop: its folder, catalogue and log folder.
struct Laptop {
    QTemporaryDir folder;
    std::unique_ptr<Catalogue> catalogue;
    QString logs;

    Laptop() {
        catalogue = std::make_unique<Catalogue>(folder.filePath(QStringLiteral("catalogue.sqlite")));
        logs = folder.filePath(QStringLiteral("GPS_Data_LOG"));
        QDir().mkpath(logs);
    }
    Catalogue& operator*() { return *catalogue; }
    Catalogue* operator->() { return catalogue.get(); }
    QString filesFolder() const { return folder.filePath(QStringLiteral("team_files")); }
};

// A query on the team database from outside, as another tool would see it.
class TeamView {
public:
    TeamView(const PostgresServer& server, const QString& database) : name_(QUuid::createUuid().toString()) {
        database_ = server.connect(name_, database);
    }
    ~TeamView() {
        database_.close();
        database_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
    }
    QVariant value(const QString& statement, const QVariantList& values = {}) {
        QSqlQuery query(database_);
        query.prepare(statement);
        for (const QVariant& value : values) query.addBindValue(value);
        if (!query.exec() || !query.next()) {
            ADD_FAILURE() << statement.toStdString() << ": " << query.lastError().text().toStdString();
            return {};
        }
        return query.value(0);
    }
    qint64 count(const QString& table) { return value(QStringLiteral("SELECT count(*) FROM norvik.%1").arg(table)).toLongLong(); }

private:
    QString name_;
    QSqlDatabase database_;
};

class TeamSyncTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new PostgresServer;
        if (!server->start()) ADD_FAILURE() << server->problem().toStdString();
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    void SetUp() override {
        if (!server->running()) {
            ASSERT_TRUE(server->startAgain()) << server->problem().toStdString();
        }
        static int databases = 0;
        team.host = QStringLiteral("127.0.0.1");
        team.port = server->port();
        team.user = PostgresServer::user();
        team.database = QStringLiteral("team_%1").arg(++databases);
        ASSERT_TRUE(server->createDatabase(team.database));
    }

    SyncReport sync(Laptop& laptop, std::function<bool(const SyncProgress&)> progress = {}) {
        SyncOptions options;
        options.progress = std::move(progress);
        return syncWithTeam(*laptop, team, server->password(), options);
    }

    // A station with logs of two days, a mark during the first log, a
    // measurement with its file and a curve.
    Station fieldDay(Laptop& laptop, int logs = 2) {
        Station station = laptop->saveStation(
            {{}, QStringLiteral("利津'; DROP TABLE norvik.logs; --"), QStringLiteral("40101500"), 37.51, 118.3, 9.8,
             QStringLiteral("1985国家高程基准")});
        for (int i = 0; i < logs; ++i) {
            const QString stamp = QStringLiteral("202405%1_0835%2000").arg(1 + i % 28, 2, 10, QChar(u'0')).arg(i % 60, 2, 10, QChar(u'0'));
            EXPECT_TRUE(writePositionLog(laptop.logs + u'/' + stamp + QStringLiteral(".csv"), {utcDay(1 + i % 28, 0, i % 60), 40 + i}));
        }
        EXPECT_TRUE(writeEchoLog(laptop.logs + QStringLiteral("/20240501_08350000_SF0050.csv"), utcDay(1, 0, 1), 20));
        EXPECT_TRUE(appendMark(laptop.logs + QStringLiteral("/Marks.csv"),
                               {utcDay(1, 0).addSecs(10), 37.7613, 118.9532, 2.5, 1.4, QStringLiteral("1"), QStringLiteral("起点")})
                        .ok);
        ScanOptions options;
        options.stationUid = station.stamp.uid;
        const ScanReport scanned = scanLogFolder(*laptop, laptop.logs, Settings{}, options);
        EXPECT_EQ(scanned.added, logs + 1);

        const QString file = laptop.folder.filePath(QStringLiteral("测流 5月1日.json"));
        EXPECT_TRUE(writeFile(file, R"({"format":"norvik-measurement","version":1,"name":"5月1日"})"));
        MeasurementRecord measurement;
        measurement.stationUid = station.stamp.uid;
        measurement.filePath = file;
        measurement.time = utcDay(1, 2);
        measurement.waterLevel = 10.42;
        measurement.discharge = 231.5;
        measurement.method = QStringLiteral("浮标法");
        measurement.observer = QStringLiteral("王");
        measurement.inputFiles = {laptop.logs + QStringLiteral("/20240501_08350000.csv")};
        measurement.figures = R"({"discharge":231.5,"area":180.2})";
        measurement.fileSha256 = fileSha256(file);
        laptop->saveMeasurement(measurement);

        CurveRecord curve;
        curve.stationUid = station.stamp.uid;
        curve.curve = {12.5, 9.2, 1.8, QDate(2024, 1, 1), {}};
        curve.standardErrorPercent = 4.2;
        curve.fitted = utcDay(1, 3);
        curve.points = {{10.42, 231.5, {}, false, {}}, {11.0, 400, {}, true, QStringLiteral("浮标被风吹偏")}};
        laptop->saveCurve(curve);
        return station;
    }

    static PostgresServer* server;
    TeamAddress team;
};

PostgresServer* TeamSyncTest::server = nullptr;

int total(const std::map<QString, int>& counts) {
    int sum = 0;
    for (const auto& [table, count] : counts) sum += count;
    return sum;
}

TEST_F(TeamSyncTest, TwoLaptopsShareTheRecordAndASecondSyncChangesNothing) {
    Laptop a, b;
    const Station station = fieldDay(a);

    const SyncReport up = sync(a);
    EXPECT_EQ(up.up, (std::map<QString, int>{{QStringLiteral("stations"), 1},
                                             {QStringLiteral("logs"), 3},
                                             {QStringLiteral("marks"), 1},
                                             {QStringLiteral("measurements"), 1},
                                             {QStringLiteral("rating_curves"), 1}}));
    EXPECT_EQ(total(up.down), 0);
    EXPECT_EQ(up.filesUp, 4);
    EXPECT_FALSE(up.teamId.isEmpty());
    EXPECT_TRUE(up.problems.isEmpty()) << up.problems.join(u'\n').toStdString();
    {
        // The schema is the program's own, made by this first sync.
        TeamView view(*server, team.database);
        EXPECT_EQ(view.value(QStringLiteral("SELECT value FROM norvik.meta WHERE key = 'schema_version'")).toInt(),
                  currentTeamVersion());
        EXPECT_EQ(view.count(QStringLiteral("files")), 4);
        EXPECT_EQ(view.value(QStringLiteral("SELECT name FROM norvik.stations")).toString(), station.name);
        const bool postgis =
            view.value(QStringLiteral("SELECT count(*) FROM pg_available_extensions WHERE name = 'postgis'")).toInt() > 0;
        EXPECT_EQ(up.postgis, postgis);
        EXPECT_EQ(view.value(QStringLiteral("SELECT count(*) FROM information_schema.columns WHERE table_schema = "
                                            "'norvik' AND table_name = 'logs' AND column_name = 'track'"))
                      .toInt(),
                  postgis ? 1 : 0);
    }

    const SyncReport down = sync(b);
    EXPECT_EQ(down.down, up.up);
    EXPECT_EQ(total(down.up), 0);
    EXPECT_EQ(down.filesDown, 4);
    EXPECT_EQ(down.filesFolder, QDir::cleanPath(b.filesFolder()));

    const auto stationB = b->stationByCode(QStringLiteral("40101500"));
    ASSERT_TRUE(stationB);
    EXPECT_EQ(stationB->stamp.uid, station.stamp.uid);
    EXPECT_EQ(stationB->name, station.name);
    EXPECT_EQ(stationB->gaugeDatum, station.gaugeDatum);
    EXPECT_EQ(stationB->datumName, station.datumName);
    EXPECT_EQ(stationB->stamp.revision, stationB->stamp.syncedRevision);

    const std::vector<LogRecord> logsA = a->logs({});
    ASSERT_EQ(logsA.size(), 3u);
    for (const LogRecord& logA : logsA) {
        const auto logB = b->log(logA.stamp.uid);
        ASSERT_TRUE(logB) << logA.path.toStdString();
        // The bytes came along: this laptop can replay and export the log.
        EXPECT_TRUE(logB->path.startsWith(b.filesFolder() + QStringLiteral("/logs/"))) << logB->path.toStdString();
        EXPECT_EQ(QFileInfo(logB->path).fileName(), QFileInfo(logA.path).fileName());
        EXPECT_EQ(fileBytes(logB->path), fileBytes(logA.path));
        EXPECT_FALSE(logFileChanged(*logB));
        EXPECT_FALSE(logB->missing);
        EXPECT_EQ(logB->kind, logA.kind);
        EXPECT_EQ(logB->stationUid, station.stamp.uid);
        EXPECT_EQ(logB->start, logA.start);
        EXPECT_EQ(logB->end, logA.end);
        EXPECT_EQ(logB->rows, logA.rows);
        EXPECT_EQ(logB->lengthMetres, logA.lengthMetres);
        EXPECT_EQ(logB->depthMax, logA.depthMax);
        EXPECT_EQ(logB->bounds.has_value(), logA.bounds.has_value());
        EXPECT_EQ(logB->fileSha256, sha256Hex(fileBytes(logA.path)));
    }
    const std::vector<MarkRecord> marksB = b->marks(station.stamp.uid);
    ASSERT_EQ(marksB.size(), 1u);
    EXPECT_EQ(marksB[0].note, QStringLiteral("起点"));
    EXPECT_EQ(marksB[0].logUid, a->marks(station.stamp.uid)[0].logUid);
    const std::vector<MeasurementRecord> measurementsB = b->measurements(station.stamp.uid);
    ASSERT_EQ(measurementsB.size(), 1u);
    const MeasurementRecord measurementA = a->measurements(station.stamp.uid)[0];
    EXPECT_EQ(measurementsB[0].discharge, 231.5);
    EXPECT_EQ(measurementsB[0].inputFiles, measurementA.inputFiles);
    EXPECT_EQ(QJsonDocument::fromJson(measurementsB[0].figures), QJsonDocument::fromJson(measurementA.figures));
    EXPECT_EQ(fileBytes(measurementsB[0].filePath), fileBytes(measurementA.filePath));
    EXPECT_TRUE(measurementsB[0].filePath.startsWith(b.filesFolder() + QStringLiteral("/measurements/")));
    const std::vector<CurveRecord> curvesB = b->curves(station.stamp.uid);
    ASSERT_EQ(curvesB.size(), 1u);
    EXPECT_EQ(curvesB[0].curve.validFrom, QDate(2024, 1, 1));
    EXPECT_FALSE(curvesB[0].curve.validTo.isValid());
    ASSERT_EQ(curvesB[0].points.size(), 2u);
    EXPECT_EQ(curvesB[0].points[1].exclusionReason, QStringLiteral("浮标被风吹偏"));

    // Nothing new on either side: nothing moves, nothing is written twice.
    for (Laptop* laptop : {&a, &b}) {
        const SyncReport again = sync(*laptop);
        EXPECT_EQ(total(again.up) + total(again.down) + again.filesUp + again.filesDown + again.newConflicts, 0);
    }
    {
        TeamView view(*server, team.database);
        EXPECT_EQ(view.count(QStringLiteral("logs")), 3);
        EXPECT_EQ(view.count(QStringLiteral("files")), 4);
    }

    // B's work of the next day, and a label B corrected, reach A; A's own files stay where they are.
    LogRecord relabelled = *b->log(logsA[0].stamp.uid);
    relabelled.label = QStringLiteral("复测");
    b->saveLog(relabelled);
    MeasurementRecord next = measurementsB[0];
    next.stamp = {};
    next.filePath = b.folder.filePath(QStringLiteral("测流 5月2日.json"));
    ASSERT_TRUE(writeFile(next.filePath, R"({"format":"norvik-measurement","version":1,"name":"5月2日"})"));
    next.time = utcDay(2, 2);
    next.waterLevel = 10.9;
    b->saveMeasurement(next);
    ASSERT_TRUE(b->removeMark(marksB[0].stamp.uid));

    const SyncReport fromB = sync(b);
    EXPECT_EQ(fromB.up.at(QStringLiteral("logs")), 1);
    EXPECT_EQ(fromB.up.at(QStringLiteral("measurements")), 1);
    EXPECT_EQ(fromB.up.at(QStringLiteral("marks")), 1);
    EXPECT_EQ(fromB.filesUp, 1);  // the log's bytes are the team's already
    const SyncReport toA = sync(a);
    EXPECT_EQ(toA.down.at(QStringLiteral("logs")), 1);
    EXPECT_EQ(toA.down.at(QStringLiteral("measurements")), 1);
    EXPECT_EQ(toA.filesDown, 1);
    const auto relabelledA = a->log(logsA[0].stamp.uid);
    EXPECT_EQ(relabelledA->label, QStringLiteral("复测"));
    EXPECT_EQ(relabelledA->path, logsA[0].path);
    EXPECT_EQ(a->measurements(station.stamp.uid).size(), 2u);
    EXPECT_TRUE(a->marks(station.stamp.uid).empty());
}

TEST_F(TeamSyncTest, ALinkCutHalfWayLeavesNoHalfRecordAndTheNextSyncFinishes) {
    Laptop a, b;
    const Station station = fieldDay(a, 12);
    const int logs = 13;  // and the echo log

    // Cut while giving: the sixth log's bytes are up, its record is not.
    int filesUp = 0;
    EXPECT_THROW(sync(a,
                      [&](const SyncProgress& progress) {
                          if (progress.stage == SyncProgress::Stage::Pushing && progress.fileOnly && ++filesUp == 6) {
                              server->shutDown();
                          }
                          return true;
                      }),
                 StationError);
    ASSERT_TRUE(server->startAgain()) << server->problem().toStdString();
    int given = 0;
    {
        TeamView view(*server, team.database);
        EXPECT_EQ(view.count(QStringLiteral("logs")), 5);
        EXPECT_EQ(view.count(QStringLiteral("files")), 6);
        for (const LogRecord& log : a->logs({})) {
            if (log.stamp.syncedRevision.isEmpty()) continue;
            ++given;
            // What this laptop holds as given is on the team whole, at that revision.
            EXPECT_EQ(log.stamp.syncedRevision, log.stamp.revision);
            EXPECT_EQ(view.value(QStringLiteral("SELECT revision FROM norvik.logs WHERE uid = ?"), {log.stamp.uid}).toString(),
                      log.stamp.revision);
        }
    }
    EXPECT_EQ(given, 5);

    const SyncReport finished = sync(a);
    EXPECT_EQ(finished.up.at(QStringLiteral("logs")), logs - 5);
    EXPECT_EQ(finished.filesUp, logs - 6 + 1);  // the sixth log's bytes were up already; and the measurement's
    {
        TeamView view(*server, team.database);
        EXPECT_EQ(view.count(QStringLiteral("logs")), logs);
        EXPECT_EQ(view.count(QStringLiteral("files")), logs + 1);
        EXPECT_EQ(view.count(QStringLiteral("stations")), 1);
    }

    const auto checkWhole = [&](size_t expected) {
        const std::vector<LogRecord> taken = b->logs({});
        EXPECT_EQ(taken.size(), expected);
        QStringList paths;
        for (const LogRecord& log : taken) {
            paths << log.path;
            const auto original = a->log(log.stamp.uid);
            ASSERT_TRUE(original);
            EXPECT_EQ(fileBytes(log.path), fileBytes(original->path)) << log.path.toStdString();
            EXPECT_EQ(log.rows, original->rows);
            EXPECT_EQ(log.stamp.syncedRevision, original->stamp.revision);
        }
        paths.removeDuplicates();
        EXPECT_EQ(paths.size(), qsizetype(expected));
    };
    const auto pulledFiles = [](int count, std::function<bool()> then) {
        return [count, then = std::move(then), seen = 0](const SyncProgress& progress) mutable {
            if (progress.stage == SyncProgress::Stage::Pulling && progress.fileOnly && ++seen == count) return then();
            return true;
        };
    };
    // Stopped by the user between the second log's file and its record: the file waits on disk.
    EXPECT_TRUE(sync(b, pulledFiles(2, [] { return false; })).stopped);
    checkWhole(1);
    // The link cut after the next sync's third download (the waiting file is
    // used, not fetched again): the record in hand is kept whole, the rest waits.
    EXPECT_THROW(sync(b, pulledFiles(3,
                                     [] {
                                         server->shutDown();
                                         return true;
                                     })),
                 StationError);
    ASSERT_TRUE(server->startAgain()) << server->problem().toStdString();
    checkWhole(5);
    EXPECT_EQ(b->stations().size(), 1u);

    const SyncReport resumed = sync(b);
    EXPECT_EQ(resumed.down.at(QStringLiteral("logs")), logs - 5);
    EXPECT_EQ(resumed.filesDown, logs - 5 + 1);  // and the measurement's
    checkWhole(logs);
    // No file twice and none without its record.
    QStringList onDisk = QDir(b.filesFolder() + QStringLiteral("/logs")).entryList(QDir::Files);
    EXPECT_EQ(onDisk.size(), logs);
    EXPECT_EQ(b->measurements(station.stamp.uid).size(), 1u);
    const SyncReport again = sync(b);
    EXPECT_EQ(total(again.down) + again.filesDown, 0);
}

TEST_F(TeamSyncTest, ARecordChangedOnBothLaptopsKeepsBothVersionsUntilTheUserChooses) {
    Laptop a, b;
    const Station station = fieldDay(a, 1);
    sync(a);
    sync(b);
    const QString logUid = a->logs({})[0].stamp.uid;

    Station stationA = *a->station(station.stamp.uid);
    stationA.name = QStringLiteral("利津（甲）");
    a->saveStation(stationA);
    LogRecord logA = *a->log(logUid);
    logA.label = QStringLiteral("甲");
    a->saveLog(logA);
    Station stationB = *b->station(station.stamp.uid);
    stationB.name = QStringLiteral("利津（乙）");
    b->saveStation(stationB);
    LogRecord logB = *b->log(logUid);
    logB.label = QStringLiteral("乙");
    b->saveLog(logB);

    EXPECT_EQ(sync(a).up.at(QStringLiteral("logs")), 1);
    const SyncReport clash = sync(b);
    EXPECT_EQ(clash.newConflicts, 2);
    EXPECT_EQ(clash.openConflicts, 2);
    EXPECT_EQ(total(clash.up) + total(clash.down), 0);  // neither version overwrote the other
    EXPECT_EQ(b->station(station.stamp.uid)->name, QStringLiteral("利津（乙）"));
    {
        TeamView view(*server, team.database);
        EXPECT_EQ(view.value(QStringLiteral("SELECT name FROM norvik.stations")).toString(), QStringLiteral("利津（甲）"));
    }

    const std::vector<SyncConflict> conflicts = syncConflicts(*b);
    ASSERT_EQ(conflicts.size(), 2u);
    for (const SyncConflict& conflict : conflicts) {
        if (conflict.table == u"stations") {
            EXPECT_EQ(conflict.uid, station.stamp.uid);
            EXPECT_EQ(conflict.ours.value(QStringLiteral("name")).toString(), QStringLiteral("利津（乙）"));
            EXPECT_EQ(conflict.theirs.value(QStringLiteral("name")).toString(), QStringLiteral("利津（甲）"));
            EXPECT_EQ(conflict.theirs.value(QStringLiteral("modified_by")).toString(), a->installationId());
        } else {
            ASSERT_EQ(conflict.table, QStringLiteral("logs"));
            EXPECT_EQ(conflict.ours.value(QStringLiteral("label")).toString(), QStringLiteral("乙"));
            EXPECT_EQ(conflict.theirs.value(QStringLiteral("label")).toString(), QStringLiteral("甲"));
            // The same bytes: their version points at the file this laptop has.
            EXPECT_EQ(conflict.theirs.value(QStringLiteral("path")).toString(), logB.path);
        }
    }
    // Waiting for the user changes nothing on the next sync.
    const SyncReport waiting = sync(b);
    EXPECT_EQ(total(waiting.up) + total(waiting.down) + waiting.newConflicts, 0);
    EXPECT_EQ(waiting.openConflicts, 2);

    EXPECT_FALSE(resolveConflict(*b, QStringLiteral("marks"), logUid, ConflictChoice::Ours));
    ASSERT_TRUE(resolveConflict(*b, QStringLiteral("stations"), station.stamp.uid, ConflictChoice::Ours));
    ASSERT_TRUE(resolveConflict(*b, QStringLiteral("logs"), logUid, ConflictChoice::Theirs));
    EXPECT_TRUE(syncConflicts(*b).empty());
    const LogRecord chosen = *b->log(logUid);
    EXPECT_EQ(chosen.label, QStringLiteral("甲"));
    EXPECT_EQ(chosen.path, logB.path);
    EXPECT_EQ(chosen.stamp.revision, chosen.stamp.syncedRevision);

    const SyncReport resolved = sync(b);
    EXPECT_EQ(resolved.up, (std::map<QString, int>{{QStringLiteral("stations"), 1}}));
    EXPECT_EQ(resolved.openConflicts, 0);
    const SyncReport toA = sync(a);
    EXPECT_EQ(toA.down, (std::map<QString, int>{{QStringLiteral("stations"), 1}}));
    EXPECT_EQ(toA.newConflicts, 0);
    EXPECT_EQ(a->station(station.stamp.uid)->name, QStringLiteral("利津（乙）"));
    EXPECT_EQ(a->log(logUid)->label, QStringLiteral("甲"));
}

TEST_F(TeamSyncTest, TheSameStationMadeOnTwoLaptopsBeforeTheyMetBecomesOne) {
    Laptop a, b;
    const Station stationA = a->saveStation({{}, QStringLiteral("利津"), QStringLiteral("40101500"), {}, {}, {}, {}});
    a->saveStation({{}, QStringLiteral("高村"), QStringLiteral("40102000"), {}, {}, {}, {}});
    const Station stationB = b->saveStation({{}, QStringLiteral("利津"), QStringLiteral("40101500"), {}, {}, {}, {}});
    b->saveStation({{}, QStringLiteral("高村站"), QStringLiteral("40102000"), {}, {}, {}, {}});
    ASSERT_TRUE(writePositionLog(b.logs + QStringLiteral("/20240501_08350000.csv"), {utcDay(1, 0), 30}));
    ScanOptions options;
    options.stationUid = stationB.stamp.uid;
    scanLogFolder(*b, b.logs, Settings{}, options);

    sync(a);
    const SyncReport joined = sync(b);
    // The same name: one station under the team's ID. Another name: both versions for the user.
    EXPECT_EQ(joined.newConflicts, 1);
    EXPECT_FALSE(b->station(stationB.stamp.uid));
    EXPECT_EQ(b->stationByCode(QStringLiteral("40101500"))->stamp.uid, stationA.stamp.uid);
    EXPECT_EQ(b->logs({})[0].stationUid, stationA.stamp.uid);
    EXPECT_EQ(joined.up.at(QStringLiteral("logs")), 1);
    EXPECT_EQ(syncConflicts(*b).at(0).theirs.value(QStringLiteral("name")).toString(), QStringLiteral("高村"));
    {
        TeamView view(*server, team.database);
        EXPECT_EQ(view.count(QStringLiteral("stations")), 2);
        EXPECT_EQ(view.value(QStringLiteral("SELECT station_uid FROM norvik.logs")).toString(), stationA.stamp.uid);
    }
    const SyncReport toA = sync(a);
    EXPECT_EQ(toA.down.at(QStringLiteral("logs")), 1);
    EXPECT_EQ(a->logs({})[0].stationUid, stationA.stamp.uid);

    // A code changed on one laptop to one the other has for another station
    // it has not given yet: neither is lost, and the user decides.
    const Station sunkou = b->saveStation({{}, QStringLiteral("孙口"), QStringLiteral("40109999"), {}, {}, {}, {}});
    Station recoded = *a->station(stationA.stamp.uid);
    recoded.code = QStringLiteral("40109999");
    a->saveStation(recoded);
    sync(a);
    const SyncReport clash = sync(b);
    EXPECT_EQ(clash.newConflicts, 1);
    EXPECT_EQ(clash.problems.size(), 2);  // theirs cannot be taken, ours cannot be given
    EXPECT_EQ(b->stationByCode(QStringLiteral("40109999"))->stamp.uid, sunkou.stamp.uid);
    EXPECT_EQ(b->station(stationA.stamp.uid)->code, QStringLiteral("40101500"));
    EXPECT_THROW(resolveConflict(*b, QStringLiteral("stations"), stationA.stamp.uid, ConflictChoice::Theirs), StationError);
    ASSERT_TRUE(resolveConflict(*b, QStringLiteral("stations"), stationA.stamp.uid, ConflictChoice::Ours));
    const SyncReport settled = sync(b);
    EXPECT_EQ(settled.up.at(QStringLiteral("stations")), 2);
    EXPECT_TRUE(settled.problems.isEmpty()) << settled.problems.join(u'\n').toStdString();
    sync(a);
    EXPECT_EQ(a->station(stationA.stamp.uid)->code, QStringLiteral("40101500"));
    EXPECT_EQ(a->stationByCode(QStringLiteral("40109999"))->name, QStringLiteral("孙口"));

    // Removed and made again under its code on one laptop while the other
    // edited it: the removal is a conflict, and the new station waits for the code.
    Station edited = *b->station(stationA.stamp.uid);
    edited.name = QStringLiteral("利津水文站");
    b->saveStation(edited);
    ASSERT_TRUE(a->removeStation(stationA.stamp.uid));
    const Station remade = a->saveStation({{}, QStringLiteral("利津"), QStringLiteral("40101500"), {}, {}, {}, {}});
    sync(a);
    const SyncReport waits = sync(b);
    EXPECT_EQ(waits.newConflicts, 2);
    EXPECT_FALSE(b->station(remade.stamp.uid));
    EXPECT_EQ(b->stationByCode(QStringLiteral("40101500"))->name, QStringLiteral("利津水文站"));
    bool listed = false;
    for (const SyncConflict& conflict : syncConflicts(*b)) {
        if (conflict.uid != remade.stamp.uid) continue;
        listed = true;
        EXPECT_TRUE(conflict.ours.isEmpty());
        EXPECT_EQ(conflict.theirs.value(QStringLiteral("code")).toString(), QStringLiteral("40101500"));
    }
    EXPECT_TRUE(listed);
    EXPECT_FALSE(resolveConflict(*b, QStringLiteral("stations"), remade.stamp.uid, ConflictChoice::Ours));
    ASSERT_TRUE(resolveConflict(*b, QStringLiteral("stations"), stationA.stamp.uid, ConflictChoice::Theirs));
    const SyncReport taken = sync(b);
    EXPECT_EQ(taken.down.at(QStringLiteral("stations")), 1);
    EXPECT_EQ(taken.openConflicts, 1);  // 高村's, still the user's to choose
    EXPECT_EQ(b->stationByCode(QStringLiteral("40101500"))->stamp.uid, remade.stamp.uid);
    EXPECT_FALSE(b->station(stationA.stamp.uid));
}

TEST_F(TeamSyncTest, RefusesWhatItCannotUseWithoutWritingAPassword) {
    Laptop a;
    fieldDay(a, 1);
    const auto failure = [&](const TeamAddress& address, const QString& password) {
        try {
            syncWithTeam(*a, address, password, {});
        } catch (const StationError& error) {
            return error.text();
        }
        return QString();
    };
    const QString wrong = QStringLiteral("Wr0ng-secret-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    const QString refused = failure(team, wrong);
    EXPECT_TRUE(refused.startsWith(QStringLiteral("无法连接团队数据库 postgresql://norvik@127.0.0.1:"))) << refused.toStdString();
    EXPECT_FALSE(refused.contains(wrong));
    TeamAddress nowhere = team;
    nowhere.database = QStringLiteral("no_such_team");
    EXPECT_TRUE(failure(nowhere, server->password()).startsWith(QStringLiteral("无法连接团队数据库")));

    sync(a);
    {
        TeamView view(*server, team.database);
        view.value(QStringLiteral("UPDATE norvik.meta SET value = '99' WHERE key = 'schema_version' RETURNING 1"));
    }
    EXPECT_TRUE(failure(team, server->password()).contains(QStringLiteral("第 99 版，比本程序认识的第 1 版新")));

    // Nothing the program wrote holds either password.
    for (const QString& path : filesUnder(a.folder.path())) {
        const QByteArray bytes = fileBytes(path);
        EXPECT_FALSE(bytes.contains(server->password().toUtf8())) << path.toStdString();
        EXPECT_FALSE(bytes.contains(wrong.toUtf8())) << path.toStdString();
    }

    for (const auto& [url, problem] : std::vector<std::pair<QString, QString>>{
             {QStringLiteral("postgresql://norvik:secret@db.example:5433/team"), QStringLiteral("不能含密码")},
             {QStringLiteral("mysql://norvik@db.example/team"), QStringLiteral("应为 postgresql://")},
             {QStringLiteral("postgresql://db.example/team"), QStringLiteral("缺少用户")},
             {QStringLiteral("postgresql://norvik@db.example"), QStringLiteral("缺少数据库名")},
             {QStringLiteral("postgresql://norvik@:5432/team"), QStringLiteral("缺少主机")}}) {
        try {
            TeamAddress::fromUrl(url);
            ADD_FAILURE() << url.toStdString();
        } catch (const StationError& error) {
            EXPECT_TRUE(error.text().contains(problem)) << url.toStdString() << ": " << error.text().toStdString();
        }
    }
    const TeamAddress parsed = TeamAddress::fromUrl(QStringLiteral("postgres://水文@db.example:5433/黄河"));
    EXPECT_EQ(parsed.user, QStringLiteral("水文"));
    EXPECT_EQ(parsed.host, QStringLiteral("db.example"));
    EXPECT_EQ(parsed.port, 5433);
    EXPECT_EQ(parsed.database, QStringLiteral("黄河"));
    EXPECT_EQ(TeamAddress::fromUrl(QStringLiteral("postgresql://u@h/d")).port, 5432);
}

// The window's way: the sync on a thread of its own, progress and the
// outcome back on the thread that asked, and a stop that keeps what was done.
TEST_F(TeamSyncTest, TheRunnerSyncsOffTheCallingThreadAndStopsWhenAsked) {
    Laptop a;
    fieldDay(a, 6);
    const QString path = a->path();
    a.catalogue.reset();  // the runner opens its own

    TeamSyncRunner runner;
    std::vector<SyncProgress> steps;
    std::vector<SyncOutcome> outcomes;
    bool onCallingThread = true;
    const auto progress = [&](const SyncProgress& step) {
        onCallingThread = onCallingThread && QThread::currentThread() == qApp->thread();
        steps.push_back(step);
    };
    const auto done = [&](const SyncOutcome& outcome) {
        onCallingThread = onCallingThread && QThread::currentThread() == qApp->thread();
        outcomes.push_back(outcome);
    };
    ASSERT_TRUE(runner.start(path, team, server->password(), {}, progress, done));
    EXPECT_FALSE(runner.start(path, team, server->password(), {}, progress, done));
    runner.stop();
    ASSERT_TRUE(waitUntil([&] { return !outcomes.empty(); }, 30000));
    ASSERT_TRUE(outcomes[0].report) << outcomes[0].error.toStdString();
    EXPECT_TRUE(outcomes[0].report->stopped);
    EXPECT_EQ(total(outcomes[0].report->up), 0);

    // Stopped on the sync's own thread after its fifth record: those five stay given.
    SyncOptions fiveRecords;
    auto records = std::make_shared<std::atomic<int>>(0);
    fiveRecords.progress = [records](const SyncProgress& step) {
        return step.stage != SyncProgress::Stage::Pushing || step.fileOnly || ++*records < 5;
    };
    ASSERT_TRUE(runner.start(path, team, server->password(), fiveRecords, progress, done));
    ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 2; }, 30000));
    ASSERT_TRUE(outcomes[1].report) << outcomes[1].error.toStdString();
    EXPECT_TRUE(outcomes[1].report->stopped);
    EXPECT_EQ(total(outcomes[1].report->up), 5);

    steps.clear();
    ASSERT_TRUE(waitUntil([&] { return !runner.running(); }));
    ASSERT_TRUE(runner.start(path, team, server->password(), {}, progress, done));
    ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 3; }, 30000));
    ASSERT_TRUE(outcomes[2].report) << outcomes[2].error.toStdString();
    EXPECT_FALSE(outcomes[2].report->stopped);
    EXPECT_EQ(total(outcomes[2].report->up), 1 + 7 + 1 + 1 + 1 - 5);
    EXPECT_TRUE(onCallingThread);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front().stage, SyncProgress::Stage::Connecting);
    EXPECT_EQ(steps.back().stage, SyncProgress::Stage::Pushing);
    EXPECT_EQ(steps.back().done, steps.back().total);

    // A database that cannot be reached is an outcome too, not a hang.
    TeamAddress nowhere = team;
    nowhere.database = QStringLiteral("no_such_team");
    ASSERT_TRUE(waitUntil([&] { return !runner.running(); }));
    ASSERT_TRUE(runner.start(path, nowhere, server->password(), {}, {}, done));
    ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 4; }, 30000));
    EXPECT_FALSE(outcomes[3].report);
    EXPECT_TRUE(outcomes[3].error.startsWith(QStringLiteral("无法连接团队数据库")));
}

}  // namespace
