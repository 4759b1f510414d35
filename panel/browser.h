// SPDX-License-Identifier: GPL-3.0-or-later
// Opens an address in the system's browser: browser_unix.cpp or
// browser_win.cpp, picked by CMake.
#pragma once

#include <QString>

void LaunchBrowser(const QString& address);
