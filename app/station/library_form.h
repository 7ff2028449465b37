#pragma once

#include <QAbstractTableModel>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

#include "station/catalogue.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableView;
class QTableWidget;

namespace norvik {

struct Services;
class CatalogueWorker;

// The logs of a filter as the browser's table shows them. Sorting asks the
// catalogue again (its indexes sort faster than any copy here).
class LogTableModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Start, End, Kind, Station, Label, Rows, Length, Depth, File, ColumnCount };

    explicit LogTableModel(const Services& services, QObject* parent = nullptr);

    // The first page of a filter's logs, and how many it matches in all.
    void setLogs(std::vector<LogRecord> logs, std::map<QString, QString> stationNames, qint64 total);
    // The next page, as the view scrolls towards the end.
    void appendLogs(std::vector<LogRecord> logs);
    const LogRecord* log(int row) const;
    const std::vector<LogRecord>& logs() const { return logs_; }
    qint64 total() const { return total_; }

    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

signals:
    void sortRequested(LogOrder order, bool descending);
    // The view wants the logs from `offset` on.
    void moreWanted(int offset);

private:
    const Services& services_;
    std::vector<LogRecord> logs_;
    qint64 total_ = 0;
    bool fetching_ = false;
    std::map<QString, QString> stationNames_;  // by uid
};

// What the browser asks the main window to do with a log or a measurement.
struct LibraryActions {
    std::function<void(const QString& path)> replay;
    std::function<void(const QString& path)> showOnMap;
    std::function<void(const QString& path, bool sounding)> addToMeasurement;
    std::function<void(const QString& path)> openMeasurement;
};

// 资料库: finds the logs and measurements of the catalogue by station, date
// range, kind, label and text. Every query runs on the catalogue's reading
// thread; only the latest one's answer is shown.
class TLibraryForm final : public QWidget {
    Q_OBJECT
public:
    TLibraryForm(Services& services, CatalogueWorker& reader, LibraryActions actions, QWidget* parent = nullptr);

    // The filter the controls describe; `valid` false while a date is wrong.
    LogFilter filter(bool* valid = nullptr) const;
    // Reads the stations and labels again, then the logs and measurements.
    void refresh();
    LogTableModel* model() const { return model_; }
    // The selected log, if any.
    const LogRecord* currentLog() const;

    QComboBox* ComboStation;
    QLineEdit* EditFrom;
    QLineEdit* EditTo;
    QComboBox* ComboKind;
    QComboBox* ComboLabel;
    QLineEdit* EditText;
    QTabWidget* Tabs;
    QTableView* TableLogs;
    QLabel* LabelCount;
    QPushButton* ButtonReplay;
    QPushButton* ButtonShowOnMap;
    QPushButton* ButtonExport;
    QPushButton* ButtonAddSounding;
    QPushButton* ButtonAddFloat;
    QTableWidget* TableMeasurements;
    QPushButton* ButtonOpenMeasurement;

    // Exports the selected log to `path` in the format its suffix names, off
    // this thread; the outcome comes as a message box.
    void exportCurrentLog(const QString& path);

signals:
    // The table shows the answer to the latest filter.
    void queried();
    void exported();

private:
    void query();
    void queryMore(int offset);
    void queryMeasurements();
    void updateButtons();
    void ButtonExportClick();

    Services& services_;
    CatalogueWorker& reader_;
    LibraryActions actions_;
    LogTableModel* model_;
    // Logs read at a time: the table shows a page, and reads on as it is scrolled.
    static constexpr int kPage = 500;
    LogOrder order_ = LogOrder::Start;
    bool descending_ = true;
    quint64 generation_ = 0;
    quint64 measurementGeneration_ = 0;
    std::vector<Station> stations_;
    std::vector<MeasurementRecord> measurements_;
    bool refreshing_ = false;
};

}  // namespace norvik
