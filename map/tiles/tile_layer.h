#pragma once

#include <QList>
#include <QString>

#include <optional>

#include "map/tiles/datum.h"
#include "platform/settings.h"

namespace norvik::tiles {

// How a provider numbers its tiles: the usual Web Mercator square (x east, y
// south from the top-left corner) or Baidu's own plane (x east, y north from
// 0°, 0°, 2^(18-z) plane units a pixel).
enum class TileGrid { WebMercator, Baidu };

// One provider layer: its name is the [tiles] key of its URL template, the
// name of its cache file and the layer part of the tile addresses the page
// asks for.
struct TileLayer {
    QString name;
    TileGrid grid = TileGrid::WebMercator;
    Datum datum = Datum::Wgs84;
    QString mirrors;  // the values {s} takes, one character each
    int maxZoom = 18;
    bool needsKey = false;
    int typicalTileBytes = 20000;  // for the download estimate before anything is cached

    // The provider whose servers the layer comes from ("gaode", "tianditu"):
    // its layers share request slots and health.
    QString provider() const { return name.section(u'_', 0, 0); }
};

const QList<TileLayer>& tileLayers();
std::optional<TileLayer> tileLayer(const QString& name);

// The URL of one tile: the layer's template with x, y, z, the mirror and the
// key filled in. Empty when the layer needs a key and none is set.
QString tileUrl(const TileLayer& layer, const TileSettings& settings, int zoom, qint64 x, qint64 y);
// The same URL with the key blotted out, for logs.
QString redactedTileUrl(const TileLayer& layer, const TileSettings& settings, int zoom, qint64 x, qint64 y);

struct TileKey {
    int zoom = 0;
    qint64 x = 0;
    qint64 y = 0;
    friend bool operator==(const TileKey&, const TileKey&) = default;
};

// Where a WGS-84 position falls on a layer at a zoom: the tile in the
// provider's own numbering and the pixel inside it (from its top-left).
struct TilePosition {
    TileKey tile;
    double pixelX = 0;
    double pixelY = 0;
};
TilePosition tilePosition(const TileLayer& layer, GeoPoint wgs84, int zoom);

// The tiles covering a WGS-84 rectangle at one zoom, as inclusive ranges.
struct TileRange {
    int zoom = 0;
    qint64 minX = 0;
    qint64 maxX = -1;
    qint64 minY = 0;
    qint64 maxY = -1;
    qint64 count() const { return maxX < minX || maxY < minY ? 0 : (maxX - minX + 1) * (maxY - minY + 1); }
};
TileRange tileRange(const TileLayer& layer, GeoPoint southWest, GeoPoint northEast, int zoom);

}  // namespace norvik::tiles
