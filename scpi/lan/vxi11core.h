// SPDX-License-Identifier: GPL-3.0-or-later
// The VXI-11 instrument's logic without sockets: links, the lock, each
// link's input and output, the waits for the lock and for an answer, and
// the abort of a wait. The transport hands in whole RPC records per
// connection and the time; the core answers at once or says that the call
// waits (until the transport tries it again after a change, or its deadline
// passes). What a message does is the Device's: the instrument behind all
// links, which runs one link's message at a time and tells the core its
// answer, now or later.
//
// Bounds, whatever the clients send: kMaxLinks links (kMaxLinksPerConnection
// per connection; then create_link says "out of resources"), a message of
// kMaxMessageBytes (longer is dropped up to its END and reported as an input
// overrun), at most kMaxOutputBytes of unread answers per link, every wait
// at most kMaxWaitMs, and one call at a time per connection.
//
// The interrupt channel: create_intr_chan names where a connection takes
// its service requests; the core keeps that, each link's device_enable_srq
// handle and each link's last request-service summary, and hands the
// transport what to do as Interrupts (open a channel, send a call on it,
// close it). Only the host of the connection itself is called back, with
// the interrupt program, one channel per connection and at most kMaxLinks
// in all; a TCP channel that does not come up within kIntrConnectMs is
// dropped and create_intr_chan says so. A service request goes when a
// link's summary (MSS) rises while its SRQ is on: after each message ends,
// a read, a device_clear, and whenever the transport says that the status
// may have changed (statusChanged()).
// No I/O, no Qt.
#pragma once

#include "scpi/lan/oncrpc.h"
#include "scpi/lan/vxi11.h"

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lan::vxi11 {

using ConnId = std::uint64_t;

class Device {
public:
    virtual ~Device() = default;
    // Runs one whole message of a link (its trailing LF taken off). The core
    // waits for Core::finished(lid, ...) with its answer (or none); it may
    // come from inside this call.
    virtual void execute(std::int32_t lid, std::string message) = 0;
    // The IEEE 488.2 status byte as this link sees it.
    virtual std::uint8_t statusByte(std::int32_t lid, bool messageAvailable) = 0;
    // Whether device_trigger has a *TRG to run (else: "operation not supported").
    virtual bool canTrigger() = 0;
    // A message longer than the core holds: an input buffer overrun.
    virtual void overrun(std::int32_t lid) = 0;
    // Answers of a link not read were dropped for newer ones.
    virtual void outputLost(std::int32_t lid) = 0;
    // device_clear: whatever of this link's input waits is to go too.
    virtual void cleared(std::int32_t lid) = 0;
    // The link is gone (destroy_link or its connection closed).
    virtual void linkClosed(std::int32_t lid) = 0;
};

class Core {
public:
    static constexpr std::size_t kMaxLinks = 64;
    static constexpr std::size_t kMaxLinksPerConnection = 8;
    static constexpr std::size_t kMaxMessageBytes = 4096;
    static constexpr std::uint32_t kMaxRecvSize = 4096;
    static constexpr std::size_t kMaxOutputBytes = 64 * 1024;
    static constexpr std::uint64_t kMaxWaitMs = 600'000;   // ten minutes
    // Records on either channel; every call fits well inside.
    static constexpr std::size_t kMaxRecordBytes = 64 * 1024;
    static constexpr std::uint64_t kIntrConnectMs = 3000;
    // Interrupts not yet taken by the transport; a service request past them is lost.
    static constexpr std::size_t kMaxInterrupts = 256;

    enum class Channel { Core, Abort };

    struct Step {
        enum class Kind {
            None,    // nothing to send (not a call)
            Reply,   // send reply
            Wait,    // the call waits; try again by deadlineMs at the latest
        };
        Kind kind = Kind::None;
        xdr::Bytes reply;
        std::uint64_t deadlineMs = 0;
    };

    // What the transport does for the interrupt channel of a connection.
    struct Interrupt {
        enum class Kind {
            Open,    // connect to hostAddr:hostPort (TCP: then interruptUp() or interruptLost())
            Send,    // send record, a device_intr_srq call (TCP: record marked; UDP: one datagram)
            Close,   // the channel goes
        };
        Kind kind = Kind::Open;
        ConnId conn = 0;
        std::uint32_t hostAddr = 0;   // IPv4, host order
        std::uint16_t hostPort = 0;
        bool udp = false;
        xdr::Bytes record;
    };

    explicit Core(Device& device) : device_(device) {}

    // The abort channel's port, as create_link tells it.
    void setAbortPort(std::uint16_t port) { abortPort_ = port; }
    // peerIpv4: the connection's peer (host order), the one address its
    // interrupt channel may name; 0 when it has none (no channel then).
    void open(ConnId conn, Channel channel, std::uint32_t peerIpv4 = 0);
    // The connection is gone: its links are destroyed, its lock released, its interrupt channel closed.
    void close(ConnId conn);

    // A whole record from a connection that has no call waiting.
    Step handle(ConnId conn, std::span<const std::uint8_t> record, std::uint64_t nowMs);
    // The connection's waiting call tried again.
    Step resume(ConnId conn, std::uint64_t nowMs);
    bool waiting(ConnId conn) const;
    std::vector<ConnId> waitingConnections() const;

    // The Device finished a link's message: its answer, if any, for device_read.
    void finished(std::int32_t lid, std::optional<std::string> answer);

    // The status byte may have changed (a poll's reading, another client):
    // each link whose summary rose sends its service request.
    void statusChanged();
    // The transport's TCP interrupt channel of conn is up; or it failed or broke (it is gone).
    void interruptUp(ConnId conn);
    void interruptLost(ConnId conn);
    // What to do for the interrupt channels since the last take, in order.
    std::vector<Interrupt> takeInterrupts();
    std::size_t interruptChannelCount() const;

    std::size_t linkCount() const { return links_.size(); }
    // The link that holds the lock, 0 for none.
    std::int32_t lockHolder() const { return lock_; }

private:
    struct Link {
        ConnId conn = 0;
        std::string input;                // the message so far (no END yet)
        bool discarding = false;          // the message grew too long: dropped up to its END
        std::deque<std::string> output;   // answers not yet read, oldest first; the front may be partly read
        std::size_t outputBytes = 0;
        bool busy = false;              // a message of it runs on the Device
        std::uint64_t generation = 0;   // device_clear: an answer from before it is dropped
        std::uint64_t runningGeneration = 0;
        bool remote = false;
        std::optional<xdr::Bytes> srqHandle;   // SRQ on, with this handle
        bool summary = false;                  // the status byte's MSS at the last look (SRQ on only)
    };
    struct Pending {
        rpc::Call call;
        xdr::Bytes args;   // call.args points in here
        std::uint64_t lockDeadline = 0;
        std::uint64_t ioDeadline = 0;
        bool started = false;
        bool handedOver = false;   // a write's message runs: its reply waits for its end
        bool aborted = false;
    };
    struct IntrChannel {
        std::uint32_t hostAddr = 0;
        std::uint16_t hostPort = 0;
        bool udp = false;
        bool up = false;
    };
    struct Connection {
        Channel channel = Channel::Core;
        std::uint32_t peer = 0;
        std::optional<Pending> pending;
        std::optional<IntrChannel> intr;
    };

    Step run(ConnId conn, Pending& p, std::uint64_t nowMs);
    Step runCore(ConnId conn, Pending& p, std::uint64_t nowMs);
    Step runAbort(const rpc::Call& call);
    // The link of lid if conn owns it.
    Link* linkOf(ConnId conn, std::int32_t lid);
    // Nothing when the lock lets the call go on; else its step (a wait or error 11).
    std::optional<Step> lockGate(std::int32_t lid, std::int32_t flags, const Pending& p, std::uint64_t nowMs);
    // A link's call begins: its timeouts set on its first run, its link found (error 4
    // when it is not this connection's), the lock passed when gate; nothing when it goes on.
    template <typename Parms>
    std::optional<Step> enter(ConnId conn, Pending& p, bool first, const Parms& a, bool gate, std::uint64_t nowMs,
                              Link*& link);
    void startMessage(std::int32_t lid, Link& link, std::string message);
    void destroy(std::int32_t lid);
    Step createIntrChan(ConnId conn, Pending& p, bool first, std::uint64_t nowMs);
    bool summaryOf(std::int32_t lid, const Link& link);
    void queue(Interrupt what);
    static Step reply(const rpc::Call& call, const xdr::Bytes& results);
    static Step raw(xdr::Bytes reply);
    static Step waitUntil(std::uint64_t deadlineMs);
    // The error at the deadline, a wait before it.
    static Step waitOrFail(const rpc::Call& call, std::uint64_t deadlineMs, std::uint64_t nowMs, std::int32_t error);
    static Step errorStep(const rpc::Call& call, std::int32_t error);

    Device& device_;
    std::uint16_t abortPort_ = 0;
    std::map<ConnId, Connection> connections_;
    std::map<std::int32_t, Link> links_;
    std::int32_t nextLid_ = 1;
    std::int32_t lock_ = 0;
    std::vector<Interrupt> interrupts_;
    std::uint32_t nextXid_ = 0x5352'0001;
};

}   // namespace lan::vxi11
