#include "link/portnames.h"

#include <QByteArray>

namespace comlink {

QString DeviceForPort(int port)
{
    if (port < kFirstPort || port > kLastPort)
        return {};
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(port);
#else
    // Read at every call, so a changed environment takes effect at the next open.
    const QByteArray name = "PSU_PANEL_COM" + QByteArray::number(port);
    const QString chosen = qEnvironmentVariable(name.constData());
    if (!chosen.isEmpty())
        return chosen;
    return QStringLiteral("/dev/ttyUSB%1").arg(port - 1);   // COM1 is the first adapter
#endif
}

} // namespace comlink
