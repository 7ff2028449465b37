#include "platform/settings.h"

#include <QLoggingCategory>
#include <QFile>
#include <QSettings>

#include <algorithm>

#include "platform/secret_store.h"
#include "platform/user_settings.h"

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

bool asciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Four dotted parts, each 0 to 255 written plainly (no sign, no leading
// zero, which some resolvers read as octal).
bool validIpv4(const QString& host) {
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4) return false;
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.startsWith(u'0'))) return false;
        for (QChar c : part) {
            if (!asciiDigit(c)) return false;
        }
        if (part.toInt() > 255) return false;
    }
    return true;
}

// A DNS name: labels of ASCII letters, digits and inner hyphens, 1 to 63
// long, 253 in all; the last label is not all digits, so a mistyped address
// such as 127.0.0.999 is not taken for a name.
bool validHostName(const QString& host) {
    QString name = host;
    if (name.endsWith(u'.')) name.chop(1);
    if (name.isEmpty() || name.size() > 253) return false;
    const QStringList labels = name.split(u'.');
    for (const QString& label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-')) return false;
        for (QChar c : label) {
            const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
            if (!letter && !asciiDigit(c) && c != u'-') return false;
        }
    }
    return !std::all_of(labels.last().begin(), labels.last().end(), asciiDigit);
}

bool validHost(const QString& host) { return validIpv4(host) || validHostName(host); }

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

void readPositive(QSettings& ini, const QString& name, int& value) {
    if (!ini.contains(name)) return;
    bool ok = false;
    const int read = ini.value(name).toString().trimmed().toInt(&ok);
    if (ok && read > 0) {
        value = read;
    } else {
        qCWarning(lcSettings) << "norvik.ini:" << name << "is malformed; using" << value;
    }
}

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
    readPositive(ini, QStringLiteral("tiles/cache_limit_mb"), tiles.cache_limit_mb);
    readPositive(ini, QStringLiteral("tiles/max_tile_kb"), tiles.max_tile_kb);
}

QString hostProblem(const QString& host) {
    if (host.isEmpty()) return QStringLiteral("请输入服务器地址");
    if (validHost(host)) return {};
    if (std::all_of(host.begin(), host.end(), [](QChar c) { return asciiDigit(c) || c == u'.'; })) {
        return QStringLiteral("IPv4 地址应为四段数字，每段 0–255，例如 192.168.1.20");
    }
    return QStringLiteral("请输入 IPv4 地址或主机名（字母、数字、- 和 .），不含端口");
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

QString teamHostProblem(const QString& host) {
    if (host.isEmpty() || validHost(host)) return {};
    return QStringLiteral("请输入 IPv4 地址或主机名（字母、数字、- 和 .），不含端口；为空时不与团队同步");
}

QString teamPortProblem(const QString& text) {
    bool ok = false;
    const int port = text.toInt(&ok);
    if (!ok || port < 1 || port > 65535) return QStringLiteral("请输入 1 到 65535 之间的整数");
    return {};
}

QString teamNameProblem(const QString& name) {
    if (name.contains(u' ') || !validFormat(name)) return QStringLiteral("名称中不能有空格或控制字符");
    return {};
}

QString passwordProblem(const QString& password) {
    return validFormat(password) ? QString() : QStringLiteral("密码中不能有控制字符");
}

// The team database a deployment names; never its password.
void readTeam(QSettings& ini, TeamDatabaseSettings& team) {
    const struct {
        const char* key;
        QString TeamDatabaseSettings::*field;
        QString (*problem)(const QString&);
    } texts[] = {{"team/host", &TeamDatabaseSettings::host, teamHostProblem},
                 {"team/database", &TeamDatabaseSettings::database, teamNameProblem},
                 {"team/user", &TeamDatabaseSettings::user, teamNameProblem}};
    for (const auto& entry : texts) {
        const QString key = QString::fromLatin1(entry.key);
        if (!ini.contains(key)) continue;
        const QVariant value = ini.value(key);
        const QString text = isPlainText(value) ? value.toString().trimmed() : QString();
        if (isPlainText(value) && entry.problem(text).isEmpty()) {
            team.*entry.field = text;
        } else {
            qCWarning(lcSettings) << "norvik.ini:" << key << "is malformed; left empty";
        }
    }
    if (ini.contains(QStringLiteral("team/port"))) {
        const QString text = ini.value(QStringLiteral("team/port")).toString().trimmed();
        if (teamPortProblem(text).isEmpty()) {
            team.port = text.toInt();
        } else {
            qCWarning(lcSettings) << "norvik.ini: team/port is malformed; using" << team.port;
        }
    }
}

// Reads one field's override from the user's file, leaving the value when the
// key is missing or malformed.
void readOverride(QSettings& file, const SettingField& field, Settings& settings) {
    const QString key = QString::fromLatin1(field.key);
    // A secret is never taken from a settings file; see applySecrets.
    if (field.secret || !file.contains(key)) return;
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
         QStringLiteral("天地图的开发者密钥；为空时不显示天地图底图。保存在系统密钥库中，立即生效"), true},
        {"tiles/cache_limit_mb", QStringLiteral("底图缓存上限（MB）"),
         [](const Settings& s) { return QString::number(s.tiles.cache_limit_mb); },
         [](Settings& s, const QString& value) { s.tiles.cache_limit_mb = value.toInt(); }, cacheLimitProblem,
         QStringLiteral("所有底图图层的缓存合计超过此大小时，最久未用的瓦片先被删除；立即生效")},
        {"team/host", QStringLiteral("团队数据库主机"), [](const Settings& s) { return s.team.host; },
         [](Settings& s, const QString& value) { s.team.host = value; }, teamHostProblem,
         QStringLiteral("团队共享的 PostgreSQL 数据库的 IPv4 地址或主机名；为空时不与团队同步。下次同步时生效")},
        {"team/port", QStringLiteral("团队数据库端口"), [](const Settings& s) { return QString::number(s.team.port); },
         [](Settings& s, const QString& value) { s.team.port = value.toInt(); }, teamPortProblem,
         QStringLiteral("PostgreSQL 的端口，通常为 5432")},
        {"team/database", QStringLiteral("团队数据库名"), [](const Settings& s) { return s.team.database; },
         [](Settings& s, const QString& value) { s.team.database = value; }, teamNameProblem,
         QStringLiteral("团队数据库的名称")},
        {"team/user", QStringLiteral("团队数据库用户"), [](const Settings& s) { return s.team.user; },
         [](Settings& s, const QString& value) { s.team.user = value; }, teamNameProblem,
         QStringLiteral("登录团队数据库的用户名")},
        {"team/password", QStringLiteral("团队数据库密码"), [](const Settings& s) { return s.team.password; },
         [](Settings& s, const QString& value) { s.team.password = value; }, passwordProblem,
         QStringLiteral("保存在系统密钥库中，从不写入任何文件"), true},
    };
    return table;
}

void applySecrets(Settings& settings, SecretStore& secrets, const QString& userFile) {
    for (const SettingField& field : Settings::fields()) {
        if (!field.secret) continue;
        const QString key = QString::fromLatin1(field.key);
        // A secret an earlier version kept in the settings file moves to the store.
        if (!userFile.isEmpty() && QFile::exists(userFile)) {
            QSettings file(userFile, QSettings::IniFormat);
            if (file.contains(key)) {
                const QVariant value = file.value(key);
                const QString text = isPlainText(value) ? value.toString().trimmed() : QString();
                const auto stored = secrets.read(key);
                if (stored && (!stored->isEmpty() || text.isEmpty() || secrets.write(key, text))) {
                    keepPrivate(userFile);
                    file.remove(key);
                    file.sync();
                }
            }
        }
        const auto stored = secrets.read(key);
        if (!stored || stored->isEmpty()) continue;
        const QString text = stored->trimmed();
        if (!field.problem(text).isEmpty()) {
            qCWarning(lcSettings) << "the secret store:" << key << "is malformed; using norvik.ini's value";
            continue;
        }
        field.set(settings, text);
    }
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
        readTeam(ini, settings.team);
    }
    if (!userFile.isEmpty()) {
        QSettings user(userFile, QSettings::IniFormat);
        for (const SettingField& field : fields()) readOverride(user, field, settings);
    }
    return settings;
}

}  // namespace norvik
