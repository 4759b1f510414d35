#include "link/logging.h"

namespace comlink {
Q_LOGGING_CATEGORY(lcLink, "psu.link")
}
