// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows part of MSComm: the system answers for its devices through
// Qt's error alone (the device names are "COMn").
#include "link/mscomm_p.h"

#include <windows.h>

namespace comlink::platform {

DeviceLook::DeviceLook(const QString& device) : path_(device) {}

DeviceLook::~DeviceLook() = default;

void DeviceLook::afterQtFailure(const QSerialPort& port)
{
    facts.qtOpenFailed = true;
    facts.qtError = port.error();
    facts.qtText = port.errorString();
}

QString UnsupportedSettings(const LineSettings&) { return {}; }

// Writes are overlapped here: the driver always takes them.
bool DriverTakesBytesNow(qintptr) { return true; }

bool DiscardDriverInput(qintptr handle)
{
    return PurgeComm(reinterpret_cast<HANDLE>(handle), PURGE_RXCLEAR) != 0;
}

} // namespace comlink::platform
