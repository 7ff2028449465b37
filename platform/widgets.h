#pragma once

#include <QHBoxLayout>
#include <QPushButton>
#include <QString>

#include <atomic>

#include <QThread>

namespace norvik {

// A button known by its designer name. Enter never presses it by accident.
inline QPushButton* makeButton(const QString& caption, const QString& name, QWidget* parent = nullptr) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    return button;
}

// The confirm/close pair centred under a dialog's fields.
inline QHBoxLayout* dialogButtonRow(QPushButton* confirm, QPushButton* close) {
    confirm->setDefault(true);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(confirm);
    row->addSpacing(40);
    row->addWidget(close);
    row->addStretch();
    return row;
}

// Marks a field whose input cannot be used, with the reason and what is
// accepted as its tooltip; an empty `problem` clears the mark and leaves the
// hint. Input is checked where it is typed, not by a box per keystroke.
inline void markField(QWidget* field, const QString& problem, const QString& hint) {
    const bool invalid = !problem.isEmpty();
    if (field->property("invalid").toBool() != invalid) {
        field->setProperty("invalid", invalid);
        field->setStyleSheet(invalid ? QStringLiteral("border: 2px solid #d03030; background: #fff0f0;") : QString());
    }
    field->setToolTip(invalid ? problem + u'\n' + hint : hint);
}

// Holds a lock word: compare-and-swap from 0 to 1, sleeping 1 ms between attempts.
class SpinLockGuard {
public:
    explicit SpinLockGuard(std::atomic<int>& word) : word_(word) {
        int expected = 0;
        while (!word_.compare_exchange_weak(expected, 1)) {
            expected = 0;
            QThread::msleep(1);
        }
    }
    ~SpinLockGuard() { word_.store(0); }
    SpinLockGuard(const SpinLockGuard&) = delete;
    SpinLockGuard& operator=(const SpinLockGuard&) = delete;

private:
    std::atomic<int>& word_;
};

}  // namespace norvik
