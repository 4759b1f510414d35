// SPDX-License-Identifier: GPL-3.0-or-later
// The module link of `psuctl serve`: each request through psuctl's session
// (its port, timeout and reply check). A request that finds the device gone
// opens it again at once and is sent once more (a device replugged while the
// server was idle answers the very next command); when that fails the request
// gives "port-lost", and every later request tries to open it again first.
// The loss and each failed or successful opening are told on stderr.
#pragma once

#include "cli/scpisession.h"

namespace psuctl {

class Port;

class ScpiLink : public scpi::ModuleLink {
public:
    ScpiLink(Port& session, std::uint8_t address);
    scpi::Exchange exchange(const protocol::Bytes& request) override;

private:
    bool reopen();

    Port& session_;
    std::uint8_t address_;
    bool lost_ = false;
};

} // namespace psuctl
