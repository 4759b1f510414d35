// SPDX-License-Identifier: GPL-3.0-or-later
// WheelGuard: a selector changes by the mouse wheel only while it has the
// keyboard focus. A wheel turned while the pointer merely passes over a combo
// box would otherwise pick another port or slave address unseen.
#pragma once

#include <QObject>

class QWidget;

class WheelGuard : public QObject {
    Q_OBJECT
public:
    explicit WheelGuard(QObject* parent = nullptr);

    // Guards every combo box inside window: focus by Tab or click only
    // (Qt::StrongFocus, so the wheel does not give focus either), and wheel
    // events on an unfocused one are dropped. The guard belongs to window.
    static WheelGuard* install(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
