#include "platform/wheel_guard.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QWheelEvent>
#include <QApplication>
#include <QComboBox>

namespace norvik {

void WheelGuard::installOnApplication() {
    if (!qApp || qApp->findChild<WheelGuard*>(QString(), Qt::FindDirectChildrenOnly)) return;
    qApp->installEventFilter(new WheelGuard(qApp));
}

bool WheelGuard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Wheel || !watched->isWidgetType()) return false;
    auto* box = static_cast<QWidget*>(watched);
    if (!qobject_cast<QAbstractSpinBox*>(box) && !qobject_cast<QComboBox*>(box)) return false;
    if (box->hasFocus()) return false;
    // The wheel goes to the panel that holds the box, as if the box were not
    // there: the panel scrolls, the box keeps its value.
    QWidget* holder = box->parentWidget();
    while (holder && !qobject_cast<QAbstractScrollArea*>(holder)) holder = holder->parentWidget();
    if (!holder) {
        event->ignore();  // taken from the box; a wheel from the mouse goes on to its parents
        return true;
    }
    QWidget* viewport = static_cast<QAbstractScrollArea*>(holder)->viewport();
    const auto* wheel = static_cast<QWheelEvent*>(event);
    QWheelEvent passed(viewport->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(), wheel->pixelDelta(),
                       wheel->angleDelta(), wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                       wheel->source());
    QCoreApplication::sendEvent(viewport, &passed);
    return true;
}

}  // namespace norvik
