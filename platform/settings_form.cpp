#include "platform/settings_form.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/fonts.h"
#include "platform/secret_store.h"
#include "platform/text_input.h"
#include "platform/user_settings.h"
#include "platform/widgets.h"

namespace norvik {

TSettingsForm::TSettingsForm(const Settings& deployment, const Settings& current, QWidget* owner,
                             const QString& secretNote)
    : QDialog(owner), deployment_(deployment), current_(current) {
    setObjectName(QStringLiteral("SettingsForm"));
    setWindowTitle(QStringLiteral("设置"));
    setFont(windowFont(13));

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    for (const SettingField& field : Settings::fields()) {
        auto* edit = new QLineEdit(field.get(current));
        if (field.secret) edit->setEchoMode(QLineEdit::PasswordEchoOnEdit);
        edit->setObjectName(QString::fromLatin1(field.key));
        edit->setAccessibleName(field.caption);
        edit->setMinimumWidth(260);
        edit->setToolTip(field.hint);
        form->addRow(field.caption + QStringLiteral("："), edit);
        QLabel* example = nullptr;
        if (QByteArray(field.key).startsWith("format/")) {
            example = new QLabel;
            example->setTextFormat(Qt::PlainText);
            form->addRow(QString(), example);
        }
        edits_.push_back(edit);
        examples_.push_back(example);
        connect(edit, &QLineEdit::textChanged, this, &TSettingsForm::check);
    }

    QString note = QStringLiteral("新的服务器地址在下次连接时生效；日期和时间格式、天地图密钥和底图缓存上限立即生效。");
    if (!secretNote.isEmpty()) note += u'\n' + secretNote;
    note_ = new QLabel(note);
    note_->setObjectName(QStringLiteral("SettingsNote"));
    note_->setTextFormat(Qt::PlainText);
    note_->setWordWrap(true);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(note_);
    layout->addStretch();
    layout->addWidget(buttons_);
    check();
}

QLineEdit* TSettingsForm::edit(const char* key) const {
    const auto& fields = Settings::fields();
    for (size_t i = 0; i < fields.size(); ++i) {
        if (qstrcmp(fields[i].key, key) == 0) return edits_[i];
    }
    return nullptr;
}

void TSettingsForm::check() {
    const auto& fields = Settings::fields();
    bool allValid = true;
    const QDateTime sample(QDate(2024, 5, 1), QTime(8, 5, 3));
    for (size_t i = 0; i < fields.size(); ++i) {
        const QString value = trimInput(edits_[i]->text());
        const QString problem = fields[i].problem(value);
        markField(edits_[i], problem, fields[i].hint);
        allValid = allValid && problem.isEmpty();
        if (examples_[i]) {
            const QString shown = QByteArray(fields[i].key) == "format/shortDate" ? sample.date().toString(value)
                                                                                  : sample.time().toString(value);
            examples_[i]->setText(problem.isEmpty() ? QStringLiteral("例如：") + shown : QString());
        }
    }
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(allValid);
}

Settings TSettingsForm::edited() const {
    Settings settings = current_;
    const auto& fields = Settings::fields();
    for (size_t i = 0; i < fields.size(); ++i) fields[i].set(settings, trimInput(edits_[i]->text()));
    return settings;
}

void TSettingsForm::store(UserSettings& user, SecretStore* secrets) const {
    const Settings settings = edited();
    for (const SettingField& field : Settings::fields()) {
        if (field.secret) {
            user.remove(field.key);
            if (!secrets) continue;
            const QString value = field.get(settings);
            secrets->write(QString::fromLatin1(field.key), value == field.get(deployment_) ? QString() : value);
            continue;
        }
        if (field.get(settings) == field.get(deployment_)) {
            user.remove(field.key);
        } else {
            user.setValue(field.key, field.get(settings));
        }
    }
}

}  // namespace norvik
