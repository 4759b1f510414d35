#include "comsettings.h"
namespace comlink {
ComFileLines ReadComFile(const QString&) { return {}; }
int PortPositionFromLine(const QString&) { return -1; }
bool WriteComFile(const QString&, int, const QString&, QString*) { return false; }
}
