// SPDX-License-Identifier: GPL-3.0-or-later
// devices.conf: the serial device the operator assigned to each COM number
// in the serial-devices dialog. The link takes it through
// comlink::SetSavedDeviceReader(files::SavedDevice); the rule that puts it
// between PSU_PANEL_COMn and the default is link/deviceassignment.h's.
#pragma once

#include <QString>

namespace files {

// Stored in the user's configuration place: on Linux
// $XDG_CONFIG_HOME/psu-panel/devices.conf (~/.config/psu-panel/devices.conf),
// key "COMn" of group [devices]; on Windows a place in the registry.
QString AssignmentFile();
// Empty when COMn has no assignment (or the port is outside 1..9). A file
// that cannot be read (not a regular file, too big) assigns nothing; the
// program says so once on stderr.
QString SavedDevice(int port);
// Saves (or, for an empty device, removes) COMn's assignment; false when
// the port is outside 1..9 or the settings could not be written.
bool SaveDevice(int port, const QString& device);

}   // namespace files
