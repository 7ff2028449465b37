#pragma once

#include <QDialog>

#include <vector>

#include "platform/settings.h"

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace norvik {

class UserSettings;

// Edits the deployment values (server host, date and time formats, the
// 天地图 key, the tile cache limit: Settings::fields()) for this user. A value is checked as it
// is typed and marked on its field; "确定" stays disabled while one is wrong.
// Values equal to norvik.ini's are not stored, so a later change of the file
// still reaches the user.
class TSettingsForm : public QDialog {
    Q_OBJECT
public:
    TSettingsForm(const Settings& deployment, const Settings& current, QWidget* owner);

    // The edited values; meaningful after the dialog was accepted.
    Settings edited() const;
    // Stores the edited values that differ from norvik.ini's, removes the others.
    void store(UserSettings& user) const;

    QLineEdit* edit(const char* key) const;
    QDialogButtonBox* buttons() const { return buttons_; }

private:
    void check();

    Settings deployment_;
    Settings current_;
    std::vector<QLineEdit*> edits_;  // index-aligned with Settings::fields()
    std::vector<QLabel*> examples_;  // a format's example, or nullptr
    QLabel* note_;
    QDialogButtonBox* buttons_;
};

}  // namespace norvik
