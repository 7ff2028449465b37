#include "app/survey_data_panel.h"

#include <QCursor>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

#include "map/map_page.h"
#include "platform/background.h"
#include "platform/dialogs.h"
#include "platform/services.h"
#include "platform/widgets.h"
#include "record/log_summary.h"

namespace norvik {

namespace {

constexpr size_t kSkippedRowsReported = 5;

struct ExportResult {
    QString outputPath;
    LogExport exported;
    FileOutcome saved;
};

// The export lies beside the log under the log's name; the log is never the target.
QString exportPathFor(const QString& logPath, ExportFormat format) {
    const QFileInfo log(logPath);
    return log.absolutePath() + u'/' + log.completeBaseName() + exportFileSuffix(format);
}

QString exportReport(const QString& logPath, const ExportResult& result) {
    if (!result.exported.outcome) {
        return QStringLiteral("无法读取 %1：%2").arg(logPath, result.exported.outcome.error);
    }
    if (!result.saved) return QStringLiteral("无法写入 %1：%2").arg(result.outputPath, result.saved.error);
    QStringList lines{QStringLiteral("导出完成：%1").arg(result.outputPath)};
    const std::vector<SkippedRow>& skipped = result.exported.skipped;
    if (!skipped.empty()) {
        lines << QStringLiteral("跳过了 %1 行无法读取的数据").arg(skipped.size());
        for (size_t i = 0; i < skipped.size() && i < kSkippedRowsReported; ++i) {
            lines << QStringLiteral("第 %1 行：%2").arg(skipped[i].line).arg(skipped[i].reason);
        }
    }
    lines << result.exported.warnings;
    return lines.join(u'\n');
}

}  // namespace

SurveyDataPanel::SurveyDataPanel(Services& services, MapPage& page, LatestMark latestMark,
                                 CurrentTrackSource currentTrack, QWidget* parent)
    : QWidget(parent),
      services_(services),
      page_(page),
      latestMark_(std::move(latestMark)),
      currentTrack_(std::move(currentTrack)) {
    setObjectName(QStringLiteral("SurveyDataPanel"));
    EditStation = new QLineEdit;
    EditStation->setObjectName(QStringLiteral("EditStation"));
    EditStation->setAccessibleName(QStringLiteral("测站编号"));
    EditStation->setFixedWidth(60);
    EditNote = new QLineEdit;
    EditNote->setObjectName(QStringLiteral("EditNote"));
    EditNote->setAccessibleName(QStringLiteral("备注"));
    ButtonMark = makeButton(QStringLiteral("添加标记"), QStringLiteral("ButtonMark"));
    ButtonMark->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    ButtonMark->setToolTip(QStringLiteral("记录最新定位点的时间、位置、水深和速度（Ctrl+M）"));
    ListMarks = new QListWidget;
    ListMarks->setObjectName(QStringLiteral("ListMarks"));
    ListMarks->setAccessibleName(QStringLiteral("标记列表"));
    ListMarks->setMinimumHeight(60);

    ButtonExport = makeButton(QStringLiteral("导出数据"), QStringLiteral("ButtonExport"));
    auto* menu = new QMenu(ButtonExport);
    QMenu* chosen = menu->addMenu(QStringLiteral("历史数据文件"));
    QMenu* current = menu->addMenu(QStringLiteral("当前航迹"));
    for (const auto& [format, caption, name] :
         {std::tuple{ExportFormat::Gpx, "GPX (*.gpx)", "Gpx"}, std::tuple{ExportFormat::Kml, "KML (*.kml)", "Kml"},
          std::tuple{ExportFormat::GeoJson, "GeoJSON (*.geojson)", "GeoJson"}}) {
        QAction* action = chosen->addAction(QString::fromUtf8(caption));
        action->setObjectName(QStringLiteral("ActionExport") + QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, [this, format = format] { exportChosenLog(format); });
        action = current->addAction(QString::fromUtf8(caption));
        action->setObjectName(QStringLiteral("ActionExportCurrent") + QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, [this, format = format] { exportCurrentTrack(format); });
    }
    ButtonExport->setMenu(menu);

    ButtonSummary = makeButton(QStringLiteral("日志概要"), QStringLiteral("ButtonSummary"));
    MemoSummary = new QPlainTextEdit;
    MemoSummary->setObjectName(QStringLiteral("MemoSummary"));
    MemoSummary->setAccessibleName(QStringLiteral("日志概要"));
    MemoSummary->setReadOnly(true);
    MemoSummary->setPlaceholderText(QStringLiteral("回放或打开日志后，这里显示它的概要"));

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    layout->addWidget(new QLabel(QStringLiteral("测站")), 0, 0);
    layout->addWidget(EditStation, 0, 1);
    layout->addWidget(new QLabel(QStringLiteral("备注")), 0, 2);
    layout->addWidget(EditNote, 0, 3);
    layout->addWidget(ButtonMark, 0, 4);
    layout->addWidget(ButtonExport, 0, 5);
    layout->addWidget(ButtonSummary, 0, 6);
    layout->addWidget(ListMarks, 1, 0, 1, 4);
    layout->addWidget(MemoSummary, 1, 4, 1, 3);
    layout->setColumnStretch(3, 1);
    layout->setColumnStretch(6, 1);
    setMaximumHeight(170);

    ListMarks->setContextMenuPolicy(Qt::CustomContextMenu);
    ListMarks->setToolTip(QStringLiteral("右键：编辑或删除标记；Delete 键：删除所选标记"));
    ListMarks->installEventFilter(this);
    connect(ListMarks, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const int row = ListMarks->indexAt(at).row();
        if (row >= 0) showMarkMenu(row, ListMarks->viewport()->mapToGlobal(at));
    });
    connect(ListMarks, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { openMarkEditor(ListMarks->row(item)); });
    connect(ButtonMark, &QPushButton::clicked, this, &SurveyDataPanel::ButtonMarkClick);
    loadMarks();
    connect(ButtonSummary, &QPushButton::clicked, this, &SurveyDataPanel::ButtonSummaryClick);
}

QString SurveyDataPanel::choosePositionLog() {
    return services_.dialogs->openPositionLogs(window(), QFileInfo(marksFilePath(services_)).absolutePath(), false).value(0);
}

void SurveyDataPanel::ButtonSummaryClick() {
    const QString logPath = choosePositionLog();
    if (!logPath.isEmpty()) showLogSummary(logPath);
}

void SurveyDataPanel::showLogSummary(const QString& logPath) {
    const quint64 request = ++summaryRequests_;
    MemoSummary->setPlainText(QStringLiteral("%1\n正在读取……").arg(QFileInfo(logPath).fileName()));
    runInBackground(
        this,
        [logPath, services = services_] {
            const PositionLogContents contents = readPositionLog(logPath, services.settings);
            if (!contents.outcome) return QStringLiteral("无法读取：%1").arg(contents.outcome.error);
            return summaryText(summarizeLog(contents), services);
        },
        [this, logPath, request](const QString& text) {
            if (request != summaryRequests_) return;
            MemoSummary->setPlainText(QFileInfo(logPath).fileName() + u'\n' + text);
        });
}

void SurveyDataPanel::showLogSummary(const QString& logPath, const FileOutcome& outcome,
                                     const std::optional<LogSummary>& summary) {
    ++summaryRequests_;
    const QString text = outcome && summary ? summaryText(*summary, services_)
                                            : QStringLiteral("无法读取：%1").arg(outcome.error);
    MemoSummary->setPlainText(QFileInfo(logPath).fileName() + u'\n' + text);
}

void SurveyDataPanel::ButtonMarkClick() {
    const std::optional<Mark> mark = latestMark_(EditStation->text(), EditNote->text());
    if (!mark) {
        services_.dialogs->message(window(), QStringLiteral("还没有定位数据，无法添加标记"));
        return;
    }
    const FileOutcome saved = appendMark(marksFilePath(services_), *mark);
    if (!saved) {
        services_.dialogs->message(window(), QStringLiteral("标记保存失败：%1").arg(saved.error));
        return;
    }
    marks_.push_back(*mark);
    ListMarks->addItem(markLine(*mark, static_cast<int>(marks_.size()), services_));
    ListMarks->scrollToBottom();
    EditNote->clear();
    // The next mark is most often the next station.
    EditStation->setText(nextStation(mark->station));
    drawMark(*mark, static_cast<int>(marks_.size()));
    emit marksChanged();
}

void SurveyDataPanel::loadMarks() {
    runInBackground(
        this, [path = marksFilePath(services_)] { return readMarks(path); },
        [this](MarksContents contents) {
            marksProblem_.clear();
            if (!contents.outcome) {
                marksProblem_ = QStringLiteral("无法读取 %1：%2").arg(kMarksFileName, contents.outcome.error);
            }
            for (const SkippedRow& skipped : contents.skipped) {
                if (skipped.reason == QStringLiteral("空行")) continue;
                marksProblem_ = QStringLiteral("%1 第 %2 行无法读取：%3").arg(kMarksFileName).arg(skipped.line).arg(skipped.reason);
                break;
            }
            // Marks added while the file was read are kept after those of earlier runs.
            std::vector<Mark> all = std::move(contents.marks);
            for (const Mark& mark : marks_) {
                if (std::find(all.begin(), all.end(), mark) == all.end()) all.push_back(mark);
            }
            if (all != marks_) {
                marks_ = std::move(all);
                showMarks();
            }
            emit marksLoaded();
        });
}

void SurveyDataPanel::showMarks() {
    const int current = ListMarks->currentRow();
    ListMarks->clear();
    for (size_t index = 0; index < marks_.size(); ++index) {
        ListMarks->addItem(markLine(marks_[index], static_cast<int>(index + 1), services_));
    }
    if (current >= 0 && current < ListMarks->count()) ListMarks->setCurrentRow(current);
    redrawMarks();
    emit marksChanged();
}

void SurveyDataPanel::redrawMarks() {
    page_.call(QStringLiteral("clear_marks"), {}, [this, guard = QPointer<QWidget>(this)](const PageCallResult& result) {
        if (guard && !result.ok) services_.dialogs->error(window(), result.error);
    });
    for (size_t index = 0; index < marks_.size(); ++index) drawMark(marks_[index], static_cast<int>(index + 1));
}

bool SurveyDataPanel::rewriteMarks(std::vector<Mark> marks) {
    if (!marksProblem_.isEmpty()) {
        services_.dialogs->message(window(), QStringLiteral("%1。为免丢失这些内容，标记未修改；请先修复或移走该文件。").arg(marksProblem_));
        return false;
    }
    const FileOutcome saved = writeMarks(marksFilePath(services_), marks);
    if (!saved) {
        services_.dialogs->message(window(), QStringLiteral("标记保存失败：%1").arg(saved.error));
        return false;
    }
    marks_ = std::move(marks);
    showMarks();
    return true;
}

bool SurveyDataPanel::editMark(int index, const QString& station, const QString& note) {
    if (index < 0 || index >= static_cast<int>(marks_.size())) return false;
    std::vector<Mark> marks = marks_;
    Mark& mark = marks[static_cast<size_t>(index)];
    mark.station = station.trimmed();
    mark.note = note.trimmed();
    if (marks == marks_) return false;
    return rewriteMarks(std::move(marks));
}

bool SurveyDataPanel::deleteMark(int index) {
    if (index < 0 || index >= static_cast<int>(marks_.size())) return false;
    const Mark& mark = marks_[static_cast<size_t>(index)];
    if (!services_.dialogs->question(window(), QStringLiteral("删除标记"),
                                     QStringLiteral("删除这个标记吗？\n%1").arg(markLine(mark, index + 1, services_)))) {
        return false;
    }
    std::vector<Mark> marks = marks_;
    marks.erase(marks.begin() + index);
    return rewriteMarks(std::move(marks));
}

void SurveyDataPanel::showMarkMenu(int index, const QPoint& globalPosition) {
    if (index < 0 || index >= static_cast<int>(marks_.size())) return;
    // The menu acts on the mark it was opened for, wherever that is by then.
    const Mark mark = marks_[static_cast<size_t>(index)];
    const auto indexNow = [this, mark] {
        const auto found = std::find(marks_.begin(), marks_.end(), mark);
        return found == marks_.end() ? -1 : static_cast<int>(found - marks_.begin());
    };
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("MenuMark"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* edit = menu->addAction(QStringLiteral("编辑测站和备注…"));
    edit->setObjectName(QStringLiteral("ActionEditMark"));
    QAction* remove = menu->addAction(QStringLiteral("删除标记…"));
    remove->setObjectName(QStringLiteral("ActionDeleteMark"));
    remove->setShortcut(QKeySequence::Delete);
    connect(edit, &QAction::triggered, this, [this, indexNow] { openMarkEditor(indexNow()); });
    connect(remove, &QAction::triggered, this, [this, indexNow] { deleteMark(indexNow()); });
    menu->popup(globalPosition);
}

void SurveyDataPanel::openMarkEditor(int index) {
    if (index < 0 || index >= static_cast<int>(marks_.size())) return;
    const Mark mark = marks_[static_cast<size_t>(index)];
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("MarkEditForm"));
    dialog->setWindowTitle(QStringLiteral("编辑标记 %1").arg(index + 1));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* station = new QLineEdit(mark.station);
    station->setObjectName(QStringLiteral("EditMarkStation"));
    auto* note = new QLineEdit(mark.note);
    note->setObjectName(QStringLiteral("EditMarkNote"));
    auto* about = new QLabel(markLine(mark, index + 1, services_));
    about->setTextFormat(Qt::PlainText);
    about->setWordWrap(true);
    QPushButton* ok = makeButton(QStringLiteral("确定"), QStringLiteral("ButtonMarkOk"));
    QPushButton* cancel = makeButton(QStringLiteral("取消"), QStringLiteral("ButtonMarkCancel"));
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("测站"), station);
    form->addRow(QStringLiteral("备注"), note);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(about);
    layout->addLayout(form);
    layout->addLayout(dialogButtonRow(ok, cancel));
    connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(dialog, &QDialog::accepted, this, [this, mark, station, note] {
        const auto found = std::find(marks_.begin(), marks_.end(), mark);
        if (found != marks_.end()) editMark(static_cast<int>(found - marks_.begin()), station->text(), note->text());
    });
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
}

void SurveyDataPanel::markClickedOnMap(int index) {
    if (index < 0 || index >= ListMarks->count()) return;
    ListMarks->setCurrentRow(index);
    ListMarks->scrollToItem(ListMarks->item(index));
    showMarkMenu(index, QCursor::pos());
}

bool SurveyDataPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ListMarks && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete && ListMarks->currentRow() >= 0) {
        deleteMark(ListMarks->currentRow());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SurveyDataPanel::drawMark(const Mark& mark, int number) {
    // Drawn the way the track is drawn: the page takes the unsigned degree
    // texts the track gets, so a mark sits on the track the operator sees.
    const QString label = mark.station.isEmpty() ? QString::number(number) : mark.station;
    page_.call(QStringLiteral("add_mark"),
               {coordinateText(std::abs(mark.longitude)), coordinateText(std::abs(mark.latitude)), label},
               [this, guard = QPointer<QWidget>(this)](const PageCallResult& result) {
                   if (guard && !result.ok) services_.dialogs->error(window(), result.error);
               });
}

void SurveyDataPanel::exportChosenLog(ExportFormat format) {
    const QString logPath = choosePositionLog();
    if (!logPath.isEmpty()) exportLogFile(logPath, format);
}

void SurveyDataPanel::exportCurrentTrack(ExportFormat format) {
    CurrentTrack current = currentTrack_ ? currentTrack_() : CurrentTrack{};
    if (!current.logPath.isEmpty() && QFileInfo::exists(current.logPath)) {
        exportLogFile(current.logPath, format);
    } else if (!current.fixes.track.empty()) {
        exportFixes(std::move(current.fixes), format);
    } else {
        services_.dialogs->message(window(), QStringLiteral("当前没有航迹，请先开启定位"));
    }
}

void SurveyDataPanel::exportFixes(ExportedTrack fixes, ExportFormat format) {
    fixes.marks = marksAlong(fixes.track, marks_);
    const QString folder = QFileInfo(marksFilePath(services_)).absolutePath();
    QDir().mkdir(folder);
    const QString outputPath = folder + u'/' + fixes.name + exportFileSuffix(format);
    ButtonExport->setEnabled(false);
    runInBackground(
        this,
        [fixes = std::move(fixes), format, outputPath] {
            return saveExport(outputPath, exportTrack(fixes, format));
        },
        [this, outputPath](const FileOutcome& saved) {
            ButtonExport->setEnabled(true);
            services_.dialogs->message(window(), saved ? QStringLiteral("导出完成：%1").arg(outputPath)
                                                       : QStringLiteral("无法写入 %1：%2").arg(outputPath, saved.error));
        });
}

void SurveyDataPanel::exportLogFile(const QString& logPath, ExportFormat format) {
    const QString outputPath = exportPathFor(logPath, format);
    if (QFileInfo(outputPath) == QFileInfo(logPath)) {
        services_.dialogs->message(window(), QStringLiteral("导出文件不能覆盖所选文件：%1").arg(logPath));
        return;
    }
    ButtonExport->setEnabled(false);
    runInBackground(
        this,
        [logPath, outputPath, format, settings = services_.settings] {
            ExportResult result{outputPath, exportLog(logPath, format, settings), FileOutcome::success()};
            if (result.exported.outcome) result.saved = saveExport(outputPath, result.exported.document);
            return result;
        },
        [this, logPath](ExportResult result) {
            ButtonExport->setEnabled(true);
            services_.dialogs->message(window(), exportReport(logPath, result));
        });
}

}  // namespace norvik
