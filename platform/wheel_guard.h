#pragma once

#include <QObject>

namespace norvik {

// A spin box or a combo box changes on the mouse wheel only while it has the
// keyboard focus: a wheel meant to scroll a panel passes over the box and
// scrolls the panel instead of changing a value nobody clicked.
class WheelGuard final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // One guard for the whole application, made at the first call.
    static void installOnApplication();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace norvik
