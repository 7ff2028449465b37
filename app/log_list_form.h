#pragma once

#include <QDialog>
#include <QSortFilterProxyModel>
#include <QStringList>

#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

namespace norvik {

struct Services;

// A position log as the list shows it: its figures, read from the file, and
// the label recorded beside it.
struct LogListEntry {
    QString path;
    QString label;
    QString start, end, duration, length, rows, depths;  // as shown; "—" when the log does not say
    QString problem;  // why the figures could not be read; empty when they could
};

// The position logs of a folder (recognised by their header, whatever their
// name), newest first, with their figures. Reads every file: call it off the
// user-interface thread.
std::vector<LogListEntry> listPositionLogs(const QString& folder, const Services& services);

// Only position logs (by their header) and folders, for the open-file dialog.
class PositionLogFilter final : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
};

// Where a position log is chosen (replay, 测流, summary, export): the logs of
// GPS_Data_LOG with their start, end, duration, length, rows, depth range,
// label and file name, so a surveyor chooses the run, not a time stamp. The
// open-file dialog (position logs only) is one click away, for a log kept
// elsewhere.
class TLogListForm final : public QDialog {
    Q_OBJECT
public:
    TLogListForm(Services& services, const QString& folder, bool several, QWidget* parent = nullptr);

    // The logs chosen, once the dialog has been accepted.
    const QStringList& chosen() const { return chosen_; }
    const std::vector<LogListEntry>& entries() const { return entries_; }

    QLabel* LabelLogs;
    QTableWidget* TableLogs;
    QPushButton* ButtonOpenLog;
    QPushButton* ButtonOtherFile;
    QPushButton* ButtonCancelLog;

signals:
    // The figures of every log are in the table.
    void listed();

private:
    void showEntries(std::vector<LogListEntry> entries);
    void openSelected();
    void openOtherFile();

    Services& services_;
    QString folder_;
    bool several_;
    std::vector<LogListEntry> entries_;
    QStringList chosen_;
};

}  // namespace norvik
