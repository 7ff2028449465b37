#include "map/tiles/tile_layer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace norvik::tiles {

namespace {

constexpr double kTileSize = 256;
constexpr double kHalfWorld = 6378137.0 * std::numbers::pi;

QString fill(const TileLayer& layer, const QString& pattern, const QString& key, int zoom, qint64 x, qint64 y) {
    QString url = pattern;
    if (!layer.mirrors.isEmpty()) {
        // The same tile always comes from the same mirror, so the provider's
        // caches and ours agree.
        const qint64 index = ((x + y) % layer.mirrors.size() + layer.mirrors.size()) % layer.mirrors.size();
        url.replace(QStringLiteral("{s}"), layer.mirrors.at(index));
    }
    url.replace(QStringLiteral("{x}"), QString::number(x));
    url.replace(QStringLiteral("{y}"), QString::number(y));
    url.replace(QStringLiteral("{z}"), QString::number(zoom));
    url.replace(QStringLiteral("{key}"), key);
    return url;
}

QString templateOf(const TileLayer& layer, const TileSettings& settings) {
    const struct {
        const char* name;
        QString TileSettings::*field;
    } fields[] = {
        {"gaode_road", &TileSettings::gaode_road},
        {"gaode_satellite", &TileSettings::gaode_satellite},
        {"baidu_road", &TileSettings::baidu_road},
        {"baidu_satellite", &TileSettings::baidu_satellite},
        {"tianditu_vector", &TileSettings::tianditu_vector},
        {"tianditu_vector_annotation", &TileSettings::tianditu_vector_annotation},
        {"tianditu_image", &TileSettings::tianditu_image},
        {"tianditu_image_annotation", &TileSettings::tianditu_image_annotation},
        {"osm", &TileSettings::osm},
    };
    for (const auto& field : fields) {
        if (layer.name == QLatin1String(field.name)) return settings.*field.field;
    }
    return {};
}

// Pixel position of a WGS-84 point in the layer's whole world at `zoom`, x
// east, y down, as the page's map draws it.
std::pair<double, double> worldPixel(const TileLayer& layer, GeoPoint wgs84, int zoom) {
    const GeoPoint shown = convert(wgs84, Datum::Wgs84, layer.datum);
    if (layer.grid == TileGrid::Baidu) {
        const PlanePoint plane = bd09ToBaiduMercator(shown);
        const double scale = std::ldexp(1.0, zoom - 18);
        return {plane.x * scale, -plane.y * scale};
    }
    const PlanePoint plane = webMercator(shown);
    const double worldSize = kTileSize * std::ldexp(1.0, zoom);
    return {(plane.x + kHalfWorld) / (2 * kHalfWorld) * worldSize, (kHalfWorld - plane.y) / (2 * kHalfWorld) * worldSize};
}

qint64 tileIndex(double pixel) { return static_cast<qint64>(std::floor(pixel / kTileSize)); }

// Baidu counts rows upwards, so the row whose top edge is at -y pixels is
// numbered from its bottom edge.
qint64 providerRow(const TileLayer& layer, qint64 row) { return layer.grid == TileGrid::Baidu ? -row - 1 : row; }

}  // namespace

const QList<TileLayer>& tileLayers() {
    static const QList<TileLayer> layers = {
        {QStringLiteral("gaode_road"), TileGrid::WebMercator, Datum::Gcj02, QStringLiteral("1234"), 18, false, 15000},
        {QStringLiteral("gaode_satellite"), TileGrid::WebMercator, Datum::Gcj02, QStringLiteral("1234"), 18, false,
         30000},
        {QStringLiteral("baidu_road"), TileGrid::Baidu, Datum::Bd09, QStringLiteral("0123"), 19, false, 15000},
        {QStringLiteral("baidu_satellite"), TileGrid::Baidu, Datum::Bd09, QStringLiteral("0123"), 19, false, 30000},
        {QStringLiteral("tianditu_vector"), TileGrid::WebMercator, Datum::Wgs84, QStringLiteral("01234567"), 18, true,
         15000},
        {QStringLiteral("tianditu_vector_annotation"), TileGrid::WebMercator, Datum::Wgs84,
         QStringLiteral("01234567"), 18, true, 8000},
        {QStringLiteral("tianditu_image"), TileGrid::WebMercator, Datum::Wgs84, QStringLiteral("01234567"), 18, true,
         30000},
        {QStringLiteral("tianditu_image_annotation"), TileGrid::WebMercator, Datum::Wgs84, QStringLiteral("01234567"),
         18, true, 8000},
        {QStringLiteral("osm"), TileGrid::WebMercator, Datum::Wgs84, QString(), 19, false, 15000},
    };
    return layers;
}

std::optional<TileLayer> tileLayer(const QString& name) {
    for (const auto& layer : tileLayers()) {
        if (layer.name == name) return layer;
    }
    return std::nullopt;
}

QString tileUrl(const TileLayer& layer, const TileSettings& settings, int zoom, qint64 x, qint64 y) {
    const QString pattern = templateOf(layer, settings);
    if (pattern.isEmpty() || (pattern.contains(QStringLiteral("{key}")) && settings.tianditu_key.isEmpty())) return {};
    return fill(layer, pattern, settings.tianditu_key, zoom, x, y);
}

QString redactedTileUrl(const TileLayer& layer, const TileSettings& settings, int zoom, qint64 x, qint64 y) {
    return fill(layer, templateOf(layer, settings), QStringLiteral("***"), zoom, x, y);
}

TilePosition tilePosition(const TileLayer& layer, GeoPoint wgs84, int zoom) {
    const auto [x, y] = worldPixel(layer, wgs84, zoom);
    const qint64 column = tileIndex(x);
    const qint64 row = tileIndex(y);
    return {{zoom, column, providerRow(layer, row)}, x - column * kTileSize, y - row * kTileSize};
}

TileRange tileRange(const TileLayer& layer, GeoPoint southWest, GeoPoint northEast, int zoom) {
    // The datum shift bends the rectangle's edges by a few metres, so the
    // corners and the edges' midpoints bound it closely enough.
    double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
    const double middleLongitude = (southWest.longitude + northEast.longitude) / 2;
    const double middleLatitude = (southWest.latitude + northEast.latitude) / 2;
    for (double longitude : {southWest.longitude, middleLongitude, northEast.longitude}) {
        for (double latitude : {southWest.latitude, middleLatitude, northEast.latitude}) {
            const auto [x, y] = worldPixel(layer, {longitude, latitude}, zoom);
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    }
    TileRange range;
    range.zoom = zoom;
    range.minX = tileIndex(minX);
    range.maxX = tileIndex(maxX);
    if (layer.grid == TileGrid::WebMercator) {
        const qint64 last = (qint64{1} << zoom) - 1;
        range.minX = std::clamp<qint64>(range.minX, 0, last);
        range.maxX = std::clamp<qint64>(range.maxX, 0, last);
        range.minY = std::clamp<qint64>(tileIndex(minY), 0, last);
        range.maxY = std::clamp<qint64>(tileIndex(maxY), 0, last);
    } else {
        range.minY = providerRow(layer, tileIndex(maxY));
        range.maxY = providerRow(layer, tileIndex(minY));
    }
    return range;
}

}  // namespace norvik::tiles
