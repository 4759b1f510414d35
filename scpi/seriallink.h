// SPDX-License-Identifier: GPL-3.0-or-later
// The module link of the SCPI server on a serial line: each request goes to
// the line's exchange engine for its owner (the engine runs one at a time, in
// the order they came). A request that finds the device gone opens it again
// at once and is sent once more (a device replugged while the server was idle
// answers the very next command); when that fails the request gives
// "port-lost", and every later request tries to open it again first. The
// loss and each failed or successful opening are told through the line,
// which knows how its program reports.
#pragma once

#include "link/exchangeengine.h"
#include "scpi/modulelink.h"

#include <cstdint>

namespace scpi {

// The serial line as the serving program holds it.
class SerialLine {
public:
    virtual ~SerialLine() = default;
    // Opens the port again; false after saying why.
    virtual bool open() = 0;
    // The engine on the line's port, and the reply timeout of its requests.
    virtual comlink::ExchangeEngine& engine() = 0;
    virtual int timeoutMs() const = 0;
    // Says why r failed, naming the slave the request went to.
    virtual void reportFailure(const comlink::ExchangeResult& r, std::uint8_t address) = 0;
    // Says that the port is open again after it was lost.
    virtual void reportReopened() = 0;
};

class SerialLink : public ModuleLink {
public:
    explicit SerialLink(SerialLine& line);
    Owner newOwner() override;
    void exchange(Owner owner, const protocol::Bytes& request, Done done) override;
    void cancel(Owner owner) override;

private:
    bool reopen();
    // Submits request; a lost device is opened again and, while retry
    // holds, the request sent once more.
    void send(Owner owner, const protocol::Bytes& request, bool retry, Done done);

    SerialLine& line_;
    bool lost_ = false;
};

}   // namespace scpi
