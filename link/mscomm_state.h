// SPDX-License-Identifier: GPL-3.0-or-later
// What the serial control keeps whatever its platform: the properties the
// panel sets, the line settings (and why the last ones were refused), the
// outcome of the last open and the bookkeeping of each open. Each platform's
// MSComm::Impl (mscomm.cpp on QSerialPort, mscomm_win.cpp on Win32) derives
// from it; the properties' accessors, these steps, the open and close around
// each platform's own (openPort, closePort) and the report of a lost device
// are written once, in mscomm_state.cpp. Not part of the link's interface.
#pragma once

#include "link/linesettings.h"
#include "link/mscomm.h"

#include <QString>

#include <optional>

namespace comlink {

struct ControlState {
    // The platform control's initial values.
    int commPort = 1;
    QString device;   // setDevice: opened instead of the port number's device
    // The device this open went to: messages about an open port name it,
    // even when the port number's assignment has changed since.
    QString openedDevice;
    int inputLen = 0;
    int sThreshold = 0;
    int rThreshold = 0;
    QString settings = QStringLiteral("9600,N,8,1");   // always parses
    QString refusedSettings;                           // why the last setSettings was refused; fails the next open

    int lastError = MSComm::kErrNone;
    QString lastErrorText;          // "where: detail"
    QString lastErrorDetail;        // what went wrong, without the device
    bool settingsRefused = false;   // the last open failed on the line settings
    int commEvent = 0;
    bool lossReported = false;   // once per open
    quint64 generation = 0;      // counts successful opens

    // An open that failed: its error number, what went wrong and where it
    // went wrong (the device as messages name it; may be empty) kept, and logged.
    int fail(int code, const QString& where, const QString& detail);
    // The same for settings this port refuses (a baud rate that does not parse).
    int failSettings(const QString& where, const QString& detail);

    // What an open goes to, once the checks every platform makes have
    // passed: the device, how messages name it ("COM1 (/dev/ttyUSB0)") and
    // the line settings. None after fail() said why (already open, no such
    // port number, refused settings).
    struct Target {
        QString device;
        QString where;
        LineSettings line;
    };
    std::optional<Target> openTarget(bool isOpen);
    // The bookkeeping of an open that succeeded.
    void opened(const QString& device);
    // The device a closed port would open.
    QString deviceToOpen() const;
};

}   // namespace comlink
