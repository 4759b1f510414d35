// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/porttooltips.h"

#include "link/deviceassignment.h"
#include "link/portnames.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>

PortTooltips::PortTooltips(QComboBox* ports) : QObject(ports), ports_(ports)
{
    ports_->view()->viewport()->installEventFilter(this);
    refresh();
}

void PortTooltips::refresh()
{
    for (int n = comlink::kFirstPort; n <= comlink::kLastPort && n - comlink::kFirstPort < ports_->count(); ++n) {
        const comlink::PortDevice resolved = comlink::ResolvePortDevice(n);
        ports_->setItemData(n - comlink::kFirstPort,
                            comlink::PortTooltip(n, resolved, comlink::DevicePresent(resolved.device)),
                            Qt::ToolTipRole);
    }
}

bool PortTooltips::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ToolTip)
        refresh();   // the view then shows the fresh text
    return QObject::eventFilter(watched, event);
}
