#include "portnames.h"
namespace comlink {
QString DeviceForPort(int) { return {}; }
}
