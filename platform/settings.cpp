#include "platform/settings.h"

#include <QDate>
#include <QLoggingCategory>
#include <QSettings>

Q_LOGGING_CATEGORY(lcSettings, "norvik.settings", QtWarningMsg)

namespace norvik {

namespace {

bool isPlainText(const QVariant& value) {
    // QSettings turns "a, b" into a list; a setting here is always one text.
    return value.isValid() && value.typeId() == QMetaType::QString;
}

QString hostProblem(const QString& host) {
    if (host.isEmpty()) return QStringLiteral("请输入服务器地址");
    for (QChar c : host) {
        if (!(c.isLetterOrNumber() || c == u'.' || c == u'-' || c == u':' || c == u'_')) {
            return QStringLiteral("地址中不能有“%1”").arg(c);
        }
    }
    return {};
}

QString formatProblem(const QString& format) {
    if (format.isEmpty()) return QStringLiteral("请输入格式");
    for (QChar c : format) {
        if (c.category() == QChar::Other_Control) return QStringLiteral("格式中不能有控制字符");
    }
    return {};
}

// Reads one field from `file` into `settings`, leaving the value it had when
// the key is missing or malformed.
void readField(QSettings& file, const QString& fileName, const SettingField& field, Settings& settings) {
    const QString key = QString::fromLatin1(field.key);
    if (!file.contains(key)) return;
    const QVariant value = file.value(key);
    const QString text = isPlainText(value) ? value.toString().trimmed() : QString();
    if (!isPlainText(value) || !field.problem(text).isEmpty()) {
        qCWarning(lcSettings) << fileName << ":" << key << "is malformed; using" << settings.*field.member;
        return;
    }
    settings.*field.member = text;
}

}  // namespace

const std::vector<SettingField>& Settings::fields() {
    static const std::vector<SettingField> table{
        {"server/host", QStringLiteral("服务器地址"), &Settings::serverHost, hostProblem,
         QStringLiteral("IPv4 地址或主机名；端口固定为 4445")},
        {"format/shortDate", QStringLiteral("日期格式"), &Settings::shortDateFormat, formatProblem,
         QStringLiteral("记录文件与手动保存中的日期，例如 yyyy/M/d")},
        {"format/longTime", QStringLiteral("时间格式"), &Settings::longTimeFormat, formatProblem,
         QStringLiteral("记录文件与窗口中的时间，例如 H:mm:ss")},
    };
    return table;
}

Settings Settings::load(const QString& iniPath, const QString& userFile) {
    Settings settings;
    QSettings ini(iniPath, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        qCWarning(lcSettings) << "norvik.ini could not be read; using the defaults";
    } else {
        for (const SettingField& field : fields()) readField(ini, QStringLiteral("norvik.ini"), field, settings);
    }
    if (!userFile.isEmpty()) {
        QSettings user(userFile, QSettings::IniFormat);
        for (const SettingField& field : fields()) readField(user, userFile, field, settings);
    }
    return settings;
}

}  // namespace norvik
