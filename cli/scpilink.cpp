#include "cli/scpilink.h"

#include "cli/session.h"

namespace psuctl {

ScpiLink::ScpiLink(Session& session, std::uint8_t address) : session_(session), address_(address) {}

scpi::Exchange ScpiLink::exchange(const protocol::Bytes& request)
{
    static const std::string kPortLost = "port-lost";
    if (lost_) {
        if (!session_.open())   // says why on stderr
            return {kPortLost, {}};
        lost_ = false;
        PrintErr(QStringLiteral("psuctl: %1: open again").arg(session_.where()).toUtf8());
    }
    const comlink::TransactionResult r = session_.transact(request);
    if (r.portLost) {
        lost_ = true;
        session_.reportFailure(r, address_);
        return {kPortLost, {}};
    }
    if (!r.check.accepted())
        return {protocol::ReasonKey(r.check), {}};
    return {{}, protocol::Bytes(r.reply.begin(), r.reply.end())};
}

} // namespace psuctl
