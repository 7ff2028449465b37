#include "map/tiles/tile_layer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace norvik::tiles {
namespace {

TEST(TileLayer, UrlsFillTheTemplateAndTheKeyOnlyWhereAsked) {
    TileSettings settings;
    settings.osm = QStringLiteral("https://tiles.example/{z}/{x}/{y}.png");
    settings.tianditu_vector = QStringLiteral("https://t{s}.example/v?x={x}&y={y}&l={z}&tk={key}");
    const TileLayer osm = *tileLayer(QStringLiteral("osm"));
    const TileLayer vector = *tileLayer(QStringLiteral("tianditu_vector"));
    EXPECT_EQ(tileUrl(osm, settings, 15, 26980, 12400), "https://tiles.example/15/26980/12400.png");
    // Without the user's key there is nothing to ask 天地图 for.
    EXPECT_TRUE(tileUrl(vector, settings, 15, 26980, 12400).isEmpty());
    settings.tianditu_key = QStringLiteral("abc123");
    EXPECT_EQ(tileUrl(vector, settings, 15, 26980, 12400), "https://t4.example/v?x=26980&y=12400&l=15&tk=abc123");
    EXPECT_EQ(redactedTileUrl(vector, settings, 15, 26980, 12400),
              "https://t4.example/v?x=26980&y=12400&l=15&tk=***");
}

// Tiles and pixels worked out by hand from the published tile schemes: Web
// Mercator from the top-left corner; Baidu from 0°,0° upwards with 2^(18-z)
// plane units a pixel. The datum shift moves a position by its size in pixels
// (about 0.6 m a pixel at zoom 18).
TEST(TileLayer, APositionFallsOnTheTileAndPixelOfEachLayer) {
    const GeoPoint jinan{117.410639, 36.671211};
    const int zoom = 18;
    for (const auto& layer : tileLayers()) {
        const TilePosition at = tilePosition(layer, jinan, zoom);
        const GeoPoint shown = convert(jinan, Datum::Wgs84, layer.datum);
        double worldX = 0, worldY = 0;
        if (layer.grid == TileGrid::Baidu) {
            const PlanePoint plane = bd09ToBaiduMercator(shown);
            worldX = plane.x;  // one plane unit a pixel at zoom 18
            worldY = plane.y;
            EXPECT_EQ(at.tile.x, static_cast<qint64>(std::floor(worldX / 256))) << layer.name.toStdString();
            EXPECT_EQ(at.tile.y, static_cast<qint64>(std::floor(worldY / 256))) << layer.name.toStdString();
            EXPECT_NEAR(at.pixelX, worldX - at.tile.x * 256.0, 1e-6);
            EXPECT_NEAR(at.pixelY, (at.tile.y + 1) * 256.0 - worldY, 1e-6);
        } else {
            const double n = std::ldexp(1.0, zoom);
            const double latitude = shown.latitude * M_PI / 180;
            worldX = (shown.longitude + 180) / 360 * n * 256;
            worldY = (1 - std::asinh(std::tan(latitude)) / M_PI) / 2 * n * 256;
            EXPECT_EQ(at.tile.x, static_cast<qint64>(worldX / 256)) << layer.name.toStdString();
            EXPECT_EQ(at.tile.y, static_cast<qint64>(worldY / 256)) << layer.name.toStdString();
            EXPECT_NEAR(at.pixelX, worldX - at.tile.x * 256.0, 1e-3);
            EXPECT_NEAR(at.pixelY, worldY - at.tile.y * 256.0, 1e-3);
        }
    }
    // The Gaode tile of the point is a different pixel from OSM's: hundreds
    // of metres at 0.6 m a pixel.
    const TilePosition gaode = tilePosition(*tileLayer(QStringLiteral("gaode_road")), jinan, zoom);
    const TilePosition osm = tilePosition(*tileLayer(QStringLiteral("osm")), jinan, zoom);
    const double apart = std::hypot((gaode.tile.x - osm.tile.x) * 256.0 + gaode.pixelX - osm.pixelX,
                                    (gaode.tile.y - osm.tile.y) * 256.0 + gaode.pixelY - osm.pixelY);
    EXPECT_GT(apart, 300);
}

TEST(TileLayer, RangesCoverTheRectangleOnEveryGrid) {
    const GeoPoint southWest{117.40, 36.66};
    const GeoPoint northEast{117.42, 36.68};
    for (const auto& layer : tileLayers()) {
        for (int zoom : {10, 15, 17}) {
            const TileRange range = tileRange(layer, southWest, northEast, zoom);
            for (const GeoPoint corner : {southWest, northEast, GeoPoint{117.41, 36.67}}) {
                const TileKey tile = tilePosition(layer, corner, zoom).tile;
                EXPECT_GE(tile.x, range.minX) << layer.name.toStdString() << zoom;
                EXPECT_LE(tile.x, range.maxX) << layer.name.toStdString() << zoom;
                EXPECT_GE(tile.y, range.minY) << layer.name.toStdString() << zoom;
                EXPECT_LE(tile.y, range.maxY) << layer.name.toStdString() << zoom;
            }
            EXPECT_GE(range.count(), 1);
        }
    }
    // About 1.8 km square at zoom 17 (about 305 m a tile): 7 or 8 tiles a side.
    const TileRange osm = tileRange(*tileLayer(QStringLiteral("osm")), southWest, northEast, 17);
    EXPECT_GE(osm.count(), 49);
    EXPECT_LE(osm.count(), 81);
}

}  // namespace
}  // namespace norvik::tiles
