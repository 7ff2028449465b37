#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>

#include "platform/translations.h"

namespace {

TEST(QtChineseTranslations, StandardDialogsSpeakChinese) {
    ASSERT_TRUE(norvik::installQtChineseTranslations(*qApp));

    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));

    // Qt's own file dialog (the one used without a desktop's platform theme).
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    QStringList captions;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) captions << label->text();
    EXPECT_TRUE(captions.contains(QStringLiteral("文件类型(&T)：")) || captions.contains(QStringLiteral("文件类型："))) 
        << captions.join(u'|').toStdString();
}

}  // namespace
