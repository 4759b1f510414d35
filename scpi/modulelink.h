// SPDX-License-Identifier: GPL-3.0-or-later
// The module as the SCPI instrument reaches it: one request, one outcome.
// The server hands in the serial line (scpi/seriallink.h); a table test or a
// fuzz target hands in a stand-in with canned replies.
#pragma once

#include "protocol/modbus.h"

#include <string>

namespace scpi {

// The outcome of one request on the line: the accepted reply, or why there
// is none, as the panel's reason key ("no-reply", "bad-crc", "exception-02").
struct Exchange {
    std::string reason;
    protocol::Bytes reply;
    bool ok() const { return reason.empty(); }
};

class ModuleLink {
public:
    virtual ~ModuleLink() = default;
    // Sends one request frame and waits for its reply.
    virtual Exchange exchange(const protocol::Bytes& request) = 0;
};

} // namespace scpi
