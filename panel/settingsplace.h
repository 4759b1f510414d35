// SPDX-License-Identifier: GPL-3.0-or-later
// Where the panel keeps com.txt when the command line does not say
// (--settings-dir, --user-settings): settingsplace_unix.cpp or
// settingsplace_win.cpp, picked by CMake.
#pragma once

#include <QString>

// The folder of com.txt, or empty for the working directory (Unix, where a
// panel started from a terminal keeps it). Windows: beside the program in the portable folder; for
// the installed program, whose folder a user cannot write, the per-user
// folder (files::UserSettingsDir(), %APPDATA%\psu-panel). Needs the
// application object (the program's folder).
QString DefaultSettingsDir();

// The file beside an installed program that tells it so (the installer
// writes it, the portable ZIP has none).
inline const QString kInstalledMarker = QStringLiteral("psu-panel-installed.txt");
