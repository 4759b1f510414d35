// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/deviceassignment_p.h"

namespace comlink::platform {

// PSU_PANEL_COMn and the saved assignment go first (ResolvePortDevice).
QString DeviceName(int port)
{
    return QStringLiteral("/dev/ttyUSB%1").arg(port - 1);   // COM1 is the first adapter
}

} // namespace comlink::platform
