#include "app/station/conflict_form.h"

#include <QGridLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <map>

#include "app/station/catalogue_worker.h"
#include "platform/fonts.h"
#include "platform/services.h"
#include "platform/widgets.h"

namespace norvik {

namespace {

QString tableCaption(const QString& table) {
    static const std::map<QString, QString> captions{{QStringLiteral("stations"), QStringLiteral("测站")},
                                                     {QStringLiteral("logs"), QStringLiteral("记录")},
                                                     {QStringLiteral("marks"), QStringLiteral("标记")},
                                                     {QStringLiteral("measurements"), QStringLiteral("测流成果")},
                                                     {QStringLiteral("rating_curves"), QStringLiteral("关系曲线")}};
    const auto found = captions.find(table);
    return found == captions.end() ? table : found->second;
}

QString versionText(const QJsonObject& version) {
    if (version.isEmpty()) return QStringLiteral("（本机没有这条记录：另一条记录占用了它的测站代码）");
    return QString::fromUtf8(QJsonDocument(version).toJson(QJsonDocument::Indented));
}

}  // namespace

TConflictForm::TConflictForm(Services& services, CatalogueWorker& writer, QWidget* parent)
    : QDialog(parent), services_(services), writer_(writer) {
    setObjectName(QStringLiteral("ConflictForm"));
    setWindowTitle(QStringLiteral("同步冲突"));
    setFont(windowFont(13));
    ListConflicts = new QListWidget;
    ListConflicts->setObjectName(QStringLiteral("ListConflicts"));
    ListConflicts->setMaximumHeight(140);
    MemoOurs = new QPlainTextEdit;
    MemoOurs->setObjectName(QStringLiteral("MemoOurs"));
    MemoTheirs = new QPlainTextEdit;
    MemoTheirs->setObjectName(QStringLiteral("MemoTheirs"));
    for (QPlainTextEdit* memo : {MemoOurs, MemoTheirs}) {
        memo->setReadOnly(true);
        memo->setFont(windowFont(12));
    }
    ButtonKeepOurs = makeButton(QStringLiteral("保留本机版本"), QStringLiteral("ButtonKeepOurs"));
    ButtonKeepTheirs = makeButton(QStringLiteral("保留团队版本"), QStringLiteral("ButtonKeepTheirs"));
    connect(ButtonKeepOurs, &QPushButton::clicked, this, [this] { keep(ConflictChoice::Ours); });
    connect(ButtonKeepTheirs, &QPushButton::clicked, this, [this] { keep(ConflictChoice::Theirs); });
    connect(ListConflicts, &QListWidget::currentRowChanged, this, &TConflictForm::showSelected);

    auto* note = new QLabel(QStringLiteral("这些记录在本机和团队数据库中都改过。选一条，看两个版本，保留其中一个："
                                           "保留本机版本时，它在下次同步时送往团队数据库；保留团队版本时，它取代本机的。"));
    note->setWordWrap(true);
    auto* versions = new QGridLayout;
    versions->addWidget(new QLabel(QStringLiteral("本机版本")), 0, 0);
    versions->addWidget(new QLabel(QStringLiteral("团队版本")), 0, 1);
    versions->addWidget(MemoOurs, 1, 0);
    versions->addWidget(MemoTheirs, 1, 1);
    versions->addWidget(ButtonKeepOurs, 2, 0);
    versions->addWidget(ButtonKeepTheirs, 2, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(note);
    layout->addWidget(ListConflicts);
    layout->addLayout(versions, 1);
    resize(900, 560);
    reload();
}

void TConflictForm::reload() {
    writer_.ask(
        this, [](Catalogue& catalogue) { return syncConflicts(catalogue); },
        [this](std::vector<SyncConflict> conflicts) {
            conflicts_ = std::move(conflicts);
            ListConflicts->clear();
            for (const SyncConflict& conflict : conflicts_) {
                ListConflicts->addItem(QStringLiteral("%1 %2（发现于 %3）")
                                           .arg(tableCaption(conflict.table), conflict.uid,
                                                services_.dateTimeText(conflict.found.toLocalTime())));
            }
            if (!conflicts_.empty()) ListConflicts->setCurrentRow(0);
            showSelected();
            emit listed();
        },
        [this](const QString& error) { services_.dialogs->message(this, error); });
}

void TConflictForm::showSelected() {
    const int row = ListConflicts->currentRow();
    const bool any = row >= 0 && row < int(conflicts_.size());
    MemoOurs->setPlainText(any ? versionText(conflicts_[size_t(row)].ours) : QString());
    MemoTheirs->setPlainText(any ? versionText(conflicts_[size_t(row)].theirs) : QString());
    ButtonKeepOurs->setEnabled(any && !conflicts_[size_t(row)].ours.isEmpty());
    ButtonKeepTheirs->setEnabled(any);
}

void TConflictForm::keep(ConflictChoice choice) {
    const int row = ListConflicts->currentRow();
    if (row < 0 || row >= int(conflicts_.size())) return;
    const SyncConflict conflict = conflicts_[size_t(row)];
    writer_.ask(
        this,
        [conflict, choice](Catalogue& catalogue) {
            return resolveConflict(catalogue, conflict.table, conflict.uid, choice);
        },
        [this](bool) {
            emit resolved();
            reload();
        },
        [this](const QString& error) { services_.dialogs->message(this, error); });
}

}  // namespace norvik
