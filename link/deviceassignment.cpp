// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/deviceassignment.h"

#include "link/portnames.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>

#ifndef Q_OS_WIN
#include <QSerialPortInfo>
#include <sys/stat.h>
#endif

namespace comlink {

namespace {

// The same file for every program of the project (psu-panel, psuctl),
// whatever the application's own name is.
QSettings Store()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("psu-panel"),
                     QStringLiteral("devices"));
}

QString Key(int port) { return QStringLiteral("devices/COM%1").arg(port); }

bool InRange(int port) { return port >= kFirstPort && port <= kLastPort; }

} // namespace

QString PortVariable(int port) { return QStringLiteral("PSU_PANEL_COM%1").arg(port); }

PortDevice ResolvePortDevice(int port)
{
    if (!InRange(port))
        return {};
    const QString chosen = qEnvironmentVariable(PortVariable(port).toLatin1().constData());
    if (!chosen.isEmpty())
        return {chosen, DeviceSource::Environment};
    if (const QString saved = SavedDevice(port); !saved.isEmpty())
        return {saved, DeviceSource::Saved};
    return {DefaultDeviceForPort(port), DeviceSource::Default};
}

QString AssignmentFile() { return Store().fileName(); }

QString SavedDevice(int port)
{
    if (!InRange(port))
        return {};
    return Store().value(Key(port)).toString().trimmed();
}

bool SaveDevice(int port, const QString& device)
{
    if (!InRange(port))
        return false;
    QSettings settings = Store();
    const QString name = device.trimmed();
    if (name.isEmpty())
        settings.remove(Key(port));
    else
        settings.setValue(Key(port), name);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

QString StableNameFor(const QString& device, const QString& dir)
{
    const QString target = QFileInfo(device).canonicalFilePath();
    if (target.isEmpty())
        return {};
    const QFileInfoList entries =
        QDir(dir).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries)
        if (entry.isSymLink() && entry.canonicalFilePath() == target)
            return entry.absoluteFilePath();
    return {};
}

// Windows: deviceassignment_win.cpp asks the system for its COM ports.
#ifndef Q_OS_WIN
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
    const QString path = device.startsWith(u'/') || device.startsWith(u'.') ? device
                                                                            : QStringLiteral("/dev/") + device;
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode);
}
#endif

QString PortTooltip(int port, const PortDevice& resolved, bool present)
{
    QString source;
    switch (resolved.source) {
    case DeviceSource::Environment:
        source = QStringLiteral("来源：环境变量 %1").arg(PortVariable(port));
        break;
    case DeviceSource::Saved:
        source = QStringLiteral("来源：串口设备… 中的分配");
        break;
    case DeviceSource::Default:
        source = QStringLiteral("来源：默认");
        break;
    case DeviceSource::None:
        return {};
    }
    QString device = resolved.device;
    if (present) {
        // A stable name (or another link) shows where it leads now.
        const QString now = QFileInfo(device).canonicalFilePath();
        if (!now.isEmpty() && now != device)
            device += QStringLiteral(" → ") + now;
    }
    const QString state = present ? QStringLiteral("√ 设备存在") : QStringLiteral("设备不存在");
    return device + u'\n' + source + u'\n' + state;
}

} // namespace comlink
