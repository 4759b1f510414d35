// SPDX-License-Identifier: GPL-3.0-or-later
// Port: the line psuctl talks on. Opens the port as the window does (same
// COM mapping, same diagnosis of a missing or busy device), runs requests on
// the line's exchange engine and reports what went wrong, naming the device.
// A one-shot command blocks on its request (transact); the server submits
// to the same engine and lets the event loop run (engine()).
#pragma once

#include "cli/psuctl.h"
#include "link/exchangeengine.h"
#include "link/mscomm.h"

namespace psuctl {

class Port {
public:
    explicit Port(const GlobalOptions& options);

    // Opens the port. False after printing why (the caller exits kExitPort).
    bool open();
    // One request with the timeout of the options, blocking until its result.
    comlink::ExchangeResult transact(const protocol::Bytes& request);
    // The engine on this port, for a program that runs an event loop.
    comlink::ExchangeEngine& engine() { return engine_; }
    // Prints why r failed (reason key and words, or the lost device); returns
    // kExitReply.
    int reportFailure(const comlink::ExchangeResult& r, std::uint8_t address) const;

    // "COM1 (/dev/ttyUSB0)", or the device path of --port ("/dev/ttyS0" for "ttyS0").
    QString where() const;
    const GlobalOptions& options() const { return options_; }

private:
    void printError(const QString& key, const QString& words, const QString& detail, int address = -1) const;

    GlobalOptions options_;
    comlink::MSComm port_;
    comlink::ExchangeEngine engine_{port_};
    comlink::OwnerId owner_ = engine_.newOwner();   // psuctl's own requests
    int comNumber_ = -1;                            // COMn given, else -1
};

// The device a --port text that is no COM name opens: a bare name
// ("ttyS0") stands for /dev/ttyS0 (on Windows the text as it is).
QString DevicePathOf(const QString& portText);

// The number of "COMn" (any case, n of up to three digits), or -1 when the
// text names a device. COM1..COM9 open as the window maps them; on Windows
// COM10..COM256 open the port of that name, elsewhere they are refused when
// the port opens, as the window refuses them.
int ComNumberOf(const QString& portText);

// Windows names serial ports COM1 to COM256.
constexpr int kLastWindowsComPort = 256;

}   // namespace psuctl
