// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi/lan/vxi11core.h"

#include <algorithm>
#include <cctype>

namespace lan::vxi11 {

namespace {

// Serves the protocol's calls as a state machine that never blocks. A record enters through
// handle(), which answers at once or returns a wait with a deadline; the call is then kept with
// its connection, and resume() runs it again from the top until it replies. Links carry the input,
// the queued answers and the event state, and one lock is shared by all of them. The device runs
// messages and reports back through finished(); rises of the status summary become queued
// interrupts that the transport collects. open() must come before the first handle() of a
// connection.
constexpr std::int32_t kMaxLid = 0x7FFF'FFFF;

// Caps the client's timeout at kMaxWaitMs, so a huge value cannot hold a call for days. A timeout
// of 0 gives now itself, which fails on the first run if the call has to wait.
std::uint64_t deadline(std::uint64_t now, std::uint32_t timeoutMs)
{
    return now + std::min<std::uint64_t>(timeoutMs, Core::kMaxWaitMs);
}

// The instrument's one device: "inst0" (any instN, as VISA numbers them).
bool knownDevice(const std::string& name)
{
    // Leaves room for "inst" and one to four digits: "INST0" and "inst12" pass, "inst" and
    // "inst12345" do not.
    if (name.size() < 5 || name.size() > 8)
        return false;
    std::string head = name.substr(0, 4);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return head == "inst"
        && std::all_of(name.begin() + 4, name.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// The defaults serve Close, which needs only the connection.
Core::Interrupt interrupt(Core::Interrupt::Kind kind, ConnId conn, std::uint32_t hostAddr = 0,
                          std::uint16_t hostPort = 0, bool udp = false)
{
    Core::Interrupt i;
    i.kind = kind;
    i.conn = conn;
    i.hostAddr = hostAddr;
    i.hostPort = hostPort;
    i.udp = udp;
    return i;
}

}   // namespace

// A peer of 0 stands for an unknown address: such a connection cannot get an interrupt channel.
void Core::open(ConnId conn, Channel channel, std::uint32_t peerIpv4)
{
    Connection& c = connections_[conn];
    c.channel = channel;
    c.peer = peerIpv4;
}

// Ends a connection with all it owns. The channel's Close is queued while the entry can still be
// looked up, and a waiting call vanishes with the entry, unanswered.
void Core::close(ConnId conn)
{
    const auto cit = connections_.find(conn);
    if (cit != connections_.end() && cit->second.intr)
        queue(interrupt(Interrupt::Kind::Close, conn));
    connections_.erase(conn);
    std::vector<std::int32_t> gone;
    // The ids are gathered first because destroy() erases from links_, which would invalidate this
    // loop's iterator.
    for (const auto& [lid, link] : links_)
        if (link.conn == conn)
            gone.push_back(lid);
    for (std::int32_t lid : gone)
        destroy(lid);
}

// Also frees the lock if this link held it, so calls waiting for it get through on their next
// resume(). A message may still be running; finished() then finds no link and drops its answer.
void Core::destroy(std::int32_t lid)
{
    links_.erase(lid);
    if (lock_ == lid)
        lock_ = 0;
    device_.linkClosed(lid);
}

bool Core::waiting(ConnId conn) const
{
    const auto it = connections_.find(conn);
    return it != connections_.end() && it->second.pending.has_value();
}

std::vector<ConnId> Core::waitingConnections() const
{
    std::vector<ConnId> out;
    for (const auto& [id, c] : connections_)
        if (c.pending)
            out.push_back(id);
    return out;
}

void Core::queue(Interrupt what)
{
    // Guard: a transport that does not take them keeps at most kMaxInterrupts
    // (service requests past them are lost; opens and closes are bounded by the channels).
    if (what.kind == Interrupt::Kind::Send && interrupts_.size() >= kMaxInterrupts)
        return;
    interrupts_.push_back(std::move(what));
}

std::vector<Core::Interrupt> Core::takeInterrupts()
{
    std::vector<Interrupt> out;
    out.swap(interrupts_);
    return out;
}

std::size_t Core::interruptChannelCount() const
{
    return std::size_t(std::count_if(connections_.begin(), connections_.end(),
                                     [](const auto& kv) { return kv.second.intr.has_value(); }));
}

// Marks the connect as done. A create_intr_chan waiting for it succeeds on its next resume(), and
// from now on statusChanged() may send.
void Core::interruptUp(ConnId conn)
{
    const auto it = connections_.find(conn);
    if (it != connections_.end() && it->second.intr)
        it->second.intr->up = true;
}

// Queues no Close, as the channel is already gone. A create_intr_chan still waiting then fails
// with kChannelNotEstablished.
void Core::interruptLost(ConnId conn)
{
    const auto it = connections_.find(conn);
    if (it != connections_.end())
        it->second.intr.reset();
}

// Unread output counts as "message available", so the summary can differ from link to link.
bool Core::summaryOf(std::int32_t lid, const Link& link)
{
    return (device_.statusByte(lid, !link.output.empty()) & kRequestService) != 0;
}

// Sends a service request on a rise of the summary, not on its level. Must be called after
// whatever may change a status byte or an output queue, or a rise is missed.
void Core::statusChanged()
{
    for (auto& [lid, link] : links_) {
        // Only links with SRQ on are looked at: enabling takes the summary as it then is.
        if (!link.srqHandle)
            continue;
        const bool now = summaryOf(lid, link);
        const bool rose = now && !link.summary;
        // Stored before the channel is checked, so a rise without an open channel is used up:
        // nothing is sent until the summary falls and rises again.
        link.summary = now;
        if (!rose)
            continue;
        const auto cit = connections_.find(link.conn);
        if (cit == connections_.end() || !cit->second.intr || !cit->second.intr->up)
            continue;   // no channel (yet): this request cannot be delivered
        const IntrChannel& ch = *cit->second.intr;
        Interrupt send = interrupt(Interrupt::Kind::Send, link.conn, ch.hostAddr, ch.hostPort, ch.udp);
        send.record = rpc::EncodeCall(nextXid_++, kInterruptProgram, kVersion, kDeviceIntrSrq,
                                      EncodeSrqParms(*link.srqHandle));
        queue(std::move(send));
    }
}

// Runs in two phases. The first run checks the request, records the channel and queues an Open;
// later runs only watch what the transport reported through interruptUp() or interruptLost().
Core::Step Core::createIntrChan(ConnId conn, Pending& p, bool first, std::uint64_t nowMs)
{
    const rpc::Call& call = p.call;
    Connection& c = connections_[conn];
    if (!first) {
        // Waits for the transport's connect: up, failed, or too slow.
        if (!c.intr)
            return errorStep(call, kChannelNotEstablished);
        // Tested before the deadline, so a connect that succeeded wins even if the resume comes
        // late.
        if (c.intr->up)
            return reply(call, EncodeError(kNoError));
        if (nowMs < p.ioDeadline)
            return waitUntil(p.ioDeadline);
        // Gives up on the connect: the entry is dropped so that the client may try again, and the
        // transport is told to stop.
        c.intr.reset();
        queue(interrupt(Interrupt::Kind::Close, conn));
        return errorStep(call, kChannelNotEstablished);
    }
    const auto a = DecodeRemoteFunc(call.args);
    if (!a)
        return raw(rpc::AcceptedReply(call.xid, rpc::AcceptStat::GarbageArgs));
    if (c.intr)
        return errorStep(call, kChannelAlreadyEstablished);
    if (a->progNum != kInterruptProgram || a->progVers != kVersion
        || (a->progFamily != kFamilyTcp && a->progFamily != kFamilyUdp))
        return errorStep(call, kOperationNotSupported);
    // Guard: the instrument calls back only the host that asks, never an address a client merely names.
    if (c.peer == 0 || a->hostAddr != c.peer || a->hostPort == 0 || a->hostPort > 0xFFFF)
        return errorStep(call, kInvalidAddress);
    if (interruptChannelCount() >= kMaxLinks)
        return errorStep(call, kOutOfResources);
    const bool udp = a->progFamily == kFamilyUdp;
    // UDP has no connect to wait for, so its channel counts as up from the start and is answered
    // at once.
    c.intr = IntrChannel{a->hostAddr, std::uint16_t(a->hostPort), udp, udp};
    queue(interrupt(Interrupt::Kind::Open, conn, a->hostAddr, std::uint16_t(a->hostPort), udp));
    if (udp)
        return reply(call, EncodeError(kNoError));
    // This call carries no timeout of its own, so the wait has a fixed limit.
    p.ioDeadline = nowMs + kIntrConnectMs;
    return waitUntil(p.ioDeadline);
}

Core::Step Core::reply(const rpc::Call& call, const xdr::Bytes& results)
{
    return raw(rpc::AcceptedReply(call.xid, rpc::AcceptStat::Success, results));
}

Core::Step Core::raw(xdr::Bytes reply)
{
    Step s;
    s.kind = Step::Kind::Reply;
    s.reply = std::move(reply);
    return s;
}

Core::Step Core::waitUntil(std::uint64_t deadlineMs)
{
    Step s;
    s.kind = Step::Kind::Wait;
    s.deadlineMs = deadlineMs;
    return s;
}

// Callers test first whether they can go on, so a result that is ready at the deadline still wins.
// The deadline itself is already too late: at 1000 with a deadline of 1000 the call fails.
Core::Step Core::waitOrFail(const rpc::Call& call, std::uint64_t deadlineMs, std::uint64_t nowMs, std::int32_t error)
{
    return nowMs >= deadlineMs ? errorStep(call, error) : waitUntil(deadlineMs);
}

// An error reply must have the same layout as the procedure's success reply, or the client cannot
// decode it; the other fields are zero or empty.
Core::Step Core::errorStep(const rpc::Call& call, std::int32_t error)
{
    switch (call.proc) {
    case kCreateLink: return reply(call, EncodeCreateLinkResp(error, 0, 0, 0));
    case kDeviceWrite: return reply(call, EncodeWriteResp(error, 0));
    case kDeviceRead: return reply(call, EncodeReadResp(error, 0, {}));
    case kDeviceReadStb: return reply(call, EncodeReadStbResp(error, 0));
    case kDeviceDocmd: return reply(call, EncodeDocmdResp(error));
    default: return reply(call, EncodeError(error));
    }
}

Core::Step Core::handle(ConnId conn, std::span<const std::uint8_t> record, std::uint64_t nowMs)
{
    auto cit = connections_.find(conn);
    if (cit == connections_.end() || cit->second.pending)
        return {};   // Guard: one call at a time; the transport holds the next record back
    const rpc::Decoded d = rpc::DecodeCall(record);
    // Some records cannot be answered at all; the default Step then carries no reply.
    if (!d.call)
        return d.reply.empty() ? Step{} : raw(d.reply);
    const rpc::Call& call = *d.call;
    const std::uint32_t program = cit->second.channel == Channel::Core ? kCoreProgram : kAbortProgram;
    if (call.prog != program)
        return raw(rpc::AcceptedReply(call.xid, rpc::AcceptStat::ProgUnavail));
    if (call.vers != kVersion)
        return raw(rpc::ProgMismatchReply(call.xid, kVersion, kVersion));
    // Aborts run at once and are never kept waiting, so they get through while a core call waits
    // on another connection.
    if (cit->second.channel == Channel::Abort)
        return runAbort(call);
    Pending p;
    p.call = call;
    // The decoded arguments are a view into the caller's record, which need not outlive this call.
    // They are copied, and the view is pointed at the copy.
    p.args.assign(call.args.begin(), call.args.end());
    p.call.args = p.args;
    Step out = run(conn, p, nowMs);
    if (out.kind == Step::Kind::Wait) {
        cit->second.pending = std::move(p);
        // Points the view at the bytes in their final place after the move.
        cit->second.pending->call.args = cit->second.pending->args;
    }
    return out;
}

// Runs a kept call again, after an event or when its deadline has passed. It may return another
// wait; the call is forgotten only once it has a reply.
Core::Step Core::resume(ConnId conn, std::uint64_t nowMs)
{
    const auto cit = connections_.find(conn);
    if (cit == connections_.end() || !cit->second.pending)
        return {};
    Step out = run(conn, *cit->second.pending, nowMs);
    if (out.kind != Step::Kind::Wait)
        cit->second.pending.reset();
    return out;
}

Core::Step Core::run(ConnId conn, Pending& p, std::uint64_t nowMs)
{
    // Checked before anything else, so an abort wins even if the call could now be completed.
    if (p.aborted)
        return errorStep(p.call, kAbort);
    return runCore(conn, p, nowMs);
}

// A link of another connection is treated like an unknown one, so a client cannot use a link by
// guessing its number.
Core::Link* Core::linkOf(ConnId conn, std::int32_t lid)
{
    const auto it = links_.find(lid);
    return it == links_.end() || it->second.conn != conn ? nullptr : &it->second;
}

// An empty result means go on. 0 stands for "not locked", and the holder itself always passes.
std::optional<Core::Step> Core::lockGate(std::int32_t lid, std::int32_t flags, const Pending& p, std::uint64_t nowMs)
{
    if (lock_ == 0 || lock_ == lid)
        return std::nullopt;
    // Held by another link: refused at once, or after the lock timeout with the wait-lock flag.
    if ((flags & kFlagWaitLock) == 0 || nowMs >= p.lockDeadline)
        return errorStep(p.call, kDeviceLocked);
    return waitUntil(p.lockDeadline);
}

// Common start of the calls on a link: sets both deadlines on the first run, finds the link, then
// asks the lock. The caller may use link only when no step comes back.
template <typename Parms>
std::optional<Core::Step> Core::enter(ConnId conn, Pending& p, bool first, const Parms& a, bool gate,
                                      std::uint64_t nowMs, Link*& link)
{
    if (first) {
        p.lockDeadline = deadline(nowMs, a.lockTimeout);
        p.ioDeadline = deadline(nowMs, a.ioTimeout);
    }
    // Looked up on every run, since the link may have been destroyed while the call waited.
    link = linkOf(conn, a.lid);
    if (!link)
        return errorStep(p.call, kInvalidLinkId);
    if (gate)
        return lockGate(a.lid, a.flags, p, nowMs);
    return std::nullopt;
}

void Core::startMessage(std::int32_t lid, Link& link, std::string message)
{
    // Both fields are set before execute(), as finished() may run inside it and reads them. After
    // this call the link may be gone, so callers must not rely on their pointer.
    link.busy = true;
    link.runningGeneration = link.generation;
    // Takes off one line end: "*IDN?\n" becomes "*IDN?".
    if (!message.empty() && message.back() == '\n')
        message.pop_back();
    device_.execute(lid, std::move(message));   // may call finished() at once
}

// Takes the end of a message and queues its answer, if it has one. It does not reply to waiting
// calls itself; they see the change on their next resume().
void Core::finished(std::int32_t lid, std::optional<std::string> answer)
{
    const auto it = links_.find(lid);
    if (it == links_.end())
        return;   // destroyed while its message ran
    Link& link = it->second;
    link.busy = false;
    // Started at generation 4 and cleared to 5 meanwhile, the answer is dropped: the client no
    // longer expects it.
    if (!answer || link.runningGeneration != link.generation) {
        statusChanged();   // the message may have set an event (another link's status too)
        return;            // no query, or a device_clear came meanwhile
    }
    // Added before the size check, so the line end counts towards the limit.
    answer->push_back('\n');
    // Guard: answers nobody reads do not pile up: the oldest go, and the instrument says so.
    while (!link.output.empty() && link.outputBytes + answer->size() > kMaxOutputBytes) {
        // The front may be partly read; its present size is what outputBytes still holds for it,
        // since reads subtract what they take.
        link.outputBytes -= link.output.front().size();
        link.output.pop_front();
        device_.outputLost(lid);
    }
    // An answer over the limit on its own gets here with the queue already emptied, and is cut to
    // fit.
    if (answer->size() > kMaxOutputBytes)
        answer->resize(kMaxOutputBytes);
    link.outputBytes += answer->size();
    link.output.push_back(std::move(*answer));
    statusChanged();
}

// Each resume() enters here again and decodes the kept arguments anew. Whatever a case changes
// before it returns a wait would therefore happen twice, unless guarded by first or a flag in p.
Core::Step Core::runCore(ConnId conn, Pending& p, std::uint64_t nowMs)
{
    const rpc::Call& call = p.call;
    const auto garbage = [&] { return raw(rpc::AcceptedReply(call.xid, rpc::AcceptStat::GarbageArgs)); };
    // The timeouts count from the call's arrival: set on its first run.
    const bool first = !p.started;
    p.started = true;
    switch (call.proc) {
    case kCreateLink: {
        const auto a = DecodeCreateLink(call.args);
        if (!a)
            return garbage();
        if (first)
            p.lockDeadline = deadline(nowMs, a->lockTimeout);
        if (!knownDevice(a->device))
            return errorStep(call, kDeviceNotAccessible);
        const auto mine = std::count_if(links_.begin(), links_.end(),
                                        [&](const auto& kv) { return kv.second.conn == conn; });
        // Checked again on each run, because other connections may have taken the last places
        // while this call waited for the lock.
        if (links_.size() >= kMaxLinks || std::size_t(mine) >= kMaxLinksPerConnection)
            return errorStep(call, kOutOfResources);
        if (a->lockDevice && lock_ != 0) {
            // create_link waits for the lock as if the wait-lock flag were set.
            return waitOrFail(call, p.lockDeadline, nowMs, kDeviceLocked);
        }
        // Skips ids still in use. After 2147483647 comes 1, not 0, because 0 in lock_ means that
        // nobody holds it.
        while (links_.count(nextLid_))
            nextLid_ = nextLid_ == kMaxLid ? 1 : nextLid_ + 1;
        const std::int32_t lid = nextLid_;
        nextLid_ = nextLid_ == kMaxLid ? 1 : nextLid_ + 1;
        links_[lid].conn = conn;
        if (a->lockDevice)
            lock_ = lid;
        return reply(call, EncodeCreateLinkResp(kNoError, lid, abortPort_, kMaxRecvSize));
    }
    // A message may arrive in several writes; they gather in link->input until one carries the END
    // flag, which starts it. Writes without END are answered at once.
    case kDeviceWrite: {
        const auto a = DecodeWrite(call.args);
        if (!a)
            return garbage();
        Link* link = nullptr;
        // After the hand-over the message has run or runs: the lock no longer stands in the way.
        if (auto step = enter(conn, p, first, *a, !p.handedOver, nowMs, link))
            return *step;
        if (p.handedOver) {
            // The reply comes when the message has run, so that what a link writes
            // has happened before its next call (or another link's) is served.
            if (!link->busy)
                return reply(call, EncodeWriteResp(kNoError, std::uint32_t(a->data.size())));
            // A timeout ends only the call: the message keeps running and the link stays busy
            // until finished().
            return waitOrFail(call, p.ioDeadline, nowMs, kIoTimeout);
        }
        if (link->busy) {   // its previous message still runs: this one waits its turn
            return waitOrFail(call, p.ioDeadline, nowMs, kIoTimeout);
        }
        if (!link->discarding) {
            // The limit covers the whole message, not one write. Once it is passed, the gathered
            // part and all further pieces are dropped, so the device never runs a fragment and
            // hears of the overrun once.
            if (link->input.size() + a->data.size() > kMaxMessageBytes) {
                link->input.clear();
                link->discarding = true;
                device_.overrun(a->lid);
            } else {
                link->input.append(a->data.begin(), a->data.end());
            }
        }
        // END also closes a dropped message, so the next write starts afresh.
        if (a->flags & kFlagEnd) {
            const bool dropped = link->discarding;
            link->discarding = false;
            std::string message;
            // Empties the input before the message runs, so nothing of it can leak into the next
            // one.
            message.swap(link->input);
            if (!dropped) {
                startMessage(a->lid, *link, std::move(message));
                // Keeps a resumed run from appending the same data and starting the message again.
                p.handedOver = true;
                // Looked up anew, because the link may have been closed during execute(). If it is
                // gone or idle, the write is answered right away.
                link = linkOf(conn, a->lid);
                if (link && link->busy) {
                    return waitUntil(p.ioDeadline);
                }
            }
        }
        return reply(call, EncodeWriteResp(kNoError, std::uint32_t(a->data.size())));
    }
    // Hands out the oldest answer, in pieces if the client asks for less; answers are never joined
    // in one reply.
    case kDeviceRead: {
        const auto a = DecodeRead(call.args);
        if (!a)
            return garbage();
        Link* link = nullptr;
        if (auto step = enter(conn, p, first, *a, true, nowMs, link))
            return *step;
        if (link->output.empty()) {
            // Nothing to read yet: the answer of a running query, or nothing until the I/O timeout.
            return waitOrFail(call, p.ioDeadline, nowMs, kIoTimeout);
        }
        std::string& front = link->output.front();
        // A request for 0 bytes is served as 1, so a read always moves on. From "5.00\n" a request
        // for 3 takes "5.0", and the next for 10 takes "0\n".
        std::size_t n = std::min<std::size_t>(front.size(), std::max<std::uint32_t>(a->requestSize, 1));
        std::int32_t reason = 0;
        if (a->flags & kFlagTermCharSet) {
            // The terminator counts only within the bytes that would be sent anyway, and is itself
            // included.
            const auto at = front.find(char(a->termChar));
            if (at != std::string::npos && at < n) {
                n = at + 1;
                reason |= kReasonTermChar;
            }
        }
        // The reasons add up: 5 bytes asked of a 5-byte answer give 4 + 1 = 5, and 7 if it also
        // ends with the chosen terminator.
        if (n == front.size())
            reason |= kReasonEnd;
        if (n == a->requestSize)
            reason |= kReasonRequestCount;
        // Copied out first, since the erase below changes the string.
        const xdr::Bytes data(front.begin(), front.begin() + std::ptrdiff_t(n));
        front.erase(0, n);
        link->outputBytes -= n;
        if (front.empty())
            link->output.pop_front();
        statusChanged();   // MAV may have gone
        return reply(call, EncodeReadResp(kNoError, reason, data));
    }
    case kDeviceReadStb:
    case kDeviceTrigger:
    case kDeviceClear:
    case kDeviceRemote:
    case kDeviceLocal: {
        const auto a = DecodeGeneric(call.args);
        if (!a)
            return garbage();
        Link* link = nullptr;
        if (auto step = enter(conn, p, first, *a, true, nowMs, link))
            return *step;
        switch (call.proc) {
        case kDeviceReadStb:
            return reply(call, EncodeReadStbResp(kNoError, device_.statusByte(a->lid, !link->output.empty())));
        case kDeviceTrigger:
            if (!device_.canTrigger())
                return errorStep(call, kOperationNotSupported);
            // One message per link at a time: the trigger waits for the running one within its I/O
            // timeout.
            if (link->busy) {
                return waitOrFail(call, p.ioDeadline, nowMs, kIoTimeout);
            }
            // Unlike a write, the reply does not wait for this message to finish.
            startMessage(a->lid, *link, "*TRG");
            break;
        case kDeviceClear:
            // As IEEE 488.2's device clear: this link's input and output go, the status stays.
            link->input.clear();
            link->discarding = false;
            link->output.clear();
            link->outputBytes = 0;
            // Marks a message still running as outdated, so finished() drops its answer. busy
            // stays set until then, and the next write waits.
            ++link->generation;
            device_.cleared(a->lid);
            statusChanged();
            break;
        case kDeviceRemote: link->remote = true; break;
        default: link->remote = false; break;
        }
        return reply(call, EncodeError(kNoError));
    }
    case kDeviceLock: {
        const auto a = DecodeLock(call.args);
        if (!a)
            return garbage();
        if (first)
            p.lockDeadline = deadline(nowMs, a->lockTimeout);
        if (!linkOf(conn, a->lid))
            return errorStep(call, kInvalidLinkId);
        // The holder passes the gate, so locking twice succeeds. Locks are not counted: one unlock
        // frees the lock.
        if (auto gate = lockGate(a->lid, a->flags, p, nowMs))
            return *gate;
        lock_ = a->lid;
        return reply(call, EncodeError(kNoError));
    }
    case kDeviceUnlock: {
        const auto lid = DecodeLink(call.args);
        if (!lid)
            return garbage();
        if (!linkOf(conn, *lid))
            return errorStep(call, kInvalidLinkId);
        // Covers both a free lock and one held by another link.
        if (lock_ != *lid)
            return errorStep(call, kNoLockHeld);
        lock_ = 0;
        return reply(call, EncodeError(kNoError));
    }
    case kDestroyLink: {
        const auto lid = DecodeLink(call.args);
        if (!lid)
            return garbage();
        if (!linkOf(conn, *lid))
            return errorStep(call, kInvalidLinkId);
        destroy(*lid);
        return reply(call, EncodeError(kNoError));
    }
    // Does not ask the lock, so a link can set up service requests while another one holds the
    // device.
    case kDeviceEnableSrq: {
        const auto a = DecodeEnableSrq(call.args);
        if (!a)
            return garbage();
        Link* link = linkOf(conn, a->lid);
        if (!link)
            return errorStep(call, kInvalidLinkId);
        // With or without an interrupt channel yet: a request goes once there is one.
        if (a->enable)
            link->srqHandle = a->handle;
        else
            link->srqHandle.reset();
        link->summary = summaryOf(a->lid, *link);   // the next rise counts, not a summary already set
        return reply(call, EncodeError(kNoError));
    }
    case kDeviceDocmd: return errorStep(call, kOperationNotSupported);
    case kCreateIntrChan: return createIntrChan(conn, p, first, nowMs);
    case kDestroyIntrChan: {
        auto& c = connections_[conn];
        if (!c.intr)
            return errorStep(call, kChannelNotEstablished);
        // The entry goes at once, so a new channel can be asked for without waiting for the
        // transport to close this one.
        c.intr.reset();
        queue(interrupt(Interrupt::Kind::Close, conn));
        return reply(call, EncodeError(kNoError));
    }
    default: {
        return raw(rpc::AcceptedReply(call.xid, rpc::AcceptStat::ProcUnavail));
    }
    }
}

// Only marks the waiting call; its own reply, with kAbort, comes when the transport resumes it.
// The abort succeeds even if nothing was waiting.
Core::Step Core::runAbort(const rpc::Call& call)
{
    if (call.proc != kDeviceAbort)
        return raw(rpc::AcceptedReply(call.xid, rpc::AcceptStat::ProcUnavail));
    const auto lid = DecodeLink(call.args);
    if (!lid)
        return raw(rpc::AcceptedReply(call.xid, rpc::AcceptStat::GarbageArgs));
    // Searched without linkOf(), because the abort arrives on another connection than the one that
    // owns the link.
    const auto it = links_.find(*lid);
    if (it == links_.end())
        return reply(call, EncodeError(kInvalidLinkId));
    // The call of that link that waits (a read for an answer, a write for the lock) ends with "abort".
    const auto cit = connections_.find(it->second.conn);
    if (cit != connections_.end() && cit->second.pending) {
        // The first argument word is the link id, except in create_link (the client's id) and
        // create_intr_chan (a host address). Without the test below, a client id of 3 would be
        // taken for link 3.
        xdr::Reader r(cit->second.pending->call.args);
        const std::uint32_t proc = cit->second.pending->call.proc;
        if (r.i32() == *lid && proc != kCreateLink && proc != kCreateIntrChan)
            cit->second.pending->aborted = true;
    }
    return reply(call, EncodeError(kNoError));
}

}   // namespace lan::vxi11
