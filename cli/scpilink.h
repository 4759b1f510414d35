// The module link of `psuctl serve`: each request through psuctl's session
// (its port, timeout and reply check). A device that went away is opened
// again at the next request; until then every request fails with
// "port-lost", and the loss and the reopening are told once on stderr.
#pragma once

#include "cli/scpisession.h"

namespace psuctl {

class Session;

class ScpiLink : public scpi::ModuleLink {
public:
    ScpiLink(Session& session, std::uint8_t address);
    scpi::Exchange exchange(const protocol::Bytes& request) override;

private:
    Session& session_;
    std::uint8_t address_;
    bool lost_ = false;
};

} // namespace psuctl
