// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/logging.h"

namespace comlink {
// Quiet unless asked for: QT_LOGGING_RULES="psu.link.info=true" (or "psu.*=true").
Q_LOGGING_CATEGORY(lcLink, "psu.link", QtWarningMsg)
}   // namespace comlink
