// SPDX-License-Identifier: GPL-3.0-or-later
// The COM ports Windows has now, with the names Device Manager shows them
// by: the Ports device class (SetupDi), and the serial device map of the
// registry for ports that no device node describes (virtual ports, Wine's);
// and the default device of a COM number, the port of that name.
#include "link/deviceassignment.h"
#include "link/deviceassignment_p.h"

#include <QRegularExpression>

#include <algorithm>
#include <iterator>

#include <windows.h>

#include <devguid.h>
#include <setupapi.h>

namespace comlink {

namespace {

QString RegistryString(HKEY key, const wchar_t* name)
{
    wchar_t value[256];
    DWORD size = sizeof value;
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS
        || type != REG_SZ)
        return {};
    return QString::fromWCharArray(value, int(size / sizeof(wchar_t))).section(QChar(u'\0'), 0, 0);
}

QString DeviceProperty(HDEVINFO set, SP_DEVINFO_DATA& info, DWORD property)
{
    wchar_t value[512];
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &info, property, &type, reinterpret_cast<BYTE*>(value), sizeof value,
                                           nullptr)
        || type != REG_SZ)
        return {};
    return QString::fromWCharArray(value).trimmed();
}

// A USB adapter's serial number is the last part of its instance ID
// (USB\VID_0403&PID_6001\A10K3XYZ); generated IDs hold '&' and are none.
QString SerialNumberOf(const QString& instanceId)
{
    if (!instanceId.startsWith(QStringLiteral("USB\\"), Qt::CaseInsensitive))
        return {};
    const QString last = instanceId.section(u'\\', -1);
    return last.contains(u'&') ? QString() : last;
}

// COM2 before COM10.
bool ComLess(const SerialDevice& a, const SerialDevice& b)
{
    static const QRegularExpression com(QStringLiteral("^COM(\\d+)$"), QRegularExpression::CaseInsensitiveOption);
    const auto ma = com.match(a.path);
    const auto mb = com.match(b.path);
    if (ma.hasMatch() && mb.hasMatch())
        return ma.captured(1).toInt() < mb.captured(1).toInt();
    return a.path < b.path;
}

void AddDeviceNodes(QList<SerialDevice>& devices)
{
    const HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
        const HKEY key = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        const QString port = RegistryString(key, L"PortName");
        RegCloseKey(key);
        if (!port.startsWith(QStringLiteral("COM"), Qt::CaseInsensitive))
            continue;   // printer ports (LPTn) share the class
        SerialDevice d;
        d.path = port;
        d.description = DeviceProperty(set, info, SPDRP_FRIENDLYNAME);
        if (d.description.isEmpty())
            d.description = DeviceProperty(set, info, SPDRP_DEVICEDESC);
        d.manufacturer = DeviceProperty(set, info, SPDRP_MFG);
        wchar_t id[512];
        if (SetupDiGetDeviceInstanceIdW(set, &info, id, DWORD(std::size(id)), nullptr))
            d.serialNumber = SerialNumberOf(QString::fromWCharArray(id));
        devices << d;
    }
    SetupDiDestroyDeviceInfoList(set);
}

// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: driver name → "COMn", for every port
// that exists now.
void AddDeviceMap(QList<SerialDevice>& devices)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameSize = DWORD(std::size(name));
        wchar_t value[256];
        DWORD valueSize = sizeof value;
        DWORD type = 0;
        const LONG r = RegEnumValueW(key, i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(value),
                                     &valueSize);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r != ERROR_SUCCESS || type != REG_SZ)
            continue;
        const QString port =
            QString::fromWCharArray(value, int(valueSize / sizeof(wchar_t))).section(QChar(u'\0'), 0, 0);
        const bool known = std::any_of(devices.begin(), devices.end(), [&](const SerialDevice& d) {
            return d.path.compare(port, Qt::CaseInsensitive) == 0;
        });
        if (port.isEmpty() || known)
            continue;
        SerialDevice d;
        d.path = port;
        d.description = QString::fromWCharArray(name, int(nameSize));   // \Device\Serial0
        devices << d;
    }
    RegCloseKey(key);
}

}   // namespace

QList<SerialDevice> ListSerialDevices()
{
    QList<SerialDevice> devices;
    AddDeviceNodes(devices);
    AddDeviceMap(devices);
    std::sort(devices.begin(), devices.end(), ComLess);
    return devices;
}

// A name the system resolves (COM3, or a device path under \\.\).
bool DevicePresent(const QString& device)
{
    if (device.isEmpty())
        return false;
    const QString name = device.startsWith(QStringLiteral("\\\\.\\")) ? device.mid(4) : device;
    wchar_t target[1024];
    return QueryDosDeviceW(name.toStdWString().c_str(), target, DWORD(std::size(target))) != 0;
}

}   // namespace comlink

namespace comlink::platform {

QString DeviceName(int port) { return QStringLiteral("COM%1").arg(port); }

}   // namespace comlink::platform
