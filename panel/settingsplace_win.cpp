// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/settingsplace.h"

#include "files/comsettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString DefaultSettingsDir()
{
    const QString program = QCoreApplication::applicationDirPath();
    if (!QFileInfo::exists(QDir(program).filePath(kInstalledMarker)))
        return program;   // the portable folder: com.txt beside the program
    return files::UserSettingsDir();
}
