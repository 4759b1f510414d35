// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi/seriallink.h"

#include <type_traits>
#include <utility>

namespace scpi {

static_assert(std::is_same_v<Owner, comlink::OwnerId>, "a session's owner is the engine's");

SerialLink::SerialLink(SerialLine& line) : line_(line) {}

Owner SerialLink::newOwner() { return line_.engine().newOwner(); }

void SerialLink::cancel(Owner owner) { line_.engine().cancel(owner); }

bool SerialLink::reopen()
{
    if (!line_.open())   // says why
        return false;
    line_.reportReopened();
    return true;
}

void SerialLink::exchange(Owner owner, const protocol::Bytes& request, Done done)
{
    if (lost_) {
        if (!reopen()) {
            done(Exchange::Lost());
            return;
        }
        lost_ = false;
    }
    send(owner, request, true, std::move(done));
}

void SerialLink::send(Owner owner, const protocol::Bytes& request, bool retry, Done done)
{
    line_.engine().submit(
        owner, request, line_.timeoutMs(),
        [this, owner, retry, done = std::move(done)](const comlink::ExchangeResult& r) {
            if (r.portLost()) {
                const std::uint8_t address = r.request.empty() ? 0 : r.request[0];
                line_.reportFailure(r, address);
                // Guard: lost while nobody asked (an adapter plugged in again since): the
                // device may already be back, and the request goes to it once more.
                // Every request this server sends may be repeated without harm.
                if (retry && reopen()) {
                    send(owner, r.request, false, done);
                    return;
                }
                lost_ = true;
                done(Exchange::Lost(r.error));
                return;
            }
            if (!r.check.accepted()) {
                done(Exchange::Refused(r.check));
                return;
            }
            done({comlink::LinkError::None, r.check, protocol::Bytes(r.reply.begin(), r.reply.end()), r.reading});
        });
}

}   // namespace scpi
