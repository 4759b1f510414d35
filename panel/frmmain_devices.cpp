// SPDX-License-Identifier: GPL-3.0-or-later
// frmmain: the choice of the device behind each COM number, reached from the
// context menu (串口设备…), and the port list's tooltips that show it.
#include "panel/frmmain.h"

#include "panel/devicedialog.h"
#include "panel/placement.h"
#include "panel/porttooltips.h"

#include <QAction>
#include <QComboBox>
#include <QKeySequence>
#include <QMenu>

void frmmain::addDeviceMenu()
{
    // The system's serial ports, and the devices PSU_PANEL_COMn names beside them.
    listSerialDevices = [] { return DeviceDialog::WithEnvironmentDevices(comlink::ListSerialDevices()); };
    portTooltips_ = new PortTooltips(Combo1);

    auto* devices = new QAction(QStringLiteral("串口设备…"), this);
    devices->setObjectName(QStringLiteral("actionSerialDevices"));
    devices->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    connect(devices, &QAction::triggered, this, &frmmain::showDeviceDialog);
    ContextMenu->addAction(devices);
    addAction(devices);   // the shortcut works with the menu closed
}

void frmmain::showDeviceDialog()
{
    if (deviceDialog_) {
        deviceDialog_->raise();
        deviceDialog_->activateWindow();
        return;
    }
    auto* dialog = new DeviceDialog(listSerialDevices, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &DeviceDialog::assignmentsSaved, this, &frmmain::refreshPortTooltips);
    deviceDialog_ = dialog;
    placement::PlaceBeside(*dialog, *this);
    dialog->open();
}

void frmmain::refreshPortTooltips()
{
    if (portTooltips_)
        portTooltips_->refresh();
}

DeviceDialog* frmmain::deviceDialog() const { return deviceDialog_; }
