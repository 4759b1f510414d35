// SPDX-License-Identifier: GPL-3.0-or-later
// Diagnostics of the serial link (why an open failed, why the device was lost),
// visible with QT_LOGGING_RULES="psu.link.info=true".
// Nothing the operator sees depends on them.
#pragma once

#include <QLoggingCategory>

namespace comlink {
Q_DECLARE_LOGGING_CATEGORY(lcLink)
}
