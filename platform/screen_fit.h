#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

namespace norvik {

// Where a window of `wanted` client size goes on a screen whose free area is
// `available`, with `frame` the window manager's decorations around it: at
// its wanted size when that fits, otherwise shrunk to fit, and centred.
inline QRect fitToScreen(QSize wanted, QRect available, QMargins frame) {
    const QSize room = available.size().shrunkBy(frame);
    const QSize size = wanted.boundedTo(room).expandedTo(QSize(1, 1));
    QRect placed(QPoint(0, 0), size);
    placed.moveCenter(available.center());
    // Centring the client area must not push the title bar off the top.
    placed.moveTop(qMax(placed.top(), available.top() + frame.top()));
    placed.moveLeft(qMax(placed.left(), available.left() + frame.left()));
    return placed;
}

// The decorations assumed before the window manager has reported them.
inline QMargins typicalWindowFrame() { return QMargins(4, 32, 4, 4); }

}  // namespace norvik
