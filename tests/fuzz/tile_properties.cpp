#include "tile_properties.h"

#include "property_text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

#include "map/tiles/tile_cache.h"
#include "map/tiles/tile_scheme.h"
#include "record/marks.h"

namespace norvik::fuzz {

namespace {

// Qt SQL finds its drivers through the application object; the fuzz
// programs have none of their own.
void needApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    // Never destroyed: at exit Qt SQL's own clean-up would run after its
    // globals are gone.
    static QCoreApplication* const application = new QCoreApplication(argc, argv);
    Q_UNUSED(application);
    // Each damaged input is reported by design; the log would drown the fuzzer's.
    QLoggingCategory::setFilterRules(QStringLiteral("norvik.tiles.*=false\nqt.sql.*=false"));
}

bool formulaStart(const QString& cell) {
    if (cell.isEmpty()) return false;
    const QChar first = cell.front();
    return first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' || first == u'\r';
}

// The fields of one CSV row as a spreadsheet reads them.
QStringList csvFields(const QString& row) {
    QStringList fields;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < row.size(); ++i) {
        const QChar c = row[i];
        if (quoted) {
            if (c == u'"' && i + 1 < row.size() && row[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"' && field.isEmpty()) {
            quoted = true;
        } else if (c == u',') {
            fields << field;
            field.clear();
        } else {
            field += c;
        }
    }
    fields << field;
    return fields;
}

}  // namespace

std::string tileUrlViolation(const std::uint8_t* data, std::size_t size) {
    const QUrl url(QString::fromUtf8(bytesOf(data, size)));
    const auto read = tiles::parseTileUrl(url);
    if (!read) return {};
    const tiles::TileLayer& layer = read->layer;
    const tiles::TileKey& key = read->key;
    if (!tiles::tileLayer(layer.name)) return "an unknown layer was accepted: " + describe(layer.name);
    if (key.zoom < 0 || key.zoom > layer.maxZoom) return "a zoom level the layer has not: " + std::to_string(key.zoom);
    const qint64 side = qint64{1} << key.zoom;
    const bool inside = layer.grid == tiles::TileGrid::WebMercator
                            ? key.x >= 0 && key.y >= 0 && key.x < side && key.y < side
                            : key.x >= -side && key.y >= -side && key.x < side && key.y < side;
    if (!inside) return "a tile outside the layer's world: " + describe(tiles::tileUrlPath(*read));
    const auto again = tiles::parseTileUrl(QUrl(tiles::tileScheme() + u':' + tiles::tileUrlPath(*read)));
    if (!again || again->layer.name != layer.name || !(again->key == key)) {
        return "the address written back reads differently: " + describe(tiles::tileUrlPath(*read));
    }
    return {};
}

std::string mbtilesViolation(const std::uint8_t* data, std::size_t size) {
    needApplication();
    const QByteArray input = bytesOf(data, size);
    QTemporaryDir folder;
    if (!folder.isValid()) return {};
    const QString path = folder.filePath(QStringLiteral("osm.mbtiles"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(input) != input.size()) return {};
    }
    const auto osm = *tiles::tileLayer(QStringLiteral("osm"));
    QByteArray tile("\x89PNG\r\n\x1a\n");
    tile.append(QByteArray(300, 'f'));
    // Reading alone never changes a file the program did not make (ours
    // carry their use table, and are switched to WAL when opened; a file of
    // no bytes becomes one of ours).
    const bool maybeOurs = input.isEmpty() || input.contains("norvik_tile_use");
    const auto asideKeepsTheInput = [&]() -> std::string {
        for (const QString& name :
             QDir(folder.path()).entryList({QStringLiteral("osm.mbtiles.damaged-*")}, QDir::Files)) {
            if (name.endsWith(QLatin1String("-wal")) || name.endsWith(QLatin1String("-shm"))) continue;
            QFile aside(folder.filePath(name));
            if (!aside.open(QIODevice::ReadOnly) || aside.readAll() != input) {
                return "a damaged file moved aside lost bytes: " + name.toStdString();
            }
        }
        return {};
    };
    tiles::TileCache cache(folder.path(), qint64{1} << 30);
    cache.setClock([] { return qint64{1000}; });
    cache.state(osm);
    cache.read(osm, {2, 1, 1});
    cache.contains(osm, {1, 0, 0});
    cache.cachedIn(osm, {2, 0, 3, 0, 3});
    cache.averageTileBytes(osm);
    if (!maybeOurs) {
        if (const std::string lost = asideKeepsTheInput(); !lost.empty()) return lost;
        if (QFile::exists(path) && QDir(folder.path()).entryList({QStringLiteral("osm.mbtiles.damaged-*")}).isEmpty()) {
            QFile kept(path);
            if (!kept.open(QIODevice::ReadOnly) || kept.readAll() != input) return "reading changed a file not ours";
        }
    }
    const tiles::TileFailure stored = cache.write(osm, {5, 3, 4}, tile);
    if (stored == tiles::TileFailure::None && cache.read(osm, {5, 3, 4}) != tile) {
        return "a tile reported stored does not read back";
    }
    cache.usedBytes();
    return {};
}

std::string marksViolation(const std::uint8_t* data, std::size_t size) {
    QTemporaryDir folder;
    if (!folder.isValid()) return {};
    const QString path = folder.filePath(QStringLiteral("Marks.csv"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytesOf(data, size)) != qint64(size)) return {};
    }
    const MarksContents read = readMarks(path);
    if (read.marks.empty()) return {};
    // Written with the program's own rounding, read back, and written again:
    // the second reading equals the first, and the typed texts never change.
    std::vector<Mark> rounds[2];
    const std::vector<Mark>* source = &read.marks;
    for (int round = 0; round < 2; ++round) {
        const QString again = folder.filePath(QStringLiteral("again%1/Marks.csv").arg(round));
        for (const Mark& mark : *source) {
            const QStringList cells = csvFields(markRow(mark));
            if (cells.size() != 7) return "a row of " + std::to_string(cells.size()) + " cells: " + describe(markRow(mark));
            for (int i = 5; i < 7; ++i) {
                if (formulaStart(cells[i])) return "a cell a spreadsheet runs: " + describe(cells[i]);
            }
            if (!appendMark(again, mark).ok) return "the mark could not be written again";
        }
        rounds[round] = readMarks(again).marks;
        if (rounds[round].size() != read.marks.size()) return "marks were lost when written again";
        source = &rounds[round];
    }
    if (rounds[1] != rounds[0]) return "the marks written again read back differently";
    for (size_t i = 0; i < read.marks.size(); ++i) {
        if (rounds[0][i].station != read.marks[i].station || rounds[0][i].note != read.marks[i].note) {
            return "a typed text changed: " + describe(read.marks[i].note);
        }
    }
    return {};
}

}  // namespace norvik::fuzz
