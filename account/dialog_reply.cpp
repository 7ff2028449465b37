#include "account/dialog_reply.h"

#include "platform/dialogs.h"

namespace norvik {

void handleDialogReply(const Delivery& delivery, Dialogs& dialogs, QWidget* parent, const QString& readErrorPrefix,
                       const std::function<void(const Message&)>& act) {
    const auto message = delivery.unparseable ? std::nullopt
                                              : Message::parse(QString::fromUtf8(delivery.bytes).toUtf8());
    if (!message) {
        dialogs.message(parent, QStringLiteral("错误的返回数据"));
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
