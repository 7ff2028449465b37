#pragma once

#include <QDialog>

#include <vector>

#include "station/team_sync.h"

class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace norvik {

struct Services;
class CatalogueWorker;

// The records changed both on this laptop and on the team since they last
// agreed: both versions side by side, and the user keeps one.
class TConflictForm final : public QDialog {
    Q_OBJECT
public:
    TConflictForm(Services& services, CatalogueWorker& writer, QWidget* parent = nullptr);

    const std::vector<SyncConflict>& conflicts() const { return conflicts_; }
    // Keeps one version of the selected conflict's record.
    void keep(ConflictChoice choice);
    void reload();

    QListWidget* ListConflicts;
    QPlainTextEdit* MemoOurs;
    QPlainTextEdit* MemoTheirs;
    QPushButton* ButtonKeepOurs;
    QPushButton* ButtonKeepTheirs;

signals:
    void listed();
    void resolved();

private:
    void showSelected();

    Services& services_;
    CatalogueWorker& writer_;
    std::vector<SyncConflict> conflicts_;
};

}  // namespace norvik
