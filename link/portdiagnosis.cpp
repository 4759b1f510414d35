// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/portdiagnosis.h"

#include "link/mscomm.h"

#include <cerrno>
#include <cstring>

namespace comlink {

namespace {

QString ErrnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// The reason names the device; the detail alone is for a program that names it itself.
OpenVerdict Verdict(int error, const QString& where, const QString& detail)
{
    return {error, where + QStringLiteral(": ") + detail, detail};
}

// Windows, and anything that does not look at the device: Qt's error alone.
OpenVerdict FromQtAlone(const DeviceFacts& f, const QString& where)
{
    switch (f.qtError) {
    case QSerialPort::DeviceNotFoundError:
        return Verdict(MSComm::kErrNoSuchPort, where, QStringLiteral("no such device"));
    case QSerialPort::PermissionError:   // access denied: another program has it
        return Verdict(MSComm::kErrPortAlreadyOpen, where, QStringLiteral("in use (%1)").arg(f.qtText));
    default: return Verdict(MSComm::kErrOther, where, f.qtText);
    }
}

}   // namespace

bool MeansNoDevice(int err) { return err == ENOENT || err == ENOTDIR || err == ENXIO || err == ENODEV || err == EIO; }

OpenVerdict DiagnoseOpen(const DeviceFacts& f, const QString& where)
{
    if (!f.looked)
        return f.qtOpenFailed ? FromQtAlone(f, where) : OpenVerdict{};

    if (f.statErrno == ENOENT || f.statErrno == ENOTDIR)
        return Verdict(MSComm::kErrNoSuchPort, where, QStringLiteral("no such device"));
    if (f.statErrno != 0)
        return Verdict(MSComm::kErrOther, where, ErrnoText(f.statErrno));
    if (!f.characterDevice)
        return Verdict(MSComm::kErrOther, where, QStringLiteral("not a serial port"));

    if (f.openErrno == EBUSY)   // opened exclusively by another program
        return Verdict(MSComm::kErrPortAlreadyOpen, where,
                       QStringLiteral("held by another program (%1)").arg(ErrnoText(f.openErrno)));
    if (MeansNoDevice(f.openErrno))
        return Verdict(MSComm::kErrNoSuchPort, where,
                       QStringLiteral("no such device (%1)").arg(ErrnoText(f.openErrno)));
    if (f.openErrno != 0)
        return Verdict(MSComm::kErrOther, where, ErrnoText(f.openErrno));
    if (!f.terminal)
        return Verdict(MSComm::kErrOther, where, QStringLiteral("not a serial port"));
    // Guard: root opens a device held with TIOCEXCL regardless: both programs would
    // then talk on one line, so the hold counts as for anyone else.
    if (f.heldExclusively)
        return Verdict(MSComm::kErrPortAlreadyOpen, where,
                       QStringLiteral("held exclusively by another program (TIOCEXCL)"));

    if (!f.qtOpenFailed)
        return {};
    if (f.lockHolder > 0)
        return Verdict(MSComm::kErrPortAlreadyOpen, where,
                       QStringLiteral("held by another program (process %1)").arg(f.lockHolder));
    return Verdict(MSComm::kErrOther, where, f.qtText);
}

}   // namespace comlink
