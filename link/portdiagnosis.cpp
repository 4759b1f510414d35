// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/portdiagnosis.h"

#include "link/mscomm.h"

#include <cerrno>
#include <cstring>

namespace comlink {

namespace {

QString ErrnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

OpenVerdict Verdict(int error, const QString& reason) { return {error, reason}; }

// Windows, and anything that does not look at the device: Qt's error alone.
OpenVerdict FromQtAlone(const DeviceFacts& f, const QString& where)
{
    switch (f.qtError) {
    case QSerialPort::DeviceNotFoundError:
        return Verdict(MSComm::kErrNoSuchPort, QStringLiteral("%1: no such device").arg(where));
    case QSerialPort::PermissionError:   // access denied: another program has it
        return Verdict(MSComm::kErrPortAlreadyOpen, QStringLiteral("%1: in use (%2)").arg(where, f.qtText));
    default:
        return Verdict(MSComm::kErrOther, QStringLiteral("%1: %2").arg(where, f.qtText));
    }
}

} // namespace

bool MeansNoDevice(int err)
{
    return err == ENOENT || err == ENOTDIR || err == ENXIO || err == ENODEV || err == EIO;
}

OpenVerdict DiagnoseOpen(const DeviceFacts& f, const QString& where)
{
    if (!f.looked)
        return f.qtOpenFailed ? FromQtAlone(f, where) : OpenVerdict{};

    if (f.statErrno == ENOENT || f.statErrno == ENOTDIR)
        return Verdict(MSComm::kErrNoSuchPort, QStringLiteral("%1: no such device").arg(where));
    if (f.statErrno != 0)
        return Verdict(MSComm::kErrOther, QStringLiteral("%1: %2").arg(where, ErrnoText(f.statErrno)));
    if (!f.characterDevice)
        return Verdict(MSComm::kErrOther, QStringLiteral("%1: not a serial port").arg(where));

    if (f.openErrno == EBUSY)   // opened exclusively by another program
        return Verdict(MSComm::kErrPortAlreadyOpen,
                       QStringLiteral("%1: held by another program (%2)").arg(where, ErrnoText(f.openErrno)));
    if (MeansNoDevice(f.openErrno))
        return Verdict(MSComm::kErrNoSuchPort,
                       QStringLiteral("%1: no such device (%2)").arg(where, ErrnoText(f.openErrno)));
    if (f.openErrno != 0)
        return Verdict(MSComm::kErrOther, QStringLiteral("%1: %2").arg(where, ErrnoText(f.openErrno)));
    if (!f.terminal)
        return Verdict(MSComm::kErrOther, QStringLiteral("%1: not a serial port").arg(where));
    // Guard: root opens a device held with TIOCEXCL regardless: both programs would
    // then talk on one line, so the hold counts as for anyone else.
    if (f.heldExclusively)
        return Verdict(MSComm::kErrPortAlreadyOpen,
                       QStringLiteral("%1: held exclusively by another program (TIOCEXCL)").arg(where));

    if (!f.qtOpenFailed)
        return {};
    if (f.lockHolder > 0)
        return Verdict(MSComm::kErrPortAlreadyOpen,
                       QStringLiteral("%1: held by another program (process %2)").arg(where).arg(f.lockHolder));
    return Verdict(MSComm::kErrOther, QStringLiteral("%1: %2").arg(where, f.qtText));
}

} // namespace comlink
