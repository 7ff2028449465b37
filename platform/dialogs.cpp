#include "platform/dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <vector>

namespace norvik {

namespace {

QMessageBox* makeBox(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
    auto* box = new QMessageBox(icon, QApplication::applicationDisplayName(), text, QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);  // texts from the server or a file are shown as they are
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

void openBox(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
    QMessageBox* box = makeBox(parent, icon, text);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->open();
}

}  // namespace

void QtDialogs::message(QWidget* parent, const QString& text) { openBox(parent, QMessageBox::NoIcon, text); }

void QtDialogs::error(QWidget* parent, const QString& text) { openBox(parent, QMessageBox::Critical, text); }

void QtDialogs::notice(QWidget* parent, const QString& text, bool error, std::function<void()> closed) {
    QMessageBox* box = makeBox(parent, error ? QMessageBox::Critical : QMessageBox::NoIcon, text);
    box->setWindowModality(Qt::NonModal);
    // Destroyed also when its window goes first; `closed` runs either way.
    QObject::connect(box, &QObject::destroyed, box, [closed = std::move(closed)] {
        if (closed) closed();
    });
    box->show();
}

bool QtDialogs::question(QWidget* parent, const QString& caption, const QString& text) {
    return QMessageBox::question(parent, caption, text, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok) ==
           QMessageBox::Ok;
}

int QtDialogs::choose(QWidget* parent, const QString& caption, const QString& text, const QStringList& buttons) {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    std::vector<QPushButton*> pressed;
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        const bool last = i + 1 == buttons.size();
        pressed.push_back(box.addButton(buttons[i], last ? QMessageBox::RejectRole : i == 0 ? QMessageBox::AcceptRole
                                                                                         : QMessageBox::DestructiveRole));
    }
    if (!pressed.empty()) {
        box.setDefaultButton(pressed.front());
        box.setEscapeButton(pressed.back());
    }
    box.exec();
    const auto found = std::find(pressed.begin(), pressed.end(), box.clickedButton());
    return found == pressed.end() ? static_cast<int>(buttons.size()) - 1 : static_cast<int>(found - pressed.begin());
}

QString QtDialogs::openFileName(QWidget* parent, const QString& folder, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, QString(), folder, filter);
}

QString QtDialogs::saveFileName(QWidget* parent, const QString& caption, const QString& suggested,
                                const QString& filter) {
    return QFileDialog::getSaveFileName(parent, caption, suggested, filter);
}

}  // namespace norvik
