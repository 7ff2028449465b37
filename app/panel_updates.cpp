#include "app/panel_updates.h"

#include <QLabel>
#include <QLineEdit>

namespace norvik {

PanelUpdates::PanelUpdates(int intervalMs, QObject* parent) : QObject(parent), intervalMs_(intervalMs) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &PanelUpdates::flush);
}

void PanelUpdates::setInterval(int intervalMs) {
    intervalMs_ = intervalMs;
    if (intervalMs_ <= 0) flush();
}

PanelUpdates::Pending* PanelUpdates::find(const QObject* control) {
    for (Pending& pending : pending_) {
        if (pending.label == control || pending.edit == control) return &pending;
    }
    return nullptr;
}

const PanelUpdates::Pending* PanelUpdates::find(const QObject* control) const {
    return const_cast<PanelUpdates*>(this)->find(control);
}

void PanelUpdates::setText(QLabel* label, const QString& text, bool asToolTip) {
    if (intervalMs_ <= 0) return write({label, nullptr, text, asToolTip});
    if (Pending* pending = find(label)) {
        pending->text = text;
    } else {
        pending_.push_back({label, nullptr, text, asToolTip});
    }
    schedule();
}

void PanelUpdates::setText(QLineEdit* edit, const QString& text) {
    if (intervalMs_ <= 0) return write({nullptr, edit, text, false});
    if (Pending* pending = find(edit)) {
        pending->text = text;
    } else {
        pending_.push_back({nullptr, edit, text, false});
    }
    schedule();
}

void PanelUpdates::write(const Pending& pending) {
    // Unchanged texts are not written: QLineEdit repaints and moves its cursor even then.
    if (pending.label && pending.label->text() != pending.text) {
        pending.label->setText(pending.text);
        if (pending.asToolTip) pending.label->setToolTip(pending.text);
    }
    if (pending.edit && pending.edit->text() != pending.text) pending.edit->setText(pending.text);
}

QString PanelUpdates::text(const QLabel* label) const {
    const Pending* pending = find(label);
    return pending ? pending->text : label->text();
}

QString PanelUpdates::text(const QLineEdit* edit) const {
    const Pending* pending = find(edit);
    return pending ? pending->text : edit->text();
}

void PanelUpdates::schedule() {
    if (!timer_.isActive()) timer_.start(intervalMs_);
}

void PanelUpdates::flush() {
    timer_.stop();
    if (pending_.empty()) return;
    ++flushes_;
    // Taken out first: a text written here may not come back as pending.
    std::vector<Pending> writing;
    writing.swap(pending_);
    for (const Pending& pending : writing) write(pending);
}

}  // namespace norvik
