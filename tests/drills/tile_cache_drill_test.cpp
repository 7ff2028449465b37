// Drills on the tile cache from outside, with the cache in programs of its
// own (tile_cache_drill): the disk under it fills up and empties again; two
// programs share one cache folder under one limit.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTemporaryDir>

#include "map/tiles/tile_cache.h"
#include "test_support.h"

using namespace norvik;
using namespace norvik::testing;

namespace {

class CacheProgram {
public:
    CacheProgram(const QString& folder, qint64 limit, const QString& faultFlag = {}) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!faultFlag.isEmpty()) {
            environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(NORVIK_FAILING_DISK));
            environment.insert(QStringLiteral("NORVIK_FAULT_FOLDER"), folder);
            environment.insert(QStringLiteral("NORVIK_FAULT_FLAG"), faultFlag);
            QString sanitizer = environment.value(QStringLiteral("ASAN_OPTIONS"));
            if (!sanitizer.isEmpty()) sanitizer += u':';
            environment.insert(QStringLiteral("ASAN_OPTIONS"), sanitizer + QStringLiteral("verify_asan_link_order=0"));
        }
        process_.setProcessEnvironment(environment);
        dieWithThisProcess(process_);
        process_.start(QStringLiteral(NORVIK_TILE_CACHE_DRILL),
                       {folder, QString::number(limit), QString::number(kFullDiskPauseMs)});
        ready_ = waitReady();
    }

    ~CacheProgram() {
        if (process_.state() != QProcess::NotRunning) {
            process_.write("quit\n");
            if (!process_.waitForFinished(10000)) process_.kill();
            process_.waitForFinished(5000);
        }
    }

    bool ready() const { return ready_; }

    // Runs one command and returns the lines it answered with.
    QStringList run(const QString& command) {
        process_.write(command.toUtf8() + '\n');
        const qsizetype from = lines_.size();
        if (!waitReady()) return {QStringLiteral("no answer")};
        return lines_.mid(from, lines_.size() - from - 1);
    }

    QStringList lines() const { return lines_; }

    static constexpr int kFullDiskPauseMs = 200;

private:
    bool waitReady() {
        const qsizetype readies = lines_.count(QStringLiteral("ready"));
        return waitUntil(
            [&] {
                pending_ += process_.readAllStandardOutput();
                qsizetype end;
                while ((end = pending_.indexOf('\n')) >= 0) {
                    lines_ << QString::fromUtf8(pending_.left(end));
                    pending_.remove(0, end + 1);
                }
                return lines_.count(QStringLiteral("ready")) > readies || process_.state() == QProcess::NotRunning;
            },
            60000) &&
               lines_.count(QStringLiteral("ready")) > readies;
    }

    QProcess process_;
    QByteArray pending_;
    QStringList lines_;
    bool ready_ = false;
};

// On a full disk no tile is counted as stored that is not; the user is told
// once; caching resumes by itself once there is room again, and the file
// holds exactly the tiles reported stored.
TEST(TileCacheDrill, AFullDiskStopsCachingWithoutLyingAndCachingResumes) {
    QTemporaryDir folder;
    const QString flag = folder.filePath("fault");
    const QString cacheFolder = folder.filePath("tiles");
    QDir().mkpath(cacheFolder);
    QStringList stored;
    {
        CacheProgram program(cacheFolder, qint64{1} << 30, flag);
        ASSERT_TRUE(program.ready());
        QStringList answer = program.run("write osm 0 5 20000");
        EXPECT_EQ(answer.filter("stored ").size(), 5) << answer.join(u'|').toStdString();
        stored << answer.filter("stored ");

        QFile fault(flag);
        ASSERT_TRUE(fault.open(QIODevice::WriteOnly));
        fault.write("ENOSPC");
        fault.close();
        answer = program.run("write osm 100 5 20000");
        EXPECT_EQ(answer.filter("failed ").size(), 5) << answer.join(u'|').toStdString();
        EXPECT_EQ(answer.filter(QRegularExpression("^failed \\d+ diskFull$")).size(), 5);
        EXPECT_EQ(answer.filter("notice ").size(), 1);
        EXPECT_TRUE(answer.filter("notice ").value(0).contains("磁盘已满"));

        ASSERT_TRUE(QFile::remove(flag));
        QTest::qWait(CacheProgram::kFullDiskPauseMs + 100);
        answer = program.run("write osm 200 5 20000");
        EXPECT_EQ(answer.filter("stored ").size(), 5) << answer.join(u'|').toStdString();
        EXPECT_EQ(answer.filter("notice ").size(), 1);
        EXPECT_TRUE(answer.filter("notice ").value(0).contains("磁盘空间已恢复"));
        stored << answer.filter("stored ");
    }
    tiles::TileCache cache(cacheFolder, qint64{1} << 30);
    const auto osm = *tiles::tileLayer("osm");
    QStringList found;
    for (qint64 x = 0; x < 205; ++x) {
        if (cache.contains(osm, {17, x, 500})) found << QStringLiteral("stored %1").arg(x);
    }
    EXPECT_EQ(found, stored);
}

// Two programs writing into one cache folder at once keep it under the one
// limit: each reads the size from the databases, not from its own count.
TEST(TileCacheDrill, TwoProgramsSharingTheFolderStayUnderTheLimit) {
    QTemporaryDir folder;
    constexpr qint64 kLimit = 1024 * 1024;
    {
        CacheProgram first(folder.path(), kLimit);
        CacheProgram second(folder.path(), kLimit);
        ASSERT_TRUE(first.ready());
        ASSERT_TRUE(second.ready());
        for (int round = 0; round < 10; ++round) {
            const QStringList a = first.run(QStringLiteral("write osm %1 12 16000").arg(round * 100));
            const QStringList b = second.run(QStringLiteral("write gaode_road %1 12 16000").arg(round * 100));
            ASSERT_EQ(a.filter("stored ").size() + b.filter("stored ").size(), 24) << a.join(u'|').toStdString();
            // Each reads the same size from the databases, at any moment within the limit.
            const qint64 used = first.run("used").value(0).section(u' ', 1).toLongLong();
            EXPECT_EQ(second.run("used").value(0).section(u' ', 1).toLongLong(), used);
            EXPECT_LE(used, kLimit) << round;
        }
        // 240 tiles of 16 kB were written: 3.75 MB under a 1 MB limit.
        EXPECT_GT(first.run("used").value(0).section(u' ', 1).toLongLong(), kLimit / 2);
    }
    // What the two left on disk.
    qint64 onDisk = 0;
    for (const QFileInfo& file : QDir(folder.path()).entryInfoList(QDir::Files)) onDisk += file.size();
    EXPECT_LE(onDisk, kLimit) << onDisk;
}

}  // namespace
