// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/wheelguard.h"

#include <QComboBox>
#include <QEvent>
#include <QWidget>

WheelGuard::WheelGuard(QObject* parent) : QObject(parent) {}

WheelGuard* WheelGuard::install(QWidget* window)
{
    auto* guard = new WheelGuard(window);
    for (QComboBox* combo : window->findChildren<QComboBox*>()) {
        combo->setFocusPolicy(Qt::StrongFocus);
        combo->installEventFilter(guard);
    }
    return guard;
}

bool WheelGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Wheel) {
        // The event reaches the combo box itself or climbs to it from its
        // line edit; either way it ends here, unused, unless the box has focus.
        auto* combo = qobject_cast<QComboBox*>(watched);
        if (combo && !combo->hasFocus()) {
            event->ignore();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
