// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/browser.h"

#include <windows.h>

#include <shellapi.h>

bool LaunchBrowser(const QString& address)
{
    // The user's default browser, as the shell opens any address.
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", address.toStdWString().c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result > 32)   // ShellExecute's errors are the values up to 32
        return true;
    qWarning("psu-panel: no browser opened %s (error %d)", qPrintable(address), int(result));
    return false;
}
