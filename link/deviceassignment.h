// SPDX-License-Identifier: GPL-3.0-or-later
// COM numbers to serial devices: the rule, the operator's saved choice of a
// device, and the devices present.
//
// COMn opens, in this order of precedence:
//   1. the device named by the environment variable PSU_PANEL_COMn;
//   2. the device assigned to COMn in the serial-devices dialog, saved per
//      user in devices.conf (never in com.txt), which files/devicesfile.h
//      reads and writes: the link reads no file, each program hands it the
//      reader (SetSavedDeviceReader);
//   3. the platform's default (/dev/ttyUSB{n-1}; COMn on Windows, in
//      deviceassignment_unix.cpp and deviceassignment_win.cpp).
// DeviceForPort applies this rule; the window and psuctl both open ports
// through it.
#pragma once

#include "psu/module.h"

#include <QList>
#include <QString>

namespace comlink {

constexpr int kFirstPort = psu::kFirstPort;
constexpr int kLastPort = psu::kLastPort;

// The saved assignment of COMn: empty when there is none. Each program sets
// files::SavedDevice once at start (the window's constructor, psuctl's Run);
// unset, nothing is saved and the rule goes from the environment to the default.
using SavedDeviceReader = QString (*)(int port);
void SetSavedDeviceReader(SavedDeviceReader reader);

// The device COMn opens: PSU_PANEL_COMn, else the saved assignment, else the
// default. Empty for a port number outside 1..9.
QString DeviceForPort(int port);

// How messages name a port number and the device it opens: "COM1
// (/dev/ttyUSB0)", or "COM1" alone when there is no device or the device is
// the port's own name (Windows).
QString PortAndDevice(int port, const QString& device);

// The platform's device for COMn when nothing else names one; empty outside 1..9.
QString DefaultDeviceForPort(int port);

enum class DeviceSource { None, Environment, Saved, Default };

struct PortDevice {
    QString device;   // empty for a port outside 1..9
    DeviceSource source = DeviceSource::None;
};

// The device COMn opens and which rule chose it. Read at every call, so a
// changed environment or assignment takes effect at the next open.
PortDevice ResolvePortDevice(int port);

// The environment variable that overrides COMn: "PSU_PANEL_COM1".
QString PortVariable(int port);

// ---- the serial devices present --------------------------------------------
struct SerialDevice {
    QString path;         // /dev/ttyUSB0
    QString stableName;   // /dev/serial/by-id/usb-FTDI_..._A10K3XYZ-if00-port0, or empty
    QString description;
    QString manufacturer;
    QString serialNumber;
    // What an assignment stores: the stable name where there is one, so the
    // right adapter is found after a re-plug into another socket.
    QString assignedName() const { return stableName.isEmpty() ? path : stableName; }
    bool operator==(const SerialDevice&) const = default;
};

inline const QString kStableNameDir = QStringLiteral("/dev/serial/by-id");

// The entry of `dir` that links to `device` (both resolved), or empty.
QString StableNameFor(const QString& device, const QString& dir = kStableNameDir);

// The serial devices the system lists now, sorted: QSerialPortInfo's by
// path on Linux, the COM ports in number order on Windows.
QList<SerialDevice> ListSerialDevices();

// Whether the device exists now: a character device (a link to one counts);
// on Windows a name the system resolves (COM3, or a path under \\.\).
bool DevicePresent(const QString& device);

}   // namespace comlink
