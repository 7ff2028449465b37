#pragma once

#include <QString>

#include <vector>

namespace norvik {

struct SettingField;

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
    QString cache_dir = QStringLiteral("tiles");  // relative to the data folder (Services::dataFolder) unless absolute
    int cache_limit_mb = 512;
    int max_tile_kb = 4096;  // a tile body beyond this is cut off and counted as failed
};

// The team's shared database of the station's record (PostgreSQL); no
// host: the laptop keeps its record to itself. The password is a secret.
struct TeamDatabaseSettings {
    QString host;
    int port = 5432;
    QString database;
    QString user;
    QString password;
};

// What a deployment fixes, read at start from norvik.ini beside the
// executable. The user may override the values of fields() in the settings
// dialog; those overrides live in the user's settings file under the same
// keys and win.
struct Settings {
    static constexpr quint16 kServerPort = 4445;

    QString serverHost = QStringLiteral("127.0.0.1");
    quint16 serverPort = kServerPort;  // fixed for the program; tests point it elsewhere
    QString shortDateFormat = QStringLiteral("yyyy/M/d");
    QString longTimeFormat = QStringLiteral("H:mm:ss");
    TileSettings tiles;
    TeamDatabaseSettings team;

    // A missing file or key gives the default; a malformed value falls back
    // with a logged warning. `userFile`, when given, holds the overrides.
    static Settings load(const QString& iniPath, const QString& userFile = {});

    // The values the settings dialog edits, in its order. Another value (a
    // tile template, say) is one more row there: the dialog shows, checks and
    // stores it, and load() reads the user's override, with no other change.
    static const std::vector<SettingField>& fields();
};

class SecretStore;

// The user's secrets (the fields marked secret) from the store, over what
// norvik.ini says. A secret an earlier version wrote into the user's
// settings file is moved into the store and taken out of the file.
void applySecrets(Settings& settings, SecretStore& secrets, const QString& userFile);

struct SettingField {
    const char* key;  // "server/host": the group and key in both files
    QString caption;  // the dialog's label
    QString (*get)(const Settings& settings);
    void (*set)(Settings& settings, const QString& value);  // `value` has passed problem()
    // Empty when `value` (trimmed) is acceptable, otherwise why not, shown on the field.
    QString (*problem)(const QString& value);
    QString hint;         // tooltip: what is accepted
    bool secret = false;  // shown as dots, never logged, kept in the SecretStore and never in a settings file
};

}  // namespace norvik
