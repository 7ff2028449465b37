#include "app/survey_data_panel.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>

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

    connect(ButtonMark, &QPushButton::clicked, this, &SurveyDataPanel::ButtonMarkClick);
    connect(ButtonSummary, &QPushButton::clicked, this, &SurveyDataPanel::ButtonSummaryClick);
}

void SurveyDataPanel::ButtonSummaryClick() {
    const QString logPath = services_.dialogs->openFileName(window());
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

void SurveyDataPanel::showLogSummary(const QString& logPath, const PositionLogContents& contents) {
    ++summaryRequests_;
    const QString text = contents.outcome ? summaryText(summarizeLog(contents), services_)
                                          : QStringLiteral("无法读取：%1").arg(contents.outcome.error);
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
    drawMark(*mark, static_cast<int>(marks_.size()));
}

void SurveyDataPanel::redrawMarks() {
    for (size_t index = 0; index < marks_.size(); ++index) drawMark(marks_[index], static_cast<int>(index + 1));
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
    const QString logPath = services_.dialogs->openFileName(window());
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
