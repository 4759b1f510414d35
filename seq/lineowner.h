// SPDX-License-Identifier: GPL-3.0-or-later
// What the sequencer needs of the line: a place to queue a request and hear
// its one result. The line's exchange engine is one; so is psuctl's blocking
// transaction behind a zero timer, and a test's fake module.
#pragma once

#include "protocol/modbus.h"
#include "protocol/reply.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <span>

namespace seq {

struct ExchangeResult {
    bool accepted = false;   // the reply check accepted the reply
    bool portLost = false;   // the device went away; nothing more can be sent
    QString reasonKey;       // the check's key ("no-reply"), or "port-lost"; empty when accepted
    QString reasonText;      // its words, or the port's reason
    QByteArray reply;        // the bytes received
    protocol::ReplyCheck check{protocol::ReplyVerdict::NoReply, 0};   // the reply check's verdict

    std::span<const std::uint8_t> replyBytes() const
    {
        return {reinterpret_cast<const std::uint8_t*>(reply.constData()), std::size_t(reply.size())};
    }
};

class LineOwner {
public:
    using Done = std::function<void(const ExchangeResult&)>;
    virtual ~LineOwner() = default;
    // Queues request; done is called once with its result, later, on this
    // thread (never from inside submit).
    virtual void submit(const protocol::Bytes& request, Done done) = 0;
    // Drops this owner's requests that are not on the wire yet; their done
    // is never called.
    virtual void dropQueued() = 0;
};

}   // namespace seq
