#pragma once

#include <QString>

namespace norvik {

// Typed input loses leading and trailing blanks and control characters before
// it is validated or sent.
inline QString trimInput(const QString& text) {
    auto strip = [](QChar c) { return c.unicode() <= 0x20 || c.isSpace() || c.category() == QChar::Other_Control; };
    qsizetype begin = 0, end = text.size();
    while (begin < end && strip(text[begin])) ++begin;
    while (end > begin && strip(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

}  // namespace norvik
