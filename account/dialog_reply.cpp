#include "account/dialog_reply.h"

#include <QLabel>
#include <QPointer>

#include "net/link_watch.h"
#include "platform/settings.h"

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

void showLinkLine(QLabel& line, const LinkStatus& status, const Settings& settings) {
    if (status.state == LinkStatus::Connected) {
        line.setVisible(false);
        return;
    }
    line.setText(QStringLiteral("未连接服务器 %1:%2，正在重试…").arg(settings.serverHost).arg(settings.serverPort));
    line.setVisible(true);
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
