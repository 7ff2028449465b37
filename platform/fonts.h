#pragma once

#include <QFont>

namespace norvik {

// The windows were designed for Tahoma and 宋体; a CJK font of Noto stands in,
// so the Chinese captions render on any Debian machine.
inline QFont windowFont(int pixelSize) {
    QFont font;
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans CJK"), QStringLiteral("Sans Serif")});
    font.setPixelSize(pixelSize);
    return font;
}

}  // namespace norvik
