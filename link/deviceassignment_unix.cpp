// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/deviceassignment_p.h"
#include "link/deviceassignment.h"

#include <QFile>
#include <QSerialPortInfo>

#include <algorithm>

#include <sys/stat.h>

namespace comlink {

QList<SerialDevice> ListSerialDevices()
{
    QList<SerialDevice> devices;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : ports) {
        SerialDevice d;
        d.path = info.systemLocation();
        d.stableName = StableNameFor(d.path);
        d.description = info.description();
        d.manufacturer = info.manufacturer();
        d.serialNumber = info.serialNumber();
        devices << d;
    }
    std::sort(devices.begin(), devices.end(),
              [](const SerialDevice& a, const SerialDevice& b) { return a.path < b.path; });
    return devices;
}

bool DevicePresent(const QString& device)
{
    if (device.isEmpty())
        return false;
    // A bare name stands for a device under /dev, as the serial control reads it.
    const QString path = device.startsWith(u'/') || device.startsWith(u'.') ? device : QStringLiteral("/dev/") + device;
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

}   // namespace comlink

namespace comlink::platform {

// PSU_PANEL_COMn and the saved assignment go first (ResolvePortDevice).
QString DeviceName(int port)
{
    return QStringLiteral("/dev/ttyUSB%1").arg(port - 1);   // COM1 is the first adapter
}

}   // namespace comlink::platform
