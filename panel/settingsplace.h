// SPDX-License-Identifier: GPL-3.0-or-later
// Where the panel keeps com.txt when nothing else says: settingsplace_unix.cpp
// or settingsplace_win.cpp, picked by CMake.
#pragma once

#include <QString>

// The folder of com.txt, or empty for the working directory (Unix, as the
// original kept it). Windows: beside the program in the portable folder; for
// the installed program, whose folder a user cannot write,
// %APPDATA%\psu-panel (made when missing).
QString DefaultSettingsDir();

// The file beside an installed program that tells it so (the installer
// writes it, the portable ZIP has none).
inline const QString kInstalledMarker = QStringLiteral("psu-panel-installed.txt");
