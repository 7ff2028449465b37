#include "platform/user_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace norvik {

UserSettings::UserSettings(const QString& file) {
    if (file.isEmpty()) return;
    keepPrivate(file);
    settings_ = std::make_unique<QSettings>(file, QSettings::IniFormat);
}

UserSettings::~UserSettings() = default;

QVariant UserSettings::value(const char* key) const {
    return settings_ ? settings_->value(QString::fromLatin1(key)) : QVariant();
}

int UserSettings::number(const char* key, int fallback, int lowest, int highest) const {
    bool ok = false;
    const int stored = value(key).toInt(&ok);
    return ok && stored >= lowest && stored <= highest ? stored : fallback;
}

void UserSettings::setValue(const char* key, const QVariant& value) {
    if (!settings_) return;
    settings_->setValue(QString::fromLatin1(key), value);
    settings_->sync();  // a crash must not lose what the user set
}

void UserSettings::remove(const char* key) {
    if (!settings_) return;
    settings_->remove(QString::fromLatin1(key));
    settings_->sync();
}

bool keepPrivate(const QString& file) {
    const QFileInfo info(file);
    if (!info.exists()) {
        if (!QDir().mkpath(info.absolutePath())) return false;
        QFile made(file);
        if (!made.open(QIODevice::WriteOnly | QIODevice::NewOnly) && !QFile::exists(file)) return false;
    }
    // Saving through a temporary file keeps the mode of the file it replaces.
    return QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QString defaultUserSettingsFile() {
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/norvik.conf");
}

}  // namespace norvik
