// The tile cache as a program of its own, for drills from outside: a full
// disk made by the failing-disk library, another program on the same folder.
//   tile_cache_drill <folder> <limit bytes> <full-disk pause ms>
// Standard input, one command a line:
//   write LAYER X COUNT BYTES   writes COUNT tiles of BYTES at zoom 17, from column X
//   used                        reports the size the databases give
//   quit
// Standard output: "stored X" or "failed X <why>" per tile, "notice <text>"
// for what the user would be told, "used <bytes>", and "ready" after each command.
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

#include "map/tiles/tile_cache.h"
#include "map/tiles/tile_failure.h"

namespace {

void report(const QString& line) {
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: tile_cache_drill <folder> <limit bytes> <full-disk pause ms>\n");
        return 2;
    }
    norvik::tiles::TileCache cache(QString::fromLocal8Bit(argv[1]), QByteArray(argv[2]).toLongLong());
    cache.setFullDiskPauseMs(QByteArray(argv[3]).toLongLong());
    cache.setNoticeHandler([](const QString& text) { report(QStringLiteral("notice ") + text); });
    QTextStream input(stdin);
    report(QStringLiteral("ready"));
    QString line;
    while (input.readLineInto(&line)) {
        const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
        if (words.isEmpty()) continue;
        if (words[0] == QLatin1String("quit")) break;
        if (words[0] == QLatin1String("used")) {
            report(QStringLiteral("used %1").arg(cache.usedBytes()));
        } else if (words[0] == QLatin1String("write") && words.size() == 5) {
            const auto layer = norvik::tiles::tileLayer(words[1]);
            const qint64 first = words[2].toLongLong();
            const int count = words[3].toInt();
            QByteArray tile("\x89PNG\r\n\x1a\n");
            tile.append(QByteArray(words[4].toInt() - tile.size(), 'd'));
            for (int i = 0; i < count && layer; ++i) {
                tile[8] = char(i);
                const auto failure = cache.write(*layer, {17, first + i, 500}, tile);
                report(failure == norvik::tiles::TileFailure::None
                           ? QStringLiteral("stored %1").arg(first + i)
                           : QStringLiteral("failed %1 %2").arg(first + i).arg(norvik::tiles::tileFailureCode(failure)));
            }
        }
        report(QStringLiteral("ready"));
    }
    return 0;
}
