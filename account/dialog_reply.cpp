#include "account/dialog_reply.h"

#include <QPointer>

#include "platform/dialogs.h"
#include "platform/single_box.h"

namespace norvik {

SingleBox* makeBadReplyBox(Dialogs* const& dialogs, QWidget* dialog) {
    auto* box = new SingleBox(dialogs, dialog, false, {});
    QPointer<SingleBox> guard(box);
    box->setReportSuppressed([guard](int count) {
        if (guard) guard->show(QStringLiteral("另有 %1 条错误的返回数据").arg(count));
    });
    return box;
}

void handleDialogReply(const Delivery& delivery, Dialogs& dialogs, QWidget* parent, SingleBox& badReplyBox,
                       const QString& readErrorPrefix, const std::function<void(const Message&)>& act) {
    const auto message = delivery.unparseable ? std::nullopt
                                              : Message::parse(QString::fromUtf8(delivery.bytes).toUtf8());
    if (!message) {
        badReplyBox.show(QStringLiteral("错误的返回数据"));
        return;
    }
    try {
        message->requireObject();
        act(*message);
    } catch (const MessageError& error) {
        dialogs.message(parent, readErrorPrefix + error.text());
    }
}

}  // namespace norvik
