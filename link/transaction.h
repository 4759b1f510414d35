// SPDX-License-Identifier: GPL-3.0-or-later
// One request and its reply, blocking, for programs without a window
// (psuctl and its server). The window keeps its own timer-driven
// transaction; this one judges the reply with the same check.
//
//   comlink::MSComm port;                 // opened by the caller
//   port.setCommPort(1);                  // or port.setDevice("/dev/ttyUSB0")
//   port.setSettings("9600,N,8,1");
//   if (port.setPortOpen(true) != comlink::MSComm::kErrNone) ... OpenErrorMessage(port.lastError())
//   const auto r = comlink::Transact(port, psu::BuildReadFrame(1), psu::kReplyWindowMs);
//   if (r.check.accepted()) ... psu::DecodeReading(r.replyBytes())
//   else if (r.portLost) ... r.lossReason, kMsgPortLost
//   else ... protocol::ReasonKey(r.check), protocol::ReasonText(r.check)
//
// Transact discards bytes that were waiting before the request (a late
// answer to an earlier one), writes the request, and waits for the reply:
// - it returns as soon as the bytes received make a complete reply
//   (protocol::ReplyComplete) that the check accepts or that is a
//   well-formed exception reply, so a read costs one round trip;
// - otherwise it waits until timeoutMs after the write and judges every
//   byte received by then, as the window judges its transcript.
// Without whileWaiting it runs no event loop: no other signal of the program
// is handled while it waits. With it, the wait goes in slices of at most
// kWaitSliceMs (a reply byte still ends a slice at once) and whileWaiting
// is called between them: a server answers its other clients there.
#pragma once

#include "protocol/modbus.h"
#include "protocol/reply.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <span>
#include <string>

namespace comlink {

class MSComm;

// What is kept of the reply: as much as the window's receive transcript
// keeps (more than any reply that can be accepted); the rest is counted.
constexpr qsizetype kTransactionKeptBytes = protocol::ReceiveTranscript::kKeptBytes;

// The longest a wait goes without calling whileWaiting, when there is one.
constexpr int kWaitSliceMs = 1;

struct TransactionResult {
    protocol::ReplyCheck check{protocol::ReplyVerdict::NoReply, 0};
    QByteArray reply;            // the bytes received, at most kTransactionKeptBytes
    qsizetype receivedCount = 0; // every byte received, also beyond those kept
    qint64 elapsedUs = 0;        // from the write to the end of the wait
    bool portLost = false;       // the device went away (the port is closed now)
    QString lossReason;          // the port's reason, naming the device

    // "HH HH ..." of reply, as the window shows its receive transcript.
    std::string receiveHex() const;
    std::span<const std::uint8_t> replyBytes() const
    {
        return {reinterpret_cast<const std::uint8_t*>(reply.constData()), static_cast<std::size_t>(reply.size())};
    }
};

// Runs one request on port, which must be open; timeoutMs < 0 counts as 0.
// A closed port gives portLost with no write.
TransactionResult Transact(MSComm& port, const protocol::Bytes& request, int timeoutMs,
                            const std::function<void()>& whileWaiting = {});

} // namespace comlink
