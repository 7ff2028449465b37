// The catalogue's storage: its migrations from the first version, every
// kind of record written and read back with its sync stamp, and the
// browser's filters and orders.
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include "log_files.h"
#include "station/catalogue.h"
#include "station/catalogue_schema.h"
#include "station/station_error.h"

using namespace norvik;
using norvik::testing::utcDay;

namespace {

// A raw connection to a catalogue file, as another program (or an older
// version of this one) would have it.
class RawDatabase {
public:
    explicit RawDatabase(const QString& path) : name_(QUuid::createUuid().toString()) {
        database_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        database_.setDatabaseName(path);
        EXPECT_TRUE(database_.open()) << database_.lastError().text().toStdString();
    }
    ~RawDatabase() {
        database_.close();
        database_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
    }
    QSqlDatabase& database() { return database_; }
    bool exec(const QString& statement) {
        QSqlQuery query(database_);
        const bool ok = query.exec(statement);
        EXPECT_TRUE(ok) << statement.toStdString() << ": " << query.lastError().text().toStdString();
        return ok;
    }
    QVariant value(const QString& statement) {
        QSqlQuery query(database_);
        if (!query.exec(statement) || !query.next()) return {};
        return query.value(0);
    }
    int version() { return value(QStringLiteral("PRAGMA user_version")).toInt(); }
    bool hasTable(const QString& name) {
        QSqlQuery query(database_);
        query.prepare(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = ?"));
        query.addBindValue(name);
        return query.exec() && query.next() && query.value(0).toInt() == 1;
    }

private:
    QString name_;
    QSqlDatabase database_;
};

QString openingError(const QString& path) {
    try {
        Catalogue catalogue(path);
    } catch (const StationError& error) {
        return error.text();
    }
    return {};
}

class CatalogueTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    QString path() const { return folder.filePath(QStringLiteral("catalogue.sqlite")); }
};

TEST_F(CatalogueTest, ANewCatalogueIsAtTheCurrentVersionAndKeepsItsIdentity) {
    QString installation;
    {
        Catalogue catalogue(path());
        EXPECT_EQ(catalogue.schemaVersion(), currentCatalogueVersion());
        installation = catalogue.installationId();
        EXPECT_FALSE(QUuid::fromString(installation).isNull());
    }
    Catalogue again(path());
    EXPECT_EQ(again.installationId(), installation);
}

TEST_F(CatalogueTest, MigratesAFirstVersionCatalogueKeepingItsRecords) {
    {
        RawDatabase raw(path());
        migrateCatalogue(raw.database(), 1);
        ASSERT_EQ(raw.version(), 1);
        raw.exec(QStringLiteral(
            "INSERT INTO stations (uid, revision, synced_revision, modified_utc, modified_by, name, code) "
            "VALUES ('s-1', 'r-1', 'r-1', 1714550400000, 'laptop-a', '黄河口站', '40101500')"));
        raw.exec(QStringLiteral(
            "INSERT INTO logs (uid, revision, modified_utc, modified_by, path, kind, label, station_uid, "
            "start_utc, end_utc, rows) VALUES ('l-1', 'r-2', 1714550400000, 'laptop-a', '/logs/a.csv', "
            "'position', '测深', 's-1', 1714550400000, 1714554000000, 3600)"));
        EXPECT_FALSE(raw.hasTable(QStringLiteral("sync_conflicts")));
    }
    {
        Catalogue catalogue(path());
        EXPECT_EQ(catalogue.schemaVersion(), currentCatalogueVersion());
        const auto station = catalogue.stationByCode(QStringLiteral("40101500"));
        ASSERT_TRUE(station);
        EXPECT_EQ(station->name, QStringLiteral("黄河口站"));
        EXPECT_EQ(station->stamp.syncedRevision, QStringLiteral("r-1"));
        const auto log = catalogue.logByPath(QStringLiteral("/logs/a.csv"));
        ASSERT_TRUE(log);
        EXPECT_EQ(log->stationUid, QStringLiteral("s-1"));
        EXPECT_EQ(log->rows, 3600);
        EXPECT_EQ(log->start, QDateTime::fromMSecsSinceEpoch(1714550400000, Qt::UTC));
    }
    RawDatabase raw(path());
    EXPECT_TRUE(raw.hasTable(QStringLiteral("sync_conflicts")));
    EXPECT_TRUE(raw.hasTable(QStringLiteral("logs_unsynced")));
}

TEST_F(CatalogueTest, AFailedMigrationLeavesTheVersionBefore) {
    {
        RawDatabase raw(path());
        migrateCatalogue(raw.database(), 1);
        // Something in the way of the second version's first statement.
        raw.exec(QStringLiteral("CREATE TABLE sync_conflicts (x)"));
    }
    EXPECT_TRUE(openingError(path()).contains(QStringLiteral("升级到第 2 版失败"))) << openingError(path()).toStdString();
    RawDatabase raw(path());
    EXPECT_EQ(raw.version(), 1);
    EXPECT_FALSE(raw.hasTable(QStringLiteral("sync_state")));
}

TEST_F(CatalogueTest, RefusesWhatItCannotOpen) {
    {
        RawDatabase raw(path());
        raw.exec(QStringLiteral("PRAGMA user_version = 99"));
    }
    EXPECT_TRUE(openingError(path()).contains(QStringLiteral("第 99 版，比本程序认识的第 %1 版新").arg(currentCatalogueVersion())))
        << openingError(path()).toStdString();

    const QString garbage = folder.filePath(QStringLiteral("garbage.sqlite"));
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    EXPECT_FALSE(openingError(garbage).isEmpty());
    EXPECT_TRUE(openingError(folder.path()).contains(QStringLiteral("是文件夹")));
}

TEST_F(CatalogueTest, EveryKindOfRecordComesBackAsWritten) {
    Catalogue catalogue(path());
    const Station station = catalogue.saveStation(
        {{}, QStringLiteral("利津站"), QStringLiteral("40104200"), 37.52, 118.30, 1.234, QStringLiteral("1985国家高程基准")});
    EXPECT_FALSE(station.stamp.uid.isEmpty());
    EXPECT_EQ(station.stamp.modifiedBy, catalogue.installationId());
    const auto stationBack = catalogue.station(station.stamp.uid);
    ASSERT_TRUE(stationBack);
    EXPECT_EQ(stationBack->code, QStringLiteral("40104200"));
    EXPECT_EQ(stationBack->gaugeDatum, 1.234);
    EXPECT_EQ(stationBack->datumName, QStringLiteral("1985国家高程基准"));
    EXPECT_EQ(stationBack->stamp.revision, station.stamp.revision);

    LogRecord log;
    log.path = QStringLiteral("/data/GPS_Data_LOG/20240501_12352000.csv");
    log.label = QStringLiteral("测深");
    log.stationUid = station.stamp.uid;
    log.start = utcDay(1, 4, 35);
    log.end = utcDay(1, 5, 10);
    log.rows = 2100;
    log.lengthMetres = 812.5;
    log.depthMin = 0.4;
    log.depthMax = 3.9;
    log.bounds = GeoBox{37.50, 118.28, 37.53, 118.31};
    log.fileSize = 123456;
    log.fileModified = utcDay(1, 5, 11);
    const LogRecord savedLog = catalogue.saveLog(log);
    const auto logBack = catalogue.log(savedLog.stamp.uid);
    ASSERT_TRUE(logBack);
    EXPECT_EQ(logBack->path, log.path);
    EXPECT_EQ(logBack->kind, LogKind::Position);
    EXPECT_EQ(logBack->start, log.start);
    EXPECT_EQ(logBack->end, log.end);
    EXPECT_EQ(logBack->lengthMetres, 812.5);
    EXPECT_EQ(logBack->depthMax, 3.9);
    ASSERT_TRUE(logBack->bounds);
    EXPECT_EQ(logBack->bounds->east, 118.31);
    EXPECT_EQ(logBack->fileSize, 123456);
    EXPECT_EQ(logBack->fileModified, log.fileModified);
    EXPECT_FALSE(logBack->missing);

    MarkRecord mark;
    mark.stationUid = station.stamp.uid;
    mark.logUid = savedLog.stamp.uid;
    mark.time = utcDay(1, 4, 40);
    mark.latitude = 37.51;
    mark.longitude = 118.29;
    mark.depth = 2.5;
    mark.number = QStringLiteral("3");
    mark.note = QStringLiteral("浮标投放, \"上断面\"");
    mark.sourcePath = QStringLiteral("/data/GPS_Data_LOG/Marks.csv");
    catalogue.saveMark(mark);
    const auto marks = catalogue.marks(station.stamp.uid);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].note, mark.note);
    EXPECT_EQ(marks[0].depth, 2.5);
    EXPECT_FALSE(marks[0].speed);

    MeasurementRecord measurement;
    measurement.stationUid = station.stamp.uid;
    measurement.filePath = QStringLiteral("/data/测流/20240501.json");
    measurement.time = utcDay(1, 4, 35);
    measurement.waterLevel = 12.31;
    measurement.discharge = 845.2;
    measurement.uncertaintyPercent = 6.5;
    measurement.method = QStringLiteral("浮标法");
    measurement.observer = QStringLiteral("王工");
    measurement.inputFiles = {log.path, QStringLiteral("/data/GPS_Data_LOG/20240501_12500000.csv")};
    measurement.figures = R"({"discharge":845.2,"area":512.0})";
    const MeasurementRecord savedMeasurement = catalogue.saveMeasurement(measurement);
    const auto measurementBack = catalogue.measurement(savedMeasurement.stamp.uid);
    ASSERT_TRUE(measurementBack);
    EXPECT_EQ(measurementBack->inputFiles, measurement.inputFiles);
    EXPECT_EQ(measurementBack->figures, measurement.figures);
    EXPECT_EQ(measurementBack->uncertaintyPercent, 6.5);
    EXPECT_FALSE(measurementBack->area);
    EXPECT_EQ(measurementBack->observer, QStringLiteral("王工"));

    CurveRecord curve;
    curve.stationUid = station.stamp.uid;
    curve.curve = {41.2, 10.05, 1.71, QDate(2024, 1, 1), QDate()};
    curve.standardErrorPercent = 4.2;
    curve.fitted = utcDay(2, 9);
    curve.points = {{12.31, 845.2, savedMeasurement.stamp.uid, false, {}},
                    {11.02, 300.0, {}, true, QStringLiteral("浮标受风")}};
    const CurveRecord savedCurve = catalogue.saveCurve(curve);
    const auto curveBack = catalogue.curve(savedCurve.stamp.uid);
    ASSERT_TRUE(curveBack);
    EXPECT_EQ(curveBack->curve.exponent, 1.71);
    EXPECT_EQ(curveBack->curve.validFrom, QDate(2024, 1, 1));
    EXPECT_FALSE(curveBack->curve.validTo.isValid());
    ASSERT_EQ(curveBack->points.size(), 2u);
    EXPECT_EQ(curveBack->points[0].measurementUid, savedMeasurement.stamp.uid);
    EXPECT_TRUE(curveBack->points[1].excluded);
    EXPECT_EQ(curveBack->points[1].exclusionReason, QStringLiteral("浮标受风"));
}

TEST_F(CatalogueTest, AChangeIsANewRevisionAndLeavesTheSyncedOneToTheSync) {
    Catalogue catalogue(path());
    Station station = catalogue.saveStation({{}, QStringLiteral("利津站"), QStringLiteral("40104200"), {}, {}, {}, {}});
    {
        RawDatabase raw(path());
        raw.exec(QStringLiteral("UPDATE stations SET synced_revision = revision"));
    }
    const QString first = station.stamp.revision;
    station.name = QStringLiteral("利津水文站");
    station.stamp.syncedRevision.clear();
    const Station changed = catalogue.saveStation(station);
    EXPECT_EQ(changed.stamp.uid, station.stamp.uid);
    EXPECT_NE(changed.stamp.revision, first);
    const auto back = catalogue.station(station.stamp.uid);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, QStringLiteral("利津水文站"));
    EXPECT_EQ(back->stamp.syncedRevision, first);

    // Removing leaves a tombstone with a revision of its own for the team to see.
    EXPECT_TRUE(catalogue.removeStation(station.stamp.uid));
    EXPECT_FALSE(catalogue.removeStation(station.stamp.uid));
    EXPECT_FALSE(catalogue.station(station.stamp.uid));
    RawDatabase raw(path());
    EXPECT_EQ(raw.value(QStringLiteral("SELECT deleted FROM stations")).toInt(), 1);
    EXPECT_NE(raw.value(QStringLiteral("SELECT revision FROM stations")).toString(), changed.stamp.revision);
}

TEST_F(CatalogueTest, OneStationACodeAndOneLogAFile) {
    Catalogue catalogue(path());
    const Station first = catalogue.saveStation({{}, QStringLiteral("甲"), QStringLiteral("001"), {}, {}, {}, {}});
    EXPECT_THROW(catalogue.saveStation({{}, QStringLiteral("乙"), QStringLiteral("001"), {}, {}, {}, {}}), StationError);
    catalogue.removeStation(first.stamp.uid);
    EXPECT_NO_THROW(catalogue.saveStation({{}, QStringLiteral("乙"), QStringLiteral("001"), {}, {}, {}, {}}));

    LogRecord log;
    log.path = QStringLiteral("/logs/a.csv");
    log.rows = 10;
    const LogRecord saved = catalogue.saveLog(log);
    log.rows = 20;  // the file grew and is indexed again
    const LogRecord again = catalogue.saveLog(log);
    EXPECT_EQ(again.stamp.uid, saved.stamp.uid);
    EXPECT_EQ(catalogue.countLogs({}), 1);
    EXPECT_EQ(catalogue.logByPath(log.path)->rows, 20);
}

TEST_F(CatalogueTest, NoticesALogFileThatChangedOrWent) {
    const QString logPath = folder.filePath(QStringLiteral("20240501_12352000.csv"));
    QFile file(logPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("时间,经度,纬度\r\n");
    file.close();
    LogRecord log;
    log.path = logPath;
    log.fileSize = QFileInfo(logPath).size();
    log.fileModified = QFileInfo(logPath).lastModified().toUTC();
    Catalogue catalogue(path());
    const LogRecord saved = catalogue.saveLog(log);
    const auto indexed = catalogue.log(saved.stamp.uid);
    ASSERT_TRUE(indexed);
    EXPECT_FALSE(logFileChanged(*indexed));

    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("2024-05-01,117.1,36.1\r\n");  // recording went on
    file.close();
    EXPECT_TRUE(logFileChanged(*indexed));

    ASSERT_TRUE(QFile::rename(logPath, logPath + QStringLiteral(".moved")));
    EXPECT_TRUE(logFileChanged(*indexed));
}

class CatalogueFilterTest : public CatalogueTest {
protected:
    void SetUp() override {
        catalogue = std::make_unique<Catalogue>(path());
        lijin = catalogue->saveStation({{}, QStringLiteral("利津站"), QStringLiteral("40104200"), {}, {}, {}, {}}).stamp.uid;
        gaocun = catalogue->saveStation({{}, QStringLiteral("高村站"), QStringLiteral("40103800"), {}, {}, {}, {}}).stamp.uid;
        const struct {
            const char* name;
            LogKind kind;
            const char* label;
            QString station;
            QDateTime start, end;
            qint64 rows;
            bool missing;
        } logs[] = {
            {"a.csv", LogKind::Position, "测深", lijin, utcDay(1, 8), utcDay(1, 9), 3600, false},
            {"b.csv", LogKind::Position, "浮标", lijin, utcDay(1, 10), utcDay(1, 10, 20), 1200, false},
            {"c.csv", LogKind::Echo, "测深", lijin, utcDay(1, 8), utcDay(1, 9), 7200, false},
            {"d.csv", LogKind::Position, "测深", gaocun, utcDay(3, 7), utcDay(3, 8), 3000, false},
            // recording started the evening before and ran past midnight into the 5th
            {"e.csv", LogKind::Position, "巡测", gaocun, utcDay(4, 22), utcDay(5, 1), 10800, false},
            {"f 100%_done.csv", LogKind::Position, "", QString(), utcDay(6, 12), utcDay(6, 13), 10, false},
            {"g.csv", LogKind::Position, "测深", lijin, utcDay(7, 8), utcDay(7, 9), 500, true},
        };
        for (const auto& l : logs) {
            LogRecord record;
            record.path = QStringLiteral("/data/GPS_Data_LOG/") + QString::fromUtf8(l.name);
            record.kind = l.kind;
            record.label = QString::fromUtf8(l.label);
            record.stationUid = l.station;
            record.start = l.start;
            record.end = l.end;
            record.rows = l.rows;
            record.missing = l.missing;
            catalogue->saveLog(record);
        }
    }

    QStringList names(const LogFilter& filter) {
        QStringList found;
        for (const LogRecord& log : catalogue->logs(filter)) found << QFileInfo(log.path).fileName();
        if (filter.limit < 0 && filter.offset == 0) {
            EXPECT_EQ(catalogue->countLogs(filter), found.size());
        }
        return found;
    }

    std::unique_ptr<Catalogue> catalogue;
    QString lijin, gaocun;
};

TEST_F(CatalogueFilterTest, FiltersAndOrders) {
    const auto filter = [](auto change) {
        LogFilter f;
        f.order = LogOrder::Path;
        f.descending = false;
        change(f);
        return f;
    };
    const struct {
        const char* name;
        LogFilter filter;
        QStringList expected;
    } cases[] = {
        {"everything", filter([](LogFilter&) {}),
         {"a.csv", "b.csv", "c.csv", "d.csv", "e.csv", "f 100%_done.csv", "g.csv"}},
        {"one station", filter([&](LogFilter& f) { f.stationUid = lijin; }), {"a.csv", "b.csv", "c.csv", "g.csv"}},
        {"echo logs", filter([](LogFilter& f) { f.kind = LogKind::Echo; }), {"c.csv"}},
        {"a label", filter([](LogFilter& f) { f.label = QStringLiteral("测深"); }),
         {"a.csv", "c.csv", "d.csv", "g.csv"}},
        {"a day, with the log that ran into it",
         filter([](LogFilter& f) {
             f.from = utcDay(5, 0);
             f.to = utcDay(5, 23, 59);
         }),
         {"e.csv"}},
        {"from a day on", filter([](LogFilter& f) { f.from = utcDay(6, 0); }), {"f 100%_done.csv", "g.csv"}},
        {"up to a day", filter([](LogFilter& f) { f.to = utcDay(1, 9, 30); }), {"a.csv", "c.csv"}},
        {"text in the station's name", filter([](LogFilter& f) { f.text = QStringLiteral("高村"); }), {"d.csv", "e.csv"}},
        {"text in the station's code", filter([](LogFilter& f) { f.text = QStringLiteral("4010420"); }),
         {"a.csv", "b.csv", "c.csv", "g.csv"}},
        {"text in the label", filter([](LogFilter& f) { f.text = QStringLiteral("巡"); }), {"e.csv"}},
        {"text in the file name", filter([](LogFilter& f) { f.text = QStringLiteral("B.CSV"); }), {"b.csv"}},
        {"LIKE's own characters are plain text", filter([](LogFilter& f) { f.text = QStringLiteral("0%_"); }),
         {"f 100%_done.csv"}},
        {"an underscore is not any character", filter([](LogFilter& f) { f.text = QStringLiteral("a_csv"); }), {}},
        {"quotes are plain text",
         filter([](LogFilter& f) { f.label = QStringLiteral("x' OR '1'='1"); }), {}},
        {"without missing files", filter([&](LogFilter& f) {
             f.stationUid = lijin;
             f.includeMissing = false;
         }),
         {"a.csv", "b.csv", "c.csv"}},
        {"newest first",
         filter([](LogFilter& f) {
             f.order = LogOrder::Start;
             f.descending = true;
         }),
         {"g.csv", "f 100%_done.csv", "e.csv", "d.csv", "b.csv", "c.csv", "a.csv"}},
        {"most rows first",
         filter([](LogFilter& f) {
             f.order = LogOrder::Rows;
             f.descending = true;
             f.limit = 3;
         }),
         {"e.csv", "c.csv", "a.csv"}},
        {"a page",
         filter([](LogFilter& f) {
             f.limit = 2;
             f.offset = 2;
         }),
         {"c.csv", "d.csv"}},
        {"by station code",
         filter([&](LogFilter& f) {
             f.order = LogOrder::Station;
             f.label = QStringLiteral("测深");
         }),
         {"d.csv", "a.csv", "c.csv", "g.csv"}},
    };
    for (const auto& c : cases) EXPECT_EQ(names(c.filter), c.expected) << c.name;

    EXPECT_EQ(catalogue->countLogs({}), 7);
    EXPECT_EQ(catalogue->logLabels(), QStringList({"巡测", "测深", "浮标"}));
}

TEST_F(CatalogueFilterTest, RemovedLogsAreNotFound) {
    const auto log = catalogue->logByPath(QStringLiteral("/data/GPS_Data_LOG/b.csv"));
    ASSERT_TRUE(log);
    EXPECT_TRUE(catalogue->removeLog(log->stamp.uid));
    EXPECT_EQ(catalogue->countLogs({}), 6);
    EXPECT_FALSE(catalogue->log(log->stamp.uid));
}

TEST_F(CatalogueTest, TheCurveThatAppliesOnADay) {
    Catalogue catalogue(path());
    const QString station =
        catalogue.saveStation({{}, QStringLiteral("利津站"), QStringLiteral("40104200"), {}, {}, {}, {}}).stamp.uid;
    const auto save = [&](double exponent, QDate from, QDate to) {
        CurveRecord record;
        record.stationUid = station;
        record.curve = {10, 1, exponent, from, to};
        catalogue.saveCurve(record);
    };
    save(1.5, QDate(2022, 1, 1), QDate(2023, 6, 30));
    save(1.6, QDate(2023, 7, 1), QDate());
    save(1.7, QDate(2024, 3, 1), QDate(2024, 3, 31));  // after a flood changed the control for a month
    const auto exponentOn = [&](QDate day) -> std::optional<double> {
        const auto curve = catalogue.curveOn(station, day);
        if (!curve) return std::nullopt;
        return curve->curve.exponent;
    };
    EXPECT_FALSE(exponentOn(QDate(2021, 12, 31)));
    EXPECT_EQ(exponentOn(QDate(2023, 6, 30)), 1.5);
    EXPECT_EQ(exponentOn(QDate(2023, 7, 1)), 1.6);
    EXPECT_EQ(exponentOn(QDate(2024, 3, 15)), 1.7);
    EXPECT_EQ(exponentOn(QDate(2024, 4, 1)), 1.6);
    EXPECT_EQ(catalogue.curves(station).size(), 3u);
    EXPECT_FALSE(catalogue.curveOn(QStringLiteral("another"), QDate(2024, 4, 1)));
}

}  // namespace
