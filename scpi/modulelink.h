// SPDX-License-Identifier: GPL-3.0-or-later
// The module as the SCPI instrument reaches it: one request, one outcome,
// asynchronously. The server hands in the serial line (scpi/seriallink.h, on
// the line's exchange engine); a table test or a fuzz target hands in a
// stand-in with canned replies that answers at once (ImmediateLink).
//
// Every request has an owner: each connection's session and the protection
// poll take one of their own, so that the line serves them in turn and a
// connection that goes away takes its queued requests with it.
//
//   const Exchange x = co_await link.request(owner, frame);   // in a coroutine
#pragma once

#include "link/linkerror.h"
#include "protocol/modbus.h"
#include "protocol/reply.h"
#include "psu/reading.h"
#include "psu/requests.h"

#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace scpi {

// Who a request is for (comlink::OwnerId on the serial line).
using Owner = std::uint64_t;

// The outcome of one request on the line, as values: the link's failure,
// the reply check's verdict, the accepted reply and, for a read, its
// registers decoded once. The SCPI error's detail is made from it where the
// error is (ReasonOf).
struct Exchange {
    comlink::LinkError link = comlink::LinkError::None;
    protocol::ReplyCheck check{protocol::ReplyVerdict::Accepted};
    protocol::Bytes reply;
    std::optional<psu::Reading> reading;   // an accepted reply to a read of the six registers

    bool ok() const { return link == comlink::LinkError::None && check.accepted(); }

    // An accepted reply, as a module that needs no check gives it (a
    // stand-in): the registers of a read are decoded from it.
    static Exchange Replied(const protocol::Bytes& request, protocol::Bytes reply)
    {
        Exchange x;
        if (psu::KindOf(request) == psu::RequestKind::Read)
            x.reading = psu::DecodeReading(reply);
        x.reply = std::move(reply);
        return x;
    }
    static Exchange Refused(protocol::ReplyCheck check)
    {
        Exchange x;
        x.check = check;
        return x;
    }
    static Exchange Lost(comlink::LinkError why = comlink::LinkError::PortLost)
    {
        Exchange x;
        x.link = why;
        x.check = {protocol::ReplyVerdict::NoReply};
        return x;
    }
};

// Why an exchange failed, as the SCPI error's detail names it: "port-lost"
// for every failure of the link, else the reply check's reason key
// ("no-reply", "bad-crc", "exception-02").
inline std::string ReasonOf(const Exchange& x)
{
    return x.link != comlink::LinkError::None ? std::string("port-lost") : protocol::ReasonKey(x.check);
}

class ModuleLink {
public:
    using Done = std::function<void(Exchange)>;

    virtual ~ModuleLink() = default;

    // A new owner of requests.
    virtual Owner newOwner() { return ++lastOwner_; }
    // Sends one request frame for owner; done gets its outcome once, later
    // or already before exchange returns.
    virtual void exchange(Owner owner, const protocol::Bytes& request, Done done) = 0;
    // Drops what owner has queued; nothing of it is answered any more.
    virtual void cancel(Owner) {}

    class Request;
    // The awaitable form of exchange.
    Request request(Owner owner, protocol::Bytes frame);

private:
    Owner lastOwner_ = 0;
};

// co_await link.request(owner, frame): sends when awaited, resumes with the
// outcome; does not suspend when the outcome is there at once. Destroyed
// with its coroutine before the outcome came, it is never resumed.
class ModuleLink::Request {
public:
    Request(ModuleLink& link, Owner owner, protocol::Bytes frame)
        : link_(link), owner_(owner), frame_(std::move(frame)), state_(std::make_shared<State>())
    {}

    bool await_ready()
    {
        std::weak_ptr<State> weak = state_;
        link_.exchange(owner_, frame_, [weak](Exchange x) {
            const auto s = weak.lock();
            if (!s)
                return;   // the coroutine is gone
            s->outcome = std::move(x);
            if (s->waiting)
                std::exchange(s->waiting, {}).resume();
        });
        return state_->outcome.has_value();
    }
    void await_suspend(std::coroutine_handle<> h) { state_->waiting = h; }
    Exchange await_resume() { return std::move(*state_->outcome); }

private:
    struct State {
        std::optional<Exchange> outcome;
        std::coroutine_handle<> waiting;
    };
    ModuleLink& link_;
    Owner owner_;
    protocol::Bytes frame_;
    std::shared_ptr<State> state_;
};

inline ModuleLink::Request ModuleLink::request(Owner owner, protocol::Bytes frame)
{
    return Request(*this, owner, std::move(frame));
}

// A module that answers every request at once (tests, fuzz targets).
class ImmediateLink : public ModuleLink {
public:
    // The outcome of request.
    virtual Exchange answer(const protocol::Bytes& request) = 0;
    void exchange(Owner, const protocol::Bytes& request, Done done) override { done(answer(request)); }
};

}   // namespace scpi
