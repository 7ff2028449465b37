#include "platform/settings.h"

#include <QLoggingCategory>
#include <QSettings>

Q_LOGGING_CATEGORY(lcSettings, "norvik.settings", QtWarningMsg)

namespace norvik {

namespace {

bool isPlainText(const QVariant& value) {
    // QSettings turns "a, b" into a list; a setting here is always one text.
    return value.isValid() && value.typeId() == QMetaType::QString;
}

QString readText(QSettings& ini, const QString& key, const QString& fallback,
                 bool (*valid)(const QString&)) {
    if (!ini.contains(key)) return fallback;
    const QVariant value = ini.value(key);
    const QString text = isPlainText(value) ? value.toString().trimmed() : QString();
    if (!isPlainText(value) || text.isEmpty() || !valid(text)) {
        qCWarning(lcSettings) << "norvik.ini:" << key << "is malformed; using" << fallback;
        return fallback;
    }
    return text;
}

bool validHost(const QString& host) {
    for (QChar c : host) {
        if (!(c.isLetterOrNumber() || c == u'.' || c == u'-' || c == u':' || c == u'_')) return false;
    }
    return true;
}

bool validFormat(const QString& format) {
    for (QChar c : format) {
        if (c.category() == QChar::Other_Control) return false;
    }
    return true;
}

bool validTemplate(const QString& text) {
    return validFormat(text) && text.contains(QStringLiteral("{x}")) && text.contains(QStringLiteral("{y}")) &&
           text.contains(QStringLiteral("{z}"));
}

bool validKey(const QString& key) {
    for (QChar c : key) {
        if (!(c.isLetterOrNumber() || c == u'-' || c == u'_')) return false;
    }
    return true;
}

bool anyText(const QString& text) { return validFormat(text); }

void readTiles(QSettings& ini, TileSettings& tiles) {
    const struct {
        const char* key;
        QString TileSettings::*field;
    } templates[] = {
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
    for (const auto& entry : templates) {
        const QString key = QStringLiteral("tiles/") + QLatin1String(entry.key);
        tiles.*entry.field = readText(ini, key, tiles.*entry.field, validTemplate);
    }
    // The key is secret: a malformed one is reported without its value.
    const QString keyName = QStringLiteral("tiles/tianditu_key");
    if (ini.contains(keyName)) {
        const QVariant value = ini.value(keyName);
        const QString key = isPlainText(value) ? value.toString().trimmed() : QString();
        if (validKey(key)) {
            tiles.tianditu_key = key;
        } else {
            qCWarning(lcSettings) << "norvik.ini: tiles/tianditu_key is malformed; 天地图 is shown without it";
        }
    }
    tiles.user_agent = readText(ini, QStringLiteral("tiles/user_agent"), tiles.user_agent, anyText);
    tiles.cache_dir = readText(ini, QStringLiteral("tiles/cache_dir"), tiles.cache_dir, anyText);
    const QString limitName = QStringLiteral("tiles/cache_limit_mb");
    if (ini.contains(limitName)) {
        bool ok = false;
        const int limit = ini.value(limitName).toString().trimmed().toInt(&ok);
        if (ok && limit > 0) {
            tiles.cache_limit_mb = limit;
        } else {
            qCWarning(lcSettings) << "norvik.ini:" << limitName << "is malformed; using" << tiles.cache_limit_mb;
        }
    }
}

}  // namespace

Settings Settings::load(const QString& iniPath) {
    Settings settings;
    QSettings ini(iniPath, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        qCWarning(lcSettings) << "norvik.ini could not be read; using the defaults";
        return settings;
    }
    settings.serverHost = readText(ini, QStringLiteral("server/host"), settings.serverHost, validHost);
    settings.shortDateFormat =
        readText(ini, QStringLiteral("format/shortDate"), settings.shortDateFormat, validFormat);
    settings.longTimeFormat =
        readText(ini, QStringLiteral("format/longTime"), settings.longTimeFormat, validFormat);
    readTiles(ini, settings.tiles);
    return settings;
}

}  // namespace norvik
