#include "platform/single_box.h"

#include <QWidget>

#include "platform/dialogs.h"

namespace norvik {

SingleBox::SingleBox(Dialogs* const& dialogs, QWidget* parent, bool error, std::function<void(int)> reportSuppressed)
    : QObject(parent), dialogs_(dialogs), parent_(parent), error_(error), reportSuppressed_(std::move(reportSuppressed)) {}

void SingleBox::show(const QString& text) {
    if (open_) {
        ++suppressed_;
        return;
    }
    if (!dialogs_) return;
    open_ = true;
    QPointer<SingleBox> self(this);
    dialogs_->notice(parent_, text, error_, [self] {
        if (self) self->closed();
    });
}

void SingleBox::closed() {
    open_ = false;
    const int count = suppressed_;
    suppressed_ = 0;
    if (count > 0 && reportSuppressed_) reportSuppressed_(count);
}

}  // namespace norvik
