// SPDX-License-Identifier: GPL-3.0-or-later
// PortTooltips: each Combo1 entry's tooltip says which device it opens, which
// rule chose it (PSU_PANEL_COMn, the saved assignment, the default) and,
// with a mark, whether the device is present. Brought up to date whenever a
// tooltip is about to show, so a plugged adapter or a changed assignment
// shows at once. The box itself tells the chosen entry's tooltip, or, with
// no entry chosen (COM0 after a close with none, or a typed text that names
// none), that there is no port.
#pragma once

#include "link/deviceassignment.h"

#include <QObject>
#include <QString>

class QComboBox;

// The tooltip of COMn's entry in the port list: the device it opens, the
// rule that chose it, and a mark when the device is present.
QString PortTooltip(int port, const comlink::PortDevice& resolved, bool present);

// The box's tooltip while no entry is chosen; text is what the box shows.
QString NoPortTooltip(const QString& text);

class PortTooltips : public QObject {
    Q_OBJECT
public:
    // Entry i of `ports` is COM(i+1).
    explicit PortTooltips(QComboBox* ports);
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateBoxTooltip();

    QComboBox* ports_;
};
