// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/browser.h"

#include <QDesktopServices>
#include <QUrl>

bool LaunchBrowser(const QString& address)
{
    // True means the address was handed over, not that the page has loaded.
    if (QDesktopServices::openUrl(QUrl(address)))
        return true;
    qWarning("psu-panel: no browser opened %s", qPrintable(address));
    return false;
}
