// SPDX-License-Identifier: GPL-3.0-or-later
// Why a serial device does not open: one judgement from what the system said
// of the device, so that the open error number the operator's message comes
// from is decided in one place and a table test can reach every case.
#pragma once

#include <QSerialPort>
#include <QString>

namespace comlink {

// What the platform file found out about a device (see mscomm_unix.cpp).
struct DeviceFacts {
    // Unix looks at the device itself; elsewhere only Qt's error is known.
    bool looked = false;
    int statErrno = 0;              // of stat(); 0: it succeeded
    bool characterDevice = true;    // stat() says S_ISCHR
    int openErrno = 0;              // of our own open(); 0: it succeeded
    bool terminal = true;           // isatty() on our descriptor
    bool heldExclusively = false;   // TIOCGEXCL: another program holds it with TIOCEXCL
    // Filled in when Qt's open() failed.
    bool qtOpenFailed = false;
    QSerialPort::SerialPortError qtError = QSerialPort::NoError;
    QString qtText;
    qint64 lockHolder = 0;   // a live process holding the device's lock file
};

struct OpenVerdict {
    int error = 0;    // MSComm::kErrNone, kErrNoSuchPort, kErrPortAlreadyOpen or kErrOther
    QString reason;   // "where: detail", for lastErrorText(); empty when error is kErrNone
    QString detail;   // what went wrong, without the device: for lastErrorDetail()
};

// The verdict for opening the device `where` names ("COM1 (/dev/ttyUSB0)").
// Checked in this order: the node (stat), our own open (errno), a terminal,
// an exclusive hold, then, only when Qt's open failed, the lock file and
// Qt's own words. Qt reports a missing device, a held lock, EBUSY and EACCES
// alike, so only what the device itself says may give "held" or "missing".
OpenVerdict DiagnoseOpen(const DeviceFacts& facts, const QString& where);

// errno values of open() that mean there is no device behind the name: the
// node is gone, or it stands for hardware that is not there (a ttyS without
// a UART answers EIO).
bool MeansNoDevice(int err);

}   // namespace comlink
