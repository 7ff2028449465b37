#pragma once

#include <QString>

#include <vector>

namespace norvik {

struct SettingField;

// What a deployment fixes, read at start from norvik.ini beside the
// executable. The user may override each value in the settings dialog; those
// overrides live in the user's settings file under the same keys and win.
struct Settings {
    static constexpr quint16 kServerPort = 4445;

    QString serverHost = QStringLiteral("127.0.0.1");
    quint16 serverPort = kServerPort;  // fixed for the program; tests point it elsewhere
    QString shortDateFormat = QStringLiteral("yyyy/M/d");
    QString longTimeFormat = QStringLiteral("H:mm:ss");

    // A missing file or key gives the default; a malformed value falls back
    // with a logged warning. `userFile`, when given, holds the overrides.
    static Settings load(const QString& iniPath, const QString& userFile = {});

    // The values the settings dialog edits, in its order. A new deployment
    // value (a [tiles] key, a cache limit) is one more row here: load() reads
    // it and the dialog shows, checks and stores it with no other change.
    static const std::vector<SettingField>& fields();
};

struct SettingField {
    const char* key;            // "server/host": the group and key in both files
    QString caption;            // the dialog's label
    QString Settings::*member;  // where the value lives
    // Empty when `value` (trimmed) is acceptable, otherwise why not, shown on the field.
    QString (*problem)(const QString& value);
    QString hint;  // tooltip: what is accepted
};

}  // namespace norvik
