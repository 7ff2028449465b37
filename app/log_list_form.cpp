#include "app/log_list_form.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "map/replay_log.h"
#include "platform/background.h"
#include "platform/services.h"
#include "platform/widgets.h"
#include "record/log_label.h"
#include "station/log_figures.h"
#include "station/station_error.h"
#include "record/logged_time.h"

namespace norvik {

namespace {

const QString kNone = QStringLiteral("—");

enum Column { Label, Start, End, Duration, Length, Rows, Depths, FileName, ColumnCount };

LogListEntry entryOf(const QString& path, const Services& services) {
    LogListEntry entry{path, readLogLabel(path), kNone, kNone, kNone, kNone, kNone, kNone, {}};
    LogFigures figures;
    try {
        figures = logFiguresOf(path, services.settings);
    } catch (const StationError& error) {
        entry.problem = error.text();
        return entry;
    }
    // Times as the log's rows show them.
    if (figures.start.isValid()) {
        entry.start = services.dateTimeText(figures.start.toUTC().addSecs(kLoggedTimeShiftSeconds));
    }
    if (figures.end.isValid()) entry.end = services.dateTimeText(figures.end.toUTC().addSecs(kLoggedTimeShiftSeconds));
    if (figures.start.isValid() && figures.end.isValid()) {
        entry.duration = replayDurationText(figures.start.secsTo(figures.end));
    }
    if (figures.lengthMetres) entry.length = replayDistanceText(*figures.lengthMetres);
    entry.rows = figures.skippedRows > 0
                     ? QStringLiteral("%1（%2 行无法读取）").arg(figures.rows).arg(figures.skippedRows)
                     : QString::number(figures.rows);
    if (figures.depthMin && figures.depthMax) {
        entry.depths = QStringLiteral("%1 – %2 米").arg(*figures.depthMin, 0, 'f', 2).arg(*figures.depthMax, 0, 'f', 2);
    }
    return entry;
}

}  // namespace

std::vector<LogListEntry> listPositionLogs(const QString& folder, const Services& services) {
    std::vector<LogListEntry> entries;
    const QFileInfoList files =
        QDir(folder).entryInfoList({QStringLiteral("*.csv"), QStringLiteral("*.CSV")}, QDir::Files, QDir::Name | QDir::Reversed);
    for (const QFileInfo& file : files) {
        if (logKindOfFile(file.absoluteFilePath()) != LogKind::Position) continue;
        entries.push_back(entryOf(file.absoluteFilePath(), services));
    }
    return entries;
}

bool PositionLogFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (!files) return true;
    const QModelIndex index = files->index(sourceRow, 0, sourceParent);
    if (files->isDir(index)) return true;
    return logKindOfFile(files->filePath(index)) == LogKind::Position;
}

TLogListForm::TLogListForm(Services& services, const QString& folder, bool several, QWidget* parent)
    : QDialog(parent), services_(services), folder_(folder), several_(several) {
    setObjectName(QStringLiteral("LogListForm"));
    setWindowTitle(several ? QStringLiteral("选择位置记录（可多选）") : QStringLiteral("选择位置记录"));
    LabelLogs = new QLabel(QStringLiteral("正在读取 %1 中的位置记录……").arg(QDir::toNativeSeparators(folder)));
    LabelLogs->setObjectName(QStringLiteral("LabelLogs"));
    LabelLogs->setTextFormat(Qt::PlainText);
    LabelLogs->setWordWrap(true);
    TableLogs = new QTableWidget(0, ColumnCount);
    TableLogs->setObjectName(QStringLiteral("TableLogs"));
    TableLogs->setHorizontalHeaderLabels({QStringLiteral("标签"), QStringLiteral("开始"), QStringLiteral("结束"),
                                          QStringLiteral("时长"), QStringLiteral("长度"), QStringLiteral("行数"),
                                          QStringLiteral("水深范围"), QStringLiteral("文件名")});
    TableLogs->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TableLogs->setSelectionBehavior(QAbstractItemView::SelectRows);
    TableLogs->setSelectionMode(several ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    TableLogs->verticalHeader()->hide();
    TableLogs->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    TableLogs->horizontalHeader()->setStretchLastSection(true);
    ButtonOpenLog = makeButton(QStringLiteral("打开"), QStringLiteral("ButtonOpenLog"));
    ButtonOpenLog->setDefault(true);
    ButtonOpenLog->setEnabled(false);
    ButtonOtherFile = makeButton(QStringLiteral("其他文件…"), QStringLiteral("ButtonOtherFile"));
    ButtonOtherFile->setToolTip(QStringLiteral("从其他文件夹选择位置记录文件"));
    ButtonCancelLog = makeButton(QStringLiteral("取消"), QStringLiteral("ButtonCancelLog"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ButtonOtherFile);
    buttons->addStretch();
    buttons->addWidget(ButtonOpenLog);
    buttons->addWidget(ButtonCancelLog);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LabelLogs);
    layout->addWidget(TableLogs, 1);
    layout->addLayout(buttons);
    resize(900, 420);

    connect(TableLogs, &QTableWidget::itemSelectionChanged, this,
            [this] { ButtonOpenLog->setEnabled(!TableLogs->selectionModel()->selectedRows().isEmpty()); });
    connect(TableLogs, &QTableWidget::cellDoubleClicked, this, [this] { openSelected(); });
    connect(ButtonOpenLog, &QPushButton::clicked, this, &TLogListForm::openSelected);
    connect(ButtonOtherFile, &QPushButton::clicked, this, &TLogListForm::openOtherFile);
    connect(ButtonCancelLog, &QPushButton::clicked, this, &QDialog::reject);

    runInBackground(
        this, [folder, services = services_] { return listPositionLogs(folder, services); },
        [this](std::vector<LogListEntry> entries) { showEntries(std::move(entries)); });
}

void TLogListForm::showEntries(std::vector<LogListEntry> entries) {
    entries_ = std::move(entries);
    TableLogs->setRowCount(static_cast<int>(entries_.size()));
    for (int row = 0; row < static_cast<int>(entries_.size()); ++row) {
        const LogListEntry& entry = entries_[static_cast<size_t>(row)];
        const QString texts[ColumnCount] = {entry.label,  entry.start, entry.end,    entry.duration,
                                            entry.length, entry.rows,  entry.depths, QFileInfo(entry.path).fileName()};
        for (int column = 0; column < ColumnCount; ++column) {
            auto* item = new QTableWidgetItem(texts[column]);
            item->setToolTip(entry.problem.isEmpty() ? entry.path : entry.problem);
            TableLogs->setItem(row, column, item);
        }
    }
    LabelLogs->setText(entries_.empty()
                           ? QStringLiteral("%1 中没有位置记录；可用“其他文件…”从别处选择。").arg(QDir::toNativeSeparators(folder_))
                           : QStringLiteral("%1 中的 %2 个位置记录，最新的在前%3")
                                 .arg(QDir::toNativeSeparators(folder_))
                                 .arg(entries_.size())
                                 .arg(several_ ? QStringLiteral("；按住 Ctrl 或 Shift 可多选") : QString()));
    if (!entries_.empty()) TableLogs->selectRow(0);
    emit listed();
}

void TLogListForm::openSelected() {
    chosen_.clear();
    QModelIndexList rows = TableLogs->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end());
    for (const QModelIndex& row : rows) chosen_ << entries_[static_cast<size_t>(row.row())].path;
    if (!chosen_.isEmpty()) accept();
}

void TLogListForm::openOtherFile() {
    const QStringList paths = services_.dialogs->openPositionLogFiles(this, folder_, several_);
    if (paths.isEmpty()) return;
    chosen_ = paths;
    accept();
}

}  // namespace norvik
