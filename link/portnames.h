// SPDX-License-Identifier: GPL-3.0-or-later
// COM numbers to serial devices.
// The rule of precedence (environment, saved assignment, default) is in
// link/deviceassignment.h; the default is the platform's: Windows "COMn",
// elsewhere /dev/ttyUSB{n-1}.
#pragma once

#include <QString>

namespace comlink {

constexpr int kFirstPort = 1;
constexpr int kLastPort = 9;

// The device COMn opens: PSU_PANEL_COMn, else the saved assignment, else the
// default. Empty for a port number outside 1..9.
QString DeviceForPort(int port);

// The platform's device for COMn when nothing else names one; empty outside 1..9.
QString DefaultDeviceForPort(int port);

} // namespace comlink
