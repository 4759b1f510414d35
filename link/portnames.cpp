// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/portnames.h"

#include "link/deviceassignment.h"
#include "link/portnames_p.h"

namespace comlink {

// Turns a COM number into a device name, checking the range here only where it asks the platform
// layer directly.
QString DeviceForPort(int port)
{
    return ResolvePortDevice(port).device;
}

QString DefaultDeviceForPort(int port)
{
    if (port < kFirstPort || port > kLastPort)
        return {};
    return platform::DeviceName(port);
}

} // namespace comlink
