#pragma once

#include <QByteArray>
#include <QString>

namespace norvik {

// A command to the chosen device: "trans" with "dir" = "u2d".
QByteArray transCommand(const QString& uiname, const QString& devname, const QString& context, const QString& ext);

// The heartbeat "hb" of the user's client.
QByteArray heartbeatMessage(const QString& uiname);

// The position refresh period typed by the operator.
struct RefreshPeriod {
    enum Check { Valid, NotAnInteger, OutOfRange } check = NotAnInteger;
    int seconds = 0;  // when Valid: 1 to 200
};

// Reads the text as a decimal integer (an optional sign, then digits, blanks
// trimmed) and checks the range 1 to 200; a number too large for any integer
// is out of range, never cut down to a smaller one.
RefreshPeriod readRefreshPeriod(const QString& text);

}  // namespace norvik
