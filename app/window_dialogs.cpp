#include "app/window_dialogs.h"

#include <QFileDialog>

#include "app/log_list_form.h"

namespace norvik {

QStringList WindowDialogs::openPositionLogs(QWidget* parent, const QString& folder, bool several) {
    TLogListForm list(services_, folder, several, parent);
    return list.exec() == QDialog::Accepted ? list.chosen() : QStringList();
}

QStringList WindowDialogs::openPositionLogFiles(QWidget* parent, const QString& folder, bool several) {
    // Qt's own dialog: a platform dialog would show every file whatever the filter.
    QFileDialog dialog(parent, several ? QStringLiteral("选择位置记录文件（可多选）") : QStringLiteral("选择位置记录文件"),
                       folder, QStringLiteral("位置记录 (*.csv *.CSV)"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(several ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog.setProxyModel(new PositionLogFilter(&dialog));
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
}

}  // namespace norvik
