// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/browser.h"

#include <QProcess>

#include <windows.h>

void LaunchBrowser(const QString& address)
{
    // "explorer.exe " + address, its window shown minimised and activated.
    QProcess explorer;
    explorer.setProgram(QStringLiteral("explorer.exe"));
    explorer.setNativeArguments(address);
    explorer.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
        args->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
        args->startupInfo->wShowWindow = SW_SHOWMINIMIZED;
    });
    if (!explorer.startDetached())
        qWarning("psu-panel: cannot start explorer.exe for %s", qPrintable(address));
}
