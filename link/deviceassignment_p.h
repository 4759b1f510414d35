// SPDX-License-Identifier: GPL-3.0-or-later
// The device of a port number on this platform: deviceassignment_unix.cpp or
// deviceassignment_win.cpp, picked by CMake. Not part of the link's interface.
#pragma once

#include <QString>

namespace comlink::platform {

// The default device of a port number, when neither PSU_PANEL_COMn nor a
// saved assignment names one (link/deviceassignment.h). port is within
// kFirstPort..kLastPort.
QString DeviceName(int port);

}   // namespace comlink::platform
