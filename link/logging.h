// Diagnostics of the serial link, visible with QT_LOGGING_RULES="psu.link.debug=true".
// Nothing the operator sees depends on them.
#pragma once

#include <QLoggingCategory>

namespace comlink {
Q_DECLARE_LOGGING_CATEGORY(lcLink)
}
