// SPDX-License-Identifier: GPL-3.0-or-later
// Diagnostics of the panel: one line per reply check (request, verdict,
// reason, transcripts), visible with QT_LOGGING_RULES="psu.panel.info=true".
// Nothing the operator sees depends on them.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcPanel)
