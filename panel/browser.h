// SPDX-License-Identifier: GPL-3.0-or-later
// Opens an address in the system's browser: browser_unix.cpp or
// browser_win.cpp, picked by CMake.
#pragma once

#include <QString>

// One start, no waiting, no result read; false when no browser could be
// started at all (none installed, nothing to hand the address to).
bool LaunchBrowser(const QString& address);

// What the operator is told then: the address, to copy into a browser.
inline QString NoBrowserMessage(const QString& address)
{
    return QStringLiteral("无法打开浏览器。请复制网址：\n%1").arg(address);
}
