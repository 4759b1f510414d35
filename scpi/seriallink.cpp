// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi/seriallink.h"

#include <QScopeGuard>

namespace scpi {

namespace {

const std::string kPortLost = "port-lost";
const std::string kLineBusy = "line-busy";

} // namespace

SerialLink::SerialLink(SerialLine& line) : line_(line) {}

bool SerialLink::reopen()
{
    if (!line_.open())   // says why
        return false;
    line_.reportReopened();
    return true;
}

Exchange SerialLink::exchange(const protocol::Bytes& request)
{
    // Guard: one request on the line at a time, also when the wait for a
    // reply turns the event loop (the server runs only lines that need no
    // line there; this holds if one slipped through).
    if (inExchange_)
        return {kLineBusy, {}};
    inExchange_ = true;
    const auto done = qScopeGuard([this] { inExchange_ = false; });
    const std::uint8_t address = request.empty() ? 0 : request[0];
    if (lost_) {
        if (!reopen())
            return {kPortLost, {}};
        lost_ = false;
    }
    comlink::TransactionResult r = line_.transact(request);
    if (r.portLost) {
        line_.reportFailure(r, address);
        // Guard: lost while nobody asked (an adapter plugged in again since): the
        // device may already be back, and the request goes to it once more.
        // Every request this server sends may be repeated without harm.
        if (!reopen()) {
            lost_ = true;
            return {kPortLost, {}};
        }
        r = line_.transact(request);
        if (r.portLost) {
            line_.reportFailure(r, address);
            lost_ = true;
            return {kPortLost, {}};
        }
    }
    if (!r.check.accepted())
        return {protocol::ReasonKey(r.check), {}};
    return {{}, protocol::Bytes(r.reply.begin(), r.reply.end())};
}

} // namespace scpi
