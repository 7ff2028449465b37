#pragma once

#include <QString>

#include <functional>

#include "net/message.h"
#include "net/message_framer.h"

class QWidget;

namespace norvik {

class Dialogs;

// Reads a reply the way the account dialogs do: UTF-8, exactly one JSON
// object. An unparseable delivery shows "错误的返回数据"; a read error (thrown
// by `act` too) shows readErrorPrefix followed by the error's text.
void handleDialogReply(const Delivery& delivery, Dialogs& dialogs, QWidget* parent, const QString& readErrorPrefix,
                       const std::function<void(const Message&)>& act);

}  // namespace norvik
