// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/settingsplace.h"

// Returns an empty string unconditionally, so no application object is needed here.
QString DefaultSettingsDir() { return {}; }
