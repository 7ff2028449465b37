#pragma once

#include <QString>

namespace norvik {

// Text for a terminal line: control characters (C0, DEL, C1) and the
// characters that reorder text on screen are written as escapes ("\x1B",
// "\u202E"), so a file's own text can neither move the cursor, recolour or
// retitle the user's terminal nor disguise what it says.
QString terminalSafe(const QString& text);

}  // namespace norvik
