#pragma once

#include <QString>

namespace norvik {

// The [tiles] group: where the base maps come from and where they are kept.
// Templates hold {x}, {y}, {z}, and where the provider has mirrors {s};
// 天地图's hold {key}, filled with tianditu_key only when a tile is fetched.
struct TileSettings {
    QString gaode_road = QStringLiteral(
        "https://webrd0{s}.is.autonavi.com/appmaptile?lang=zh_cn&size=1&scale=1&style=8&x={x}&y={y}&z={z}");
    QString gaode_satellite = QStringLiteral("https://webst0{s}.is.autonavi.com/appmaptile?style=6&x={x}&y={y}&z={z}");
    QString baidu_road = QStringLiteral(
        "https://maponline{s}.bdimg.com/tile/?qt=vtile&x={x}&y={y}&z={z}&styles=pl&scaler=1&udt=20240101");
    QString baidu_satellite = QStringLiteral(
        "https://maponline{s}.bdimg.com/starpic/?qt=satepc&u=x={x};y={y};z={z};v=009;type=sate&fm=46&udt=20240101");
    QString tianditu_vector =
        QStringLiteral("https://t{s}.tianditu.gov.cn/DataServer?T=vec_w&x={x}&y={y}&l={z}&tk={key}");
    QString tianditu_vector_annotation =
        QStringLiteral("https://t{s}.tianditu.gov.cn/DataServer?T=cva_w&x={x}&y={y}&l={z}&tk={key}");
    QString tianditu_image =
        QStringLiteral("https://t{s}.tianditu.gov.cn/DataServer?T=img_w&x={x}&y={y}&l={z}&tk={key}");
    QString tianditu_image_annotation =
        QStringLiteral("https://t{s}.tianditu.gov.cn/DataServer?T=cia_w&x={x}&y={y}&l={z}&tk={key}");
    QString osm = QStringLiteral("https://tile.openstreetmap.org/{z}/{x}/{y}.png");
    QString tianditu_key;  // the user's own; never logged
    QString user_agent = QStringLiteral("Norvik/1.2 (field survey client)");
    QString cache_dir = QStringLiteral("tiles");  // relative to the executable's folder unless absolute
    int cache_limit_mb = 512;
};

// What Norvik reads at start, from norvik.ini beside the executable.
struct Settings {
    static constexpr quint16 kServerPort = 4445;

    QString serverHost = QStringLiteral("127.0.0.1");
    quint16 serverPort = kServerPort;  // fixed for the program; tests point it elsewhere
    QString shortDateFormat = QStringLiteral("yyyy/M/d");
    QString longTimeFormat = QStringLiteral("H:mm:ss");
    TileSettings tiles;

    // A missing file gives the defaults; a malformed value falls back to its
    // default with a logged warning.
    static Settings load(const QString& iniPath);
};

}  // namespace norvik
