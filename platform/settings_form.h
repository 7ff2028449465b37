#pragma once

#include <QDialog>

#include <vector>

#include "platform/settings.h"

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace norvik {

class SecretStore;
class UserSettings;

// Edits the deployment values (server host, date and time formats, the
// 天地图 key, the tile cache limit: Settings::fields()) for this user. A value is checked as it
// is typed and marked on its field; "确定" stays disabled while one is wrong.
// Values equal to norvik.ini's are not stored, so a later change of the file
// still reaches the user. Secrets go to the secret store, never to the
// settings file; the dialog says where they went when that is a file, and
// which values need what to apply.
class TSettingsForm : public QDialog {
    Q_OBJECT
public:
    // `secretNote`: where secrets are kept, when not in the desktop's store.
    TSettingsForm(const Settings& deployment, const Settings& current, QWidget* owner,
                  const QString& secretNote = {});

    // The edited values; meaningful after the dialog was accepted.
    Settings edited() const;
    // Stores the edited values that differ from norvik.ini's, removes the
    // others; secrets go to `secrets` (nowhere without one).
    void store(UserSettings& user, SecretStore* secrets) const;
    QLabel* note() const { return note_; }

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
