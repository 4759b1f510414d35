// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/settingsplace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString DefaultSettingsDir()
{
    const QString program = QCoreApplication::applicationDirPath();
    if (!QFileInfo::exists(QDir(program).filePath(kInstalledMarker)))
        return program;   // the portable folder: com.txt beside the program
    const QString appData = qEnvironmentVariable("APPDATA");
    if (appData.isEmpty())
        return program;
    const QString dir = QDir(QDir::fromNativeSeparators(appData)).filePath(QStringLiteral("psu-panel"));
    QDir().mkpath(dir);   // a failure shows when com.txt is saved, with its reason
    return dir;
}
