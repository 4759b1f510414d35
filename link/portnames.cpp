#include "link/portnames.h"

#include "link/deviceassignment.h"

namespace comlink {

QString DeviceForPort(int port)
{
    return ResolvePortDevice(port).device;
}

QString DefaultDeviceForPort(int port)
{
    if (port < kFirstPort || port > kLastPort)
        return {};
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(port);
#else
    return QStringLiteral("/dev/ttyUSB%1").arg(port - 1);   // COM1 is the first adapter
#endif
}

} // namespace comlink
