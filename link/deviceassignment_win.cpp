// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/deviceassignment_p.h"

namespace comlink::platform {

QString DeviceName(int port) { return QStringLiteral("COM%1").arg(port); }

} // namespace comlink::platform
