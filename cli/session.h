// The line psuctl talks on: opens the port as the window does (same COM
// mapping, same diagnosis of a missing or busy device), runs transactions
// and reports what went wrong, naming the device.
#pragma once

#include "cli/psuctl.h"
#include "link/mscomm.h"
#include "link/transaction.h"

namespace psuctl {

class Session {
public:
    explicit Session(const GlobalOptions& options);

    // Opens the port. False after printing why (the caller exits kExitPort).
    bool open();
    // One request with the timeout of the options.
    comlink::TransactionResult transact(const protocol::Bytes& request);
    // Prints why r failed (reason key and words, or the lost device); returns
    // kExitReply.
    int reportFailure(const comlink::TransactionResult& r, std::uint8_t address) const;

    // "COM1 (/dev/ttyUSB0)", or the device path given with --port.
    QString where() const;
    const GlobalOptions& options() const { return options_; }

private:
    void printError(const QString& key, const QString& words, const QString& detail,
                    int address = -1) const;

    GlobalOptions options_;
    comlink::MSComm port_;
    int comNumber_ = 0;   // COMn given, else 0
};

// The COM number of "COMn" (any case), or 0 when text names a device.
int ComNumberOf(const QString& portText);

} // namespace psuctl
