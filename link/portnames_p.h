// The device of a port number on this platform: portnames_unix.cpp or
// portnames_win.cpp, picked by CMake. Not part of the link's interface.
#pragma once

#include <QString>

namespace comlink::platform {

// port is within kFirstPort..kLastPort.
QString DeviceName(int port);

} // namespace comlink::platform
