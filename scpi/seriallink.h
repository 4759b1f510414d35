// SPDX-License-Identifier: GPL-3.0-or-later
// The module link of the SCPI server on a serial line: each request through
// the line the program opened (its port, timeout and reply check). A request
// that finds the device gone opens it again at once and is sent once more (a
// device replugged while the server was idle answers the very next command);
// when that fails the request gives "port-lost", and every later request
// tries to open it again first. The loss and each failed or successful
// opening are told through the line, which knows how its program reports.
#pragma once

#include "link/transaction.h"
#include "scpi/modulelink.h"

#include <cstdint>

namespace scpi {

// The serial line as the serving program holds it.
class SerialLine {
public:
    virtual ~SerialLine() = default;
    // Opens the port again; false after saying why.
    virtual bool open() = 0;
    // One request and its reply. It may turn the program's event loop while
    // it waits (the server answers lines that need no line then), never
    // for a second request: SerialLink refuses one.
    virtual comlink::TransactionResult transact(const protocol::Bytes& request) = 0;
    // Says why r failed, naming the slave the request went to.
    virtual void reportFailure(const comlink::TransactionResult& r, std::uint8_t address) = 0;
    // Says that the port is open again after it was lost.
    virtual void reportReopened() = 0;
};

class SerialLink : public ModuleLink {
public:
    explicit SerialLink(SerialLine& line);
    Exchange exchange(const protocol::Bytes& request) override;

private:
    bool reopen();

    SerialLine& line_;
    bool lost_ = false;
    bool inExchange_ = false;   // a request is on the line
};

} // namespace scpi
