// COM numbers to serial devices.
// Windows: "COMn". Elsewhere /dev/ttyUSB{n-1}, unless the environment variable
// PSU_PANEL_COMn names another device (a real adapter at /dev/ttyACM0, or a
// pseudo-terminal in the demo and the tests).
#pragma once

#include <QString>

namespace comlink {

constexpr int kFirstPort = 1;
constexpr int kLastPort = 9;

// Empty for a port number outside 1..9.
QString DeviceForPort(int port);

} // namespace comlink
