// SPDX-License-Identifier: GPL-3.0-or-later
// What mscomm.cpp, the control on QSerialPort, asks of the system:
// mscomm_unix.cpp. (The Windows control, mscomm_win.cpp, is on the Win32
// serial API and needs none of this.) Not part of the link's interface.
#pragma once

#include "link/linesettings.h"
#include "link/portdiagnosis.h"

#include <QSerialPort>
#include <QString>

namespace comlink::platform {

// Looks at a device just before Qt opens it (Unix: stat, our own open,
// isatty, TIOCGEXCL) and keeps what it opened until it is destroyed, so that
// the device it judged is the one Qt opens and a pseudo-terminal's far end
// sees no hang-up between the two opens.
class DeviceLook {
public:
    explicit DeviceLook(const QString& device);
    ~DeviceLook();
    DeviceLook(const DeviceLook&) = delete;
    DeviceLook& operator=(const DeviceLook&) = delete;

    // What Qt's failed open() said, and what only then matters (the lock file).
    void afterQtFailure(const QSerialPort& port);

    DeviceFacts facts;

private:
    QString path_;
    int fd_ = -1;
};

// Why this platform's serial driver cannot take these settings; empty when it can.
QString UnsupportedSettings(const LineSettings& line);

// Whether the driver takes bytes at once (Unix: the descriptor polls
// writable). QSerialPort::flush() into a full driver buffer fails as a write
// error, so Output then leaves the bytes to Qt's own write notification.
bool DriverTakesBytesNow(qintptr handle);

// Drops what the driver has received and nobody has read yet
// (tcflush(TCIFLUSH)). False when it refused.
bool DiscardDriverInput(qintptr handle);

}   // namespace comlink::platform
