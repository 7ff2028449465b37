#pragma once

#include <QString>

namespace norvik {

// The digest sent instead of the password: one byte per UTF-16 code unit
// (below 128 its own value, otherwise "?"), MD5, 32 upper-case hex digits.
QString passwordDigest(const QString& password);

}  // namespace norvik
