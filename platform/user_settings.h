#pragma once

#include <QString>
#include <QVariant>

#include <memory>

class QSettings;

namespace norvik {

// What the user changes as they work, kept between runs in the user's
// configuration folder (never a password or a key: those go to the
// SecretStore). The file is the user's alone (mode 0600). An empty file name
// keeps nothing: the program then starts as if for the first time.
class UserSettings {
public:
    explicit UserSettings(const QString& file);
    ~UserSettings();
    UserSettings(const UserSettings&) = delete;
    UserSettings& operator=(const UserSettings&) = delete;

    QVariant value(const char* key) const;
    QString text(const char* key) const { return value(key).toString(); }
    // The stored whole number when it lies in [lowest, highest], otherwise `fallback`.
    int number(const char* key, int fallback, int lowest, int highest) const;
    void setValue(const char* key, const QVariant& value);
    void remove(const char* key);

private:
    std::unique_ptr<QSettings> settings_;
};

// The keys.
namespace remembered {
inline constexpr char coefficientA[] = "work/coefficientA";
inline constexpr char coefficientB[] = "work/coefficientB";
inline constexpr char coefficientC[] = "work/coefficientC";
inline constexpr char refreshPeriod[] = "work/refreshPeriod";
inline constexpr char speedMode[] = "work/speedMode";
inline constexpr char mapType[] = "map/type";
inline constexpr char mapLayer[] = "map/layer";    // for the map's layer switch
inline constexpr char mapFollow[] = "map/follow";  // for the map's follow toggle
inline constexpr char followReplay[] = "map/followReplay";  // the map follows a replay when it starts
inline constexpr char userName[] = "login/userName";
inline constexpr char windowGeometry[] = "window/geometry";
inline constexpr char windowState[] = "window/state";  // the 测流 panel: docked or floating, open or closed
}  // namespace remembered

// The user's settings file in the user's configuration folder.
QString defaultUserSettingsFile();

// Makes `file` (and its folder) if it is missing and readable and writable
// by its user alone; later saves keep the mode. False when that cannot be done.
bool keepPrivate(const QString& file);

}  // namespace norvik
