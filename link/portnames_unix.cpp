#include "link/portnames_p.h"

#include <QByteArray>

namespace comlink::platform {

QString DeviceName(int port)
{
    // Read at every call, so a changed environment takes effect at the next open.
    const QByteArray name = "PSU_PANEL_COM" + QByteArray::number(port);
    const QString chosen = qEnvironmentVariable(name.constData());
    if (!chosen.isEmpty())
        return chosen;
    return QStringLiteral("/dev/ttyUSB%1").arg(port - 1);   // COM1 is the first adapter
}

} // namespace comlink::platform
