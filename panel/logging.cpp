// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/logging.h"

// Quiet unless asked for: QT_LOGGING_RULES="psu.panel.info=true" (or "psu.*=true").
Q_LOGGING_CATEGORY(lcPanel, "psu.panel", QtWarningMsg)
