// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/scpilink.h"

#include "cli/port.h"

namespace psuctl {

namespace {

const std::string kPortLost = "port-lost";

} // namespace

ScpiLink::ScpiLink(Port& session, std::uint8_t address) : session_(session), address_(address) {}

bool ScpiLink::reopen()
{
    if (!session_.open())   // says why on stderr
        return false;
    PrintErr(QStringLiteral("psuctl: %1: opened again").arg(session_.where()).toUtf8());
    return true;
}

scpi::Exchange ScpiLink::exchange(const protocol::Bytes& request)
{
    if (lost_) {
        if (!reopen())
            return {kPortLost, {}};
        lost_ = false;
    }
    comlink::TransactionResult r = session_.transact(request);
    if (r.portLost) {
        session_.reportFailure(r, address_);
        // Guard: lost while nobody asked (an adapter plugged in again since): the
        // device may already be back, and the request goes to it once more.
        // Every request this server sends may be repeated without harm.
        if (!reopen()) {
            lost_ = true;
            return {kPortLost, {}};
        }
        r = session_.transact(request);
        if (r.portLost) {
            session_.reportFailure(r, address_);
            lost_ = true;
            return {kPortLost, {}};
        }
    }
    if (!r.check.accepted())
        return {protocol::ReasonKey(r.check), {}};
    return {{}, protocol::Bytes(r.reply.begin(), r.reply.end())};
}

} // namespace psuctl
