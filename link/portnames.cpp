#include "link/portnames.h"

#include "link/portnames_p.h"

namespace comlink {

QString DeviceForPort(int port)
{
    if (port < kFirstPort || port > kLastPort)
        return {};
    return platform::DeviceName(port);
}

} // namespace comlink
