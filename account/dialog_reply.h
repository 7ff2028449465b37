#pragma once

#include <QString>

#include <functional>

#include "net/message.h"
#include "net/message_framer.h"

class QLabel;
class QWidget;

namespace norvik {

class Dialogs;
class SingleBox;
struct LinkStatus;
struct Settings;

// The account dialogs' line about the link: hidden while connected, otherwise
// which server is being retried.
void showLinkLine(QLabel& line, const LinkStatus& status, const Settings& settings);

// The box for unparseable replies of an account dialog: one at a time, and
// the ones that came while it was open are told in one more box after it.
SingleBox* makeBadReplyBox(Dialogs* const& dialogs, QWidget* dialog);

// Reads a reply the way the account dialogs do: UTF-8, exactly one JSON
// object. An unparseable delivery shows "错误的返回数据" in `badReplyBox`; a
// read error (thrown by `act` too) shows readErrorPrefix followed by the
// error's text.
void handleDialogReply(const Delivery& delivery, Dialogs& dialogs, QWidget* parent, SingleBox& badReplyBox,
                       const QString& readErrorPrefix, const std::function<void(const Message&)>& act);

}  // namespace norvik
