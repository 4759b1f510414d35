// SPDX-License-Identifier: GPL-3.0-or-later
// The exchange engine of one serial line: every request a program sends to
// the module goes through it, one on the line at a time, the rest waiting in
// one queue in the order they came, each with its owner (a client of the
// server, the protection poll, a sequence).
//
//   comlink::MSComm port;                      // opened by the caller
//   comlink::ExchangeEngine engine(port);
//   const auto me = engine.newOwner();
//   engine.submit(me, psu::BuildReadFrame(1), psu::kReplyWindowMs,
//                 [](const comlink::ExchangeResult& r) { if (r.reading) ... });
//   // or, in a program with nothing else to do:
//   const auto r = engine.run(me, psu::BuildReadFrame(1), psu::kReplyWindowMs);
//
// A request goes Idle -> Writing -> AwaitingReply -> Settled -> Idle:
// - Writing: bytes that were waiting before it (a late answer to an earlier
//   request) are dropped, then the request is written;
// - AwaitingReply: the deadline (a single-shot precise timer) starts when the
//   bytes are written; each receive notice of the port adds what came. A
//   complete reply (protocol::ReplyComplete) that the check accepts, or a
//   whole exception reply, settles it at once, so a read costs one round
//   trip; anything else is judged at the deadline on every byte received,
//   as the window judges its transcript;
// - Settled: the result goes to the request's callback and to settled(),
//   and the next request in the queue is written.
// Nothing sleeps and nothing turns the event loop: the port's notices and the
// timer drive the states. run() drives the same states by waiting on the port
// itself (MSComm::waitForInput), for a one-shot program without an event loop.
#pragma once

#include "link/linkerror.h"
#include "protocol/modbus.h"
#include "protocol/reply.h"
#include "psu/reading.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>

class QTimer;

namespace comlink {

class MSComm;

// What is kept of the reply: as much as the window's receive transcript
// keeps (more than any reply that can be accepted); the rest is counted.
constexpr qsizetype kExchangeKeptBytes = protocol::ReceiveTranscript::kKeptBytes;

// Who a request is for: opaque, from ExchangeEngine::newOwner().
using OwnerId = std::uint64_t;

// The outcome of one request.
struct ExchangeResult {
    OwnerId owner = 0;
    protocol::Bytes request;
    QByteArray reply;              // the bytes received, at most kExchangeKeptBytes
    qsizetype receivedCount = 0;   // every byte received, also beyond those kept
    protocol::ReplyCheck check{protocol::ReplyVerdict::NoReply, 0};
    // The registers of an accepted reply to a read, decoded once here.
    std::optional<psu::Reading> reading;
    LinkError error = LinkError::None;
    QString device;   // the device the request went to (or would have)
    QString detail;   // the port's own words on a link error, without the device
    // On the engine's clock, in µs: when the request was submitted, written
    // (= settled when it never was) and settled.
    qint64 queuedUs = 0;
    qint64 writtenUs = 0;
    qint64 settledUs = 0;

    bool accepted() const { return error == LinkError::None && check.accepted(); }
    bool portLost() const { return error != LinkError::None; }
    // From the write to the end of the wait.
    qint64 elapsedUs() const { return settledUs - writtenUs; }
    // "HH HH ..." of reply, as the window shows its receive transcript.
    std::string receiveHex() const;
    std::span<const std::uint8_t> replyBytes() const
    {
        return {reinterpret_cast<const std::uint8_t*>(reply.constData()), static_cast<std::size_t>(reply.size())};
    }
};

class ExchangeEngine : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Writing, AwaitingReply, Settled };
    Q_ENUM(State)

    using Callback = std::function<void(const ExchangeResult&)>;

    // port stays the caller's; it may be opened and closed under the engine
    // (a request whose turn finds it closed settles with PortClosed).
    explicit ExchangeEngine(MSComm& port, QObject* parent = nullptr);
    ~ExchangeEngine() override;

    // A new owner for submit and cancel.
    OwnerId newOwner() { return ++lastOwner_; }

    // Queues request for owner; timeoutMs (< 0 counts as 0) from its write.
    // done runs once with the result, always from a later turn of the event
    // loop (or inside run()), never inside submit. Returns the request's number.
    std::uint64_t submit(OwnerId owner, protocol::Bytes request, int timeoutMs, Callback done = {});
    // Drops owner's queued requests; the one on the line, if it is owner's,
    // runs to its end (its bytes are on the wire) but calls nobody back.
    void cancel(OwnerId owner);

    // For a program without an event loop: submits the request and drives the
    // engine until its result is in, waiting on the port (the requests queued
    // before it run first). No other signal of the program is handled meanwhile.
    ExchangeResult run(OwnerId owner, protocol::Bytes request, int timeoutMs);

    State state() const { return state_; }
    // Requests waiting behind the one on the line.
    qsizetype queued() const { return qsizetype(queue_.size()); }
    // µs since the engine was made: the clock of the results' times.
    qint64 nowUs() const { return clock_.nsecsElapsed() / 1000; }

signals:
    // Every result, after its callback: for logs and metrics.
    void settled(const comlink::ExchangeResult& result);

private:
    struct Pending {
        std::uint64_t id = 0;
        int timeoutMs = 0;
        Callback done;
        ExchangeResult result;
    };

    // Idle with a request waiting: Writing, then AwaitingReply or Settled.
    void startNext();
    // The port's receive notice.
    void onComm();
    // AwaitingReply: takes what the port holds; settles on a complete reply.
    void takeInput();
    // The deadline: every byte received is judged.
    void onDeadline();
    // The device went away.
    void onDisconnected();
    // -> Settled with a link error; the port's words taken from it.
    void fail(LinkError error);
    // -> Settled; the result is delivered now (from a notice of the port or
    // the timer) or, when now is false, on a later turn of the event loop.
    void settle(bool now);
    // Settled -> Idle: the callback, settled(), then the next request.
    void deliver();

    MSComm& port_;
    QTimer* deadline_;
    QElapsedTimer clock_;
    qint64 deadlineUs_ = 0;   // when the one on the line is judged
    State state_ = State::Idle;
    std::deque<Pending> queue_;
    std::optional<Pending> current_;
    bool deliveryQueued_ = false;   // a queued deliver() is on its way
    std::uint64_t lastRequest_ = 0;
    OwnerId lastOwner_ = 0;
};

}   // namespace comlink
