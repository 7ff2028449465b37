#pragma once

#include <QByteArray>
#include <QString>

namespace norvik::codepage {

// GBK (code page 936) stands in for the Windows ANSI code page.

// Text to GBK bytes; a character GBK lacks becomes "?".
QByteArray toAnsi(const QString& text);

// GBK bytes to text; a byte sequence that is not GBK becomes U+FFFD.
QString fromAnsi(const QByteArray& bytes);

// Through GBK and back, so every character GBK lacks becomes "?".
QString narrow(const QString& text);

}  // namespace norvik::codepage
