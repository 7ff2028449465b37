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
    return settings;
}

}  // namespace norvik
