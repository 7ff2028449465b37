#include "app/station/library_form.h"

#include <QColor>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QFileInfo>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

#include <iterator>
#include <map>

#include "app/station/catalogue_worker.h"
#include "app/station/form_fields.h"
#include "platform/background.h"
#include "platform/fonts.h"
#include "platform/services.h"
#include "platform/widgets.h"
#include "record/track_export.h"

namespace norvik {

namespace {

QString stationText(const Station& station) { return QStringLiteral("%1（%2）").arg(station.name, station.code); }

const QString kDateHint = QStringLiteral("日期 yyyy-MM-dd（本机时间）；为空时不限");


}  // namespace

LogTableModel::LogTableModel(const Services& services, QObject* parent)
    : QAbstractTableModel(parent), services_(services) {}

void LogTableModel::setLogs(std::vector<LogRecord> logs, std::map<QString, QString> stationNames, qint64 total) {
    beginResetModel();
    logs_ = std::move(logs);
    stationNames_ = std::move(stationNames);
    total_ = std::max<qint64>(total, qint64(logs_.size()));
    fetching_ = false;
    endResetModel();
}

void LogTableModel::appendLogs(std::vector<LogRecord> logs) {
    fetching_ = false;
    if (logs.empty()) {
        total_ = qint64(logs_.size());
        return;
    }
    beginInsertRows({}, int(logs_.size()), int(logs_.size() + logs.size()) - 1);
    logs_.insert(logs_.end(), std::make_move_iterator(logs.begin()), std::make_move_iterator(logs.end()));
    endInsertRows();
}

bool LogTableModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && !fetching_ && qint64(logs_.size()) < total_;
}

void LogTableModel::fetchMore(const QModelIndex& parent) {
    if (!canFetchMore(parent)) return;
    fetching_ = true;
    emit moreWanted(int(logs_.size()));
}

const LogRecord* LogTableModel::log(int row) const {
    return row >= 0 && row < int(logs_.size()) ? &logs_[size_t(row)] : nullptr;
}

int LogTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(logs_.size()); }

int LogTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant LogTableModel::data(const QModelIndex& index, int role) const {
    const LogRecord* log = this->log(index.row());
    if (!log) return {};
    if (role == Qt::ToolTipRole) {
        return log->missing ? QStringLiteral("文件不在原处：%1").arg(log->path) : log->path;
    }
    if (role == Qt::ForegroundRole && log->missing) return QColor(Qt::gray);
    if (role == Qt::TextAlignmentRole && (index.column() == Rows || index.column() == Length || index.column() == Depth)) {
        return int(Qt::AlignRight | Qt::AlignVCenter);
    }
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case Start: return log->start.isValid() ? services_.dateTimeText(log->start.toLocalTime()) : QString();
        case End: return log->end.isValid() ? services_.dateTimeText(log->end.toLocalTime()) : QString();
        case Kind: return log->kind == LogKind::Echo ? QStringLiteral("测深") : QStringLiteral("位置");
        case Station: {
            const auto found = stationNames_.find(log->stationUid);
            return found == stationNames_.end() ? QString() : found->second;
        }
        case Label: return log->label;
        case Rows: return log->rows;
        case Length: return fixedText(log->lengthMetres, 0);
        case Depth:
            return log->depthMin && log->depthMax
                       ? QStringLiteral("%1–%2").arg(fixedText(log->depthMin, 2), fixedText(log->depthMax, 2))
                       : QString();
        case File: return QFileInfo(log->path).fileName() + (log->missing ? QStringLiteral("（文件不在）") : QString());
    }
    return {};
}

QVariant LogTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
    static const QStringList captions{QStringLiteral("开始"),     QStringLiteral("结束"),   QStringLiteral("种类"),
                                      QStringLiteral("测站"),     QStringLiteral("标签"),   QStringLiteral("行数"),
                                      QStringLiteral("长度(米)"), QStringLiteral("水深(米)"), QStringLiteral("文件")};
    return captions.value(section);
}

void LogTableModel::sort(int column, Qt::SortOrder order) {
    static const std::map<int, LogOrder> orders{{Start, LogOrder::Start}, {End, LogOrder::End},
                                                {Station, LogOrder::Station}, {Label, LogOrder::Label},
                                                {Rows, LogOrder::Rows},   {Length, LogOrder::Length},
                                                {File, LogOrder::Path}};
    const auto found = orders.find(column);
    emit sortRequested(found == orders.end() ? LogOrder::Start : found->second, order == Qt::DescendingOrder);
}

TLibraryForm::TLibraryForm(Services& services, CatalogueWorker& reader, LibraryActions actions, QWidget* parent)
    : QWidget(parent, Qt::Window), services_(services), reader_(reader), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("LibraryForm"));
    setWindowTitle(QStringLiteral("资料库"));
    setFont(windowFont(13));

    ComboStation = new QComboBox;
    ComboStation->setObjectName(QStringLiteral("ComboStation"));
    ComboStation->setAccessibleName(QStringLiteral("测站"));
    ComboStation->setMinimumWidth(180);
    EditFrom = new QLineEdit;
    EditFrom->setObjectName(QStringLiteral("EditFrom"));
    EditTo = new QLineEdit;
    EditTo->setObjectName(QStringLiteral("EditTo"));
    for (QLineEdit* edit : {EditFrom, EditTo}) {
        edit->setPlaceholderText(QStringLiteral("yyyy-MM-dd"));
        edit->setToolTip(kDateHint);
        edit->setFixedWidth(110);
    }
    EditFrom->setAccessibleName(QStringLiteral("起始日期"));
    EditTo->setAccessibleName(QStringLiteral("截止日期"));
    ComboKind = new QComboBox;
    ComboKind->setObjectName(QStringLiteral("ComboKind"));
    ComboKind->setAccessibleName(QStringLiteral("种类"));
    ComboKind->addItem(QStringLiteral("全部"), QString());
    ComboKind->addItem(QStringLiteral("位置"), logKindName(LogKind::Position));
    ComboKind->addItem(QStringLiteral("测深"), logKindName(LogKind::Echo));
    ComboLabel = new QComboBox;
    ComboLabel->setObjectName(QStringLiteral("ComboLabel"));
    ComboLabel->setAccessibleName(QStringLiteral("标签"));
    ComboLabel->setMinimumWidth(100);
    EditText = new QLineEdit;
    EditText->setObjectName(QStringLiteral("EditText"));
    EditText->setAccessibleName(QStringLiteral("文字"));
    EditText->setPlaceholderText(QStringLiteral("标签、文件、站名或代码中的文字"));
    EditText->setClearButtonEnabled(true);

    auto* filters = new QHBoxLayout;
    auto caption = [](const QString& text) { return new QLabel(text); };
    filters->addWidget(caption(QStringLiteral("测站")));
    filters->addWidget(ComboStation);
    filters->addWidget(caption(QStringLiteral("日期")));
    filters->addWidget(EditFrom);
    filters->addWidget(caption(QStringLiteral("至")));
    filters->addWidget(EditTo);
    filters->addWidget(caption(QStringLiteral("种类")));
    filters->addWidget(ComboKind);
    filters->addWidget(caption(QStringLiteral("标签")));
    filters->addWidget(ComboLabel);
    filters->addWidget(EditText, 1);

    model_ = new LogTableModel(services_, this);
    TableLogs = new QTableView;
    TableLogs->setObjectName(QStringLiteral("TableLogs"));
    TableLogs->setModel(model_);
    TableLogs->setSelectionBehavior(QAbstractItemView::SelectRows);
    TableLogs->setSelectionMode(QAbstractItemView::SingleSelection);
    TableLogs->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TableLogs->setAlternatingRowColors(true);
    TableLogs->verticalHeader()->hide();
    // Rows of one height are laid out without measuring each: 10,000 of them cost nothing.
    TableLogs->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    TableLogs->verticalHeader()->setDefaultSectionSize(22);
    TableLogs->horizontalHeader()->setStretchLastSection(true);
    TableLogs->setSortingEnabled(true);
    TableLogs->horizontalHeader()->setSortIndicator(LogTableModel::Start, Qt::DescendingOrder);
    const int widths[] = {150, 150, 48, 130, 80, 60, 76, 90};
    for (int column = 0; column < int(std::size(widths)); ++column) TableLogs->setColumnWidth(column, widths[column]);

    LabelCount = new QLabel;
    LabelCount->setObjectName(QStringLiteral("LabelCount"));
    ButtonReplay = makeButton(QStringLiteral("回放"), QStringLiteral("ButtonReplay"));
    ButtonReplay->setToolTip(QStringLiteral("在主窗口的地图上回放这条位置记录"));
    ButtonShowOnMap = makeButton(QStringLiteral("在地图上显示"), QStringLiteral("ButtonShowOnMap"));
    ButtonShowOnMap->setToolTip(QStringLiteral("把整条航迹一次画在主窗口的地图上"));
    ButtonExport = makeButton(QStringLiteral("导出…"), QStringLiteral("ButtonExport"));
    ButtonExport->setToolTip(QStringLiteral("导出为 GPX、KML 或 GeoJSON，带上记录期间的标记"));
    ButtonAddSounding = makeButton(QStringLiteral("作为测深记录加入测流"), QStringLiteral("ButtonAddSounding"));
    ButtonAddFloat = makeButton(QStringLiteral("作为浮标记录加入测流"), QStringLiteral("ButtonAddFloat"));
    auto* logButtons = new QHBoxLayout;
    logButtons->addWidget(LabelCount, 1);
    for (QPushButton* button : {ButtonReplay, ButtonShowOnMap, ButtonExport, ButtonAddSounding, ButtonAddFloat}) {
        logButtons->addWidget(button);
    }
    auto* logsPage = new QWidget;
    auto* logsLayout = new QVBoxLayout(logsPage);
    logsLayout->addWidget(TableLogs, 1);
    logsLayout->addLayout(logButtons);

    TableMeasurements = new QTableWidget(0, 8);
    TableMeasurements->setObjectName(QStringLiteral("TableMeasurements"));
    TableMeasurements->setHorizontalHeaderLabels({QStringLiteral("时间"), QStringLiteral("测站"),
                                                  QStringLiteral("水位(米)"), QStringLiteral("流量(立方米/秒)"),
                                                  QStringLiteral("不确定度(%)"), QStringLiteral("方法"),
                                                  QStringLiteral("测流人"), QStringLiteral("文件")});
    TableMeasurements->setSelectionBehavior(QAbstractItemView::SelectRows);
    TableMeasurements->setSelectionMode(QAbstractItemView::SingleSelection);
    TableMeasurements->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TableMeasurements->verticalHeader()->hide();
    TableMeasurements->horizontalHeader()->setStretchLastSection(true);
    TableMeasurements->setColumnWidth(0, 150);
    TableMeasurements->setColumnWidth(1, 130);
    ButtonOpenMeasurement = makeButton(QStringLiteral("打开测流"), QStringLiteral("ButtonOpenMeasurement"));
    ButtonOpenMeasurement->setToolTip(QStringLiteral("在测流窗口中打开这次测流的文件"));
    auto* measurementButtons = new QHBoxLayout;
    measurementButtons->addStretch();
    measurementButtons->addWidget(ButtonOpenMeasurement);
    auto* measurementsPage = new QWidget;
    auto* measurementsLayout = new QVBoxLayout(measurementsPage);
    measurementsLayout->addWidget(TableMeasurements, 1);
    measurementsLayout->addLayout(measurementButtons);

    Tabs = new QTabWidget;
    Tabs->setObjectName(QStringLiteral("LibraryTabs"));
    Tabs->addTab(logsPage, QStringLiteral("记录"));
    Tabs->addTab(measurementsPage, QStringLiteral("测流成果"));
    Tabs->setTabToolTip(1, QStringLiteral("所选测站（或全部测站）在所选日期内的测流成果"));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(Tabs, 1);
    resize(1200, 640);

    connect(ComboStation, &QComboBox::currentIndexChanged, this, [this] {
        query();
        queryMeasurements();
    });
    connect(ComboKind, &QComboBox::currentIndexChanged, this, &TLibraryForm::query);
    connect(ComboLabel, &QComboBox::currentIndexChanged, this, &TLibraryForm::query);
    for (QLineEdit* edit : {EditFrom, EditTo, EditText}) {
        connect(edit, &QLineEdit::textChanged, this, [this] {
            query();
            queryMeasurements();
        });
    }
    connect(model_, &LogTableModel::sortRequested, this, [this](LogOrder order, bool descending) {
        order_ = order;
        descending_ = descending;
        query();
    });
    connect(model_, &LogTableModel::moreWanted, this, &TLibraryForm::queryMore);
    connect(Tabs, &QTabWidget::currentChanged, this, &TLibraryForm::queryMeasurements);
    connect(TableLogs->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TLibraryForm::updateButtons);
    connect(model_, &QAbstractItemModel::modelReset, this, &TLibraryForm::updateButtons);
    connect(TableMeasurements, &QTableWidget::itemSelectionChanged, this, &TLibraryForm::updateButtons);
    auto withLog = [this](auto action) {
        return [this, action] {
            if (const LogRecord* log = currentLog()) action(log->path);
        };
    };
    connect(ButtonReplay, &QPushButton::clicked, this, withLog([this](const QString& path) {
                if (actions_.replay) actions_.replay(path);
            }));
    connect(ButtonShowOnMap, &QPushButton::clicked, this, withLog([this](const QString& path) {
                if (actions_.showOnMap) actions_.showOnMap(path);
            }));
    connect(ButtonAddSounding, &QPushButton::clicked, this, withLog([this](const QString& path) {
                if (actions_.addToMeasurement) actions_.addToMeasurement(path, true);
            }));
    connect(ButtonAddFloat, &QPushButton::clicked, this, withLog([this](const QString& path) {
                if (actions_.addToMeasurement) actions_.addToMeasurement(path, false);
            }));
    connect(TableLogs, &QTableView::doubleClicked, this, withLog([this](const QString& path) {
                if (actions_.replay) actions_.replay(path);
            }));
    connect(ButtonExport, &QPushButton::clicked, this, &TLibraryForm::ButtonExportClick);
    connect(ButtonOpenMeasurement, &QPushButton::clicked, this, [this] {
        const int row = TableMeasurements->currentRow();
        if (row >= 0 && row < int(measurements_.size()) && actions_.openMeasurement) {
            actions_.openMeasurement(measurements_[size_t(row)].filePath);
        }
    });
    updateButtons();
    refresh();
}

LogFilter TLibraryForm::filter(bool* valid) const {
    LogFilter filter;
    filter.stationUid = ComboStation->currentData().toString();
    bool ok = true;
    if (const auto from = typedDay(EditFrom, ok)) filter.from = QDateTime(*from, QTime(0, 0)).toUTC();
    if (const auto to = typedDay(EditTo, ok)) filter.to = QDateTime(*to, QTime(23, 59, 59, 999)).toUTC();
    const QString kind = ComboKind->currentData().toString();
    if (!kind.isEmpty()) filter.kind = logKindFromName(kind);
    filter.label = ComboLabel->currentData().toString();
    filter.text = EditText->text().trimmed();
    filter.order = order_;
    filter.descending = descending_;
    if (valid) *valid = ok;
    return filter;
}

const LogRecord* TLibraryForm::currentLog() const {
    const QModelIndexList rows = TableLogs->selectionModel()->selectedRows();
    return rows.isEmpty() ? nullptr : model_->log(rows.front().row());
}

void TLibraryForm::updateButtons() {
    const LogRecord* log = currentLog();
    const bool present = log && !log->missing;
    const bool position = present && log->kind == LogKind::Position;
    ButtonReplay->setEnabled(position);
    ButtonShowOnMap->setEnabled(position);
    ButtonExport->setEnabled(position);
    ButtonAddSounding->setEnabled(position);
    ButtonAddFloat->setEnabled(position);
    ButtonOpenMeasurement->setEnabled(TableMeasurements->currentRow() >= 0);
}

void TLibraryForm::refresh() {
    struct Lists {
        std::vector<Station> stations;
        QStringList labels;
    };
    reader_.ask(
        this,
        [](Catalogue& catalogue) { return Lists{catalogue.stations(), catalogue.logLabels()}; },
        [this](Lists lists) {
            // The choices stay what they were where they still exist.
            const QString station = ComboStation->currentData().toString();
            const QString label = ComboLabel->currentData().toString();
            refreshing_ = true;
            stations_ = std::move(lists.stations);
            ComboStation->clear();
            ComboStation->addItem(QStringLiteral("全部测站"), QString());
            for (const Station& s : stations_) ComboStation->addItem(stationText(s), s.stamp.uid);
            ComboStation->setCurrentIndex(std::max(0, ComboStation->findData(station)));
            ComboLabel->clear();
            ComboLabel->addItem(QStringLiteral("全部"), QString());
            for (const QString& text : lists.labels) ComboLabel->addItem(text, text);
            ComboLabel->setCurrentIndex(std::max(0, ComboLabel->findData(label)));
            refreshing_ = false;
            query();
            queryMeasurements();
        });
}

void TLibraryForm::query() {
    if (refreshing_) return;
    bool valid = true;
    const LogFilter filter = this->filter(&valid);
    markField(EditFrom, valid || EditFrom->text().trimmed().isEmpty() || QDate::fromString(EditFrom->text().trimmed(), Qt::ISODate).isValid() ? QString() : QStringLiteral("不是日期"), kDateHint);
    markField(EditTo, EditTo->text().trimmed().isEmpty() || QDate::fromString(EditTo->text().trimmed(), Qt::ISODate).isValid() ? QString() : QStringLiteral("不是日期"), kDateHint);
    if (!valid) return;
    const quint64 generation = ++generation_;
    std::map<QString, QString> names;
    for (const Station& station : stations_) names[station.stamp.uid] = stationText(station);
    struct Page {
        std::vector<LogRecord> logs;
        qint64 total = 0;
    };
    LogFilter page = filter;
    page.limit = kPage;
    reader_.ask(
        this,
        [page](Catalogue& catalogue) {
            Page found{catalogue.logs(page), 0};
            // Counted only when there is more than a page.
            found.total = qint64(found.logs.size()) < page.limit ? qint64(found.logs.size()) : catalogue.countLogs(page);
            return found;
        },
        [this, generation, names = std::move(names)](Page found) mutable {
            if (generation != generation_) return;
            LabelCount->setText(QStringLiteral("共 %1 条记录").arg(found.total));
            model_->setLogs(std::move(found.logs), std::move(names), found.total);
            emit queried();
        },
        [this](const QString& error) { LabelCount->setText(error); });
}

void TLibraryForm::queryMore(int offset) {
    bool valid = true;
    LogFilter page = filter(&valid);
    if (!valid) return;
    page.limit = kPage;
    page.offset = offset;
    const quint64 generation = generation_;
    reader_.ask(
        this, [page](Catalogue& catalogue) { return catalogue.logs(page); },
        [this, generation, offset](std::vector<LogRecord> logs) {
            // Another filter came meanwhile, or the rows are not where they were asked from.
            if (generation != generation_ || offset != model_->rowCount()) return;
            model_->appendLogs(std::move(logs));
        },
        [this](const QString& error) { LabelCount->setText(error); });
}

void TLibraryForm::queryMeasurements() {
    // Read when shown: a filter typed over the logs waits for no measurement.
    if (refreshing_ || Tabs->currentIndex() != 1) return;
    bool valid = true;
    const LogFilter filter = this->filter(&valid);
    if (!valid) return;
    QStringList uids;
    if (!filter.stationUid.isEmpty()) {
        uids << filter.stationUid;
    } else {
        for (const Station& station : stations_) uids << station.stamp.uid;
    }
    const quint64 generation = ++measurementGeneration_;
    reader_.ask(
        this,
        [uids, filter](Catalogue& catalogue) {
            std::vector<MeasurementRecord> found;
            for (const QString& uid : uids) {
                for (MeasurementRecord& m : catalogue.measurements(uid)) {
                    if (filter.from.isValid() && m.time.isValid() && m.time < filter.from) continue;
                    if (filter.to.isValid() && m.time.isValid() && m.time > filter.to) continue;
                    if (!filter.text.isEmpty() && !m.filePath.contains(filter.text, Qt::CaseInsensitive) &&
                        !m.observer.contains(filter.text, Qt::CaseInsensitive)) {
                        continue;
                    }
                    found.push_back(std::move(m));
                }
            }
            std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.time > b.time; });
            return found;
        },
        [this, generation](std::vector<MeasurementRecord> found) {
            if (generation != measurementGeneration_) return;
            measurements_ = std::move(found);
            std::map<QString, QString> names;
            for (const Station& station : stations_) names[station.stamp.uid] = stationText(station);
            TableMeasurements->setRowCount(int(measurements_.size()));
            for (int row = 0; row < int(measurements_.size()); ++row) {
                const MeasurementRecord& m = measurements_[size_t(row)];
                const QStringList cells{m.time.isValid() ? services_.dateTimeText(m.time.toLocalTime()) : QString(),
                                        names.count(m.stationUid) ? names[m.stationUid] : QString(),
                                        fixedText(m.waterLevel, 2),
                                        fixedText(m.discharge, 3),
                                        m.uncertaintyPercent ? QStringLiteral("±%1").arg(fixedText(m.uncertaintyPercent, 1)) : QString(),
                                        m.method,
                                        m.observer,
                                        QFileInfo(m.filePath).fileName()};
                for (int column = 0; column < cells.size(); ++column) {
                    auto* item = new QTableWidgetItem(cells[column]);
                    item->setToolTip(m.filePath);
                    TableMeasurements->setItem(row, column, item);
                }
            }
            Tabs->setTabText(1, QStringLiteral("测流成果（%1）").arg(measurements_.size()));
            updateButtons();
        });
}

void TLibraryForm::ButtonExportClick() {
    const LogRecord* log = currentLog();
    if (!log) return;
    const QString suggested = QFileInfo(log->path).absolutePath() + u'/' + QFileInfo(log->path).completeBaseName() +
                              exportFileSuffix(ExportFormat::Gpx);
    const QString path = services_.dialogs->saveFileName(
        this, QStringLiteral("导出记录"), suggested,
        QStringLiteral("GPX (*.gpx);;KML (*.kml);;GeoJSON (*.geojson)"));
    if (!path.isEmpty()) exportCurrentLog(path);
}

void TLibraryForm::exportCurrentLog(const QString& path) {
    const LogRecord* log = currentLog();
    if (!log) return;
    const auto format = exportFormatNamed(QFileInfo(path).suffix().toLower());
    if (!format) {
        services_.dialogs->message(this, QStringLiteral("请用 .gpx、.kml 或 .geojson 作为导出文件的扩展名"));
        return;
    }
    if (QFileInfo(path) == QFileInfo(log->path)) {
        services_.dialogs->message(this, QStringLiteral("导出文件不能覆盖所选文件：%1").arg(log->path));
        return;
    }
    ButtonExport->setEnabled(false);
    runInBackground(
        this,
        [logPath = log->path, path, format = *format, settings = services_.settings] {
            const LogExport exported = exportLog(logPath, format, settings);
            return exported.outcome ? saveExport(path, exported.document) : exported.outcome;
        },
        [this, path](const FileOutcome& saved) {
            updateButtons();
            services_.dialogs->message(this, saved ? QStringLiteral("导出完成：%1").arg(path)
                                                   : QStringLiteral("无法导出 %1：%2").arg(path, saved.error));
            emit exported();
        });
}

}  // namespace norvik
