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

QString hostProblem(const QString& host) {
    if (host.isEmpty()) return QStringLiteral("请输入服务器地址");
    if (!validHost(host)) return QStringLiteral("地址只能由字母、数字和 . - : _ 组成");
    return {};
}

QString formatProblem(const QString& format) {
    if (format.isEmpty()) return QStringLiteral("请输入格式");
    if (!validFormat(format)) return QStringLiteral("格式中不能有控制字符");
    return {};
}

QString keyProblem(const QString& key) {
    return validKey(key) ? QString() : QStringLiteral("密钥只能由字母、数字和 - _ 组成");
}

constexpr int kLargestCacheMb = 1024 * 1024;

QString cacheLimitProblem(const QString& text) {
    bool ok = false;
    const int limit = text.toInt(&ok);
    if (!ok || limit <= 0 || limit > kLargestCacheMb) return QStringLiteral("请输入 1 到 %1 之间的整数").arg(kLargestCacheMb);
    return {};
}

// Reads one field's override from the user's file, leaving the value when the
// key is missing or malformed.
void readOverride(QSettings& file, const SettingField& field, Settings& settings) {
    const QString key = QString::fromLatin1(field.key);
    if (!file.contains(key)) return;
    const QVariant value = file.value(key);
    const QString text = isPlainText(value) ? value.toString().trimmed() : QString();
    if (!isPlainText(value) || !field.problem(text).isEmpty()) {
        qCWarning(lcSettings) << "the user's settings:" << key << "is malformed; using norvik.ini's value";
        return;
    }
    field.set(settings, text);
}

}  // namespace

const std::vector<SettingField>& Settings::fields() {
    static const std::vector<SettingField> table{
        {"server/host", QStringLiteral("服务器地址"), [](const Settings& s) { return s.serverHost; },
         [](Settings& s, const QString& value) { s.serverHost = value; }, hostProblem,
         QStringLiteral("IPv4 地址或主机名；端口固定为 4445")},
        {"format/shortDate", QStringLiteral("日期格式"), [](const Settings& s) { return s.shortDateFormat; },
         [](Settings& s, const QString& value) { s.shortDateFormat = value; }, formatProblem,
         QStringLiteral("记录文件与手动保存中的日期，例如 yyyy/M/d")},
        {"format/longTime", QStringLiteral("时间格式"), [](const Settings& s) { return s.longTimeFormat; },
         [](Settings& s, const QString& value) { s.longTimeFormat = value; }, formatProblem,
         QStringLiteral("记录文件与窗口中的时间，例如 H:mm:ss")},
        {"tiles/tianditu_key", QStringLiteral("天地图密钥"), [](const Settings& s) { return s.tiles.tianditu_key; },
         [](Settings& s, const QString& value) { s.tiles.tianditu_key = value; }, keyProblem,
         QStringLiteral("天地图的开发者密钥；为空时不显示天地图底图"), true},
        {"tiles/cache_limit_mb", QStringLiteral("底图缓存上限（MB）"),
         [](const Settings& s) { return QString::number(s.tiles.cache_limit_mb); },
         [](Settings& s, const QString& value) { s.tiles.cache_limit_mb = value.toInt(); }, cacheLimitProblem,
         QStringLiteral("每个底图图层的缓存文件超过此大小时，最久未用的图块先被删除")},
    };
    return table;
}

Settings Settings::load(const QString& iniPath, const QString& userFile) {
    Settings settings;
    QSettings ini(iniPath, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        qCWarning(lcSettings) << "norvik.ini could not be read; using the defaults";
    } else {
        settings.serverHost = readText(ini, QStringLiteral("server/host"), settings.serverHost, validHost);
        settings.shortDateFormat =
            readText(ini, QStringLiteral("format/shortDate"), settings.shortDateFormat, validFormat);
        settings.longTimeFormat =
            readText(ini, QStringLiteral("format/longTime"), settings.longTimeFormat, validFormat);
        readTiles(ini, settings.tiles);
    }
    if (!userFile.isEmpty()) {
        QSettings user(userFile, QSettings::IniFormat);
        for (const SettingField& field : fields()) readOverride(user, field, settings);
    }
    return settings;
}

}  // namespace norvik
