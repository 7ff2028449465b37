#pragma once

#include <QString>

#include <stdexcept>

namespace norvik {

// A fault in received data that the operator must see: the window shows
// "错误的数据 : " followed by text(). what() holds the same text in UTF-8.
class TextError : public std::runtime_error {
public:
    explicit TextError(const QString& text) : std::runtime_error(text.toStdString()), text_(text) {}
    const QString& text() const { return text_; }

private:
    QString text_;
};

}  // namespace norvik
