// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target "rpc": arbitrary bytes as the TCP streams VXI-11 clients and
// portmapper clients send: record marking, RPC headers, XDR arguments and the
// link logic behind them.
//
// Input layout: byte 0 picks the stand-in instrument (bit 0: answers come
// later, after the next record; bit 1: an interrupt channel's TCP connect
// fails instead of coming up); the rest is one stream, cut into records by
// the record reader (64 KiB limit). Records go in turn to two core channels
// (both from 127.0.0.1) and one abort channel, and every record is also put
// to the portmapper. Between records the clock moves 50 ms, the status is
// looked at, and every waiting call is tried again. The stand-in's status
// byte has MSS with MAV, so answers raise service requests. Invariants: the
// reader never holds more than its limit; every answer is an RPC reply to
// the call's xid; a message reaching the instrument is at most
// kMaxMessageBytes; links stay within their bounds; device_read never hands
// out more than the unread answers hold; interrupt channels open only to
// 127.0.0.1, one per connection; every service request is a device_intr_srq
// call with a handle of at most kMaxSrqHandle bytes to a channel that is up.
#include "fuzz/fuzzcheck.h"
#include "scpi/lan/oncrpc.h"
#include "scpi/lan/portmap.h"
#include "scpi/lan/vxi11.h"
#include "scpi/lan/vxi11core.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

using namespace lan;

namespace {

constexpr std::size_t kRecordLimit = vxi11::Core::kMaxRecordBytes;
constexpr std::uint64_t kTickMs = 50;
constexpr std::uint32_t kLoopback = 0x7F00'0001;
// An RPC reply header is six words; a read's results at most the output bound and three words.
constexpr std::size_t kMaxReplyBytes = 6 * 4 + 3 * 4 + vxi11::Core::kMaxOutputBytes + 4;

class StandIn : public vxi11::Device {
public:
    vxi11::Core* core = nullptr;
    bool later = false;
    std::map<std::int32_t, std::optional<std::string>> held;

    void execute(std::int32_t lid, std::string message) override
    {
        FUZZ_CHECK_MSG(message.size() <= vxi11::Core::kMaxMessageBytes, std::to_string(message.size()));
        std::optional<std::string> answer;
        if (!message.empty() && message.back() == '?')
            answer = message;   // an echo: as long as the message
        if (later)
            held[lid] = answer;
        else
            core->finished(lid, answer);
    }
    void releaseAll()
    {
        auto all = std::move(held);
        held.clear();
        for (auto& [lid, a] : all)
            core->finished(lid, a);
    }
    bool canTrigger() override { return true; }
    std::uint8_t statusByte(std::int32_t, bool mav) override { return mav ? 0x50 : 0; }
    void overrun(std::int32_t) override {}
    void outputLost(std::int32_t) override {}
    void cleared(std::int32_t) override {}
    void linkClosed(std::int32_t lid) override { held.erase(lid); }
};

void checkReply(const xdr::Bytes& reply, std::uint32_t xid)
{
    FUZZ_CHECK_MSG(reply.size() <= kMaxReplyBytes, std::to_string(reply.size()));
    xdr::Reader r(reply);
    FUZZ_CHECK(r.u32() == xid);
    FUZZ_CHECK(r.u32() == std::uint32_t(rpc::MsgType::Reply));
    FUZZ_CHECK(r.ok());
}

// Does what the core asks for the interrupt channels as a transport would; checks each step.
void takeInterrupts(vxi11::Core& core, std::map<vxi11::ConnId, bool>& up, bool connectFails)
{
    for (const auto& i : core.takeInterrupts()) {
        FUZZ_CHECK(i.conn == 1 || i.conn == 2);
        switch (i.kind) {
        case vxi11::Core::Interrupt::Kind::Open:
            FUZZ_CHECK(!up.count(i.conn));
            FUZZ_CHECK(i.hostAddr == kLoopback && i.hostPort != 0);
            up[i.conn] = i.udp;
            if (!i.udp) {
                if (connectFails) {
                    core.interruptLost(i.conn);
                    up.erase(i.conn);
                } else {
                    core.interruptUp(i.conn);
                    up[i.conn] = true;
                }
            }
            break;
        case vxi11::Core::Interrupt::Kind::Send: {
            FUZZ_CHECK(up.count(i.conn) && up[i.conn]);
            xdr::Reader r(i.record);
            r.u32();   // xid
            FUZZ_CHECK(r.u32() == std::uint32_t(rpc::MsgType::Call));
            FUZZ_CHECK(r.u32() == rpc::kRpcVersion);
            FUZZ_CHECK(r.u32() == vxi11::kInterruptProgram);
            FUZZ_CHECK(r.u32() == vxi11::kVersion);
            FUZZ_CHECK(r.u32() == vxi11::kDeviceIntrSrq);
            for (int k = 0; k < 4; ++k)
                r.u32();
            r.opaque(vxi11::kMaxSrqHandle);
            FUZZ_CHECK(r.ok() && r.remaining() == 0);
            break;
        }
        case vxi11::Core::Interrupt::Kind::Close: up.erase(i.conn); break;
        }
    }
    FUZZ_CHECK(core.interruptChannelCount() <= 2);
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    StandIn device;
    vxi11::Core core(device);
    device.core = &core;
    device.later = data[0] & 1;
    core.setAbortPort(1025);
    const bool connectFails = data[0] & 2;
    std::map<vxi11::ConnId, bool> up;   // the interrupt channels opened: whether each is up
    core.open(1, vxi11::Core::Channel::Core, kLoopback);
    core.open(2, vxi11::Core::Channel::Core, kLoopback);
    core.open(3, vxi11::Core::Channel::Abort);
    const std::vector<pmap::Mapping> table{{vxi11::kCoreProgram, vxi11::kVersion, pmap::kProtoTcp, 1024},
                                           {pmap::kProgram, pmap::kVersion, pmap::kProtoUdp, pmap::kPort}};
    rpc::RecordReader reader(kRecordLimit);
    std::span<const std::uint8_t> in(data + 1, size - 1);
    std::uint64_t now = 1000;
    std::map<vxi11::ConnId, std::uint32_t> waitingXid;
    unsigned turn = 0;
    while (!in.empty()) {
        std::size_t used = 0;
        const auto state = reader.feed(in, used);
        FUZZ_CHECK(used <= in.size());
        FUZZ_CHECK(reader.held() <= kRecordLimit);
        in = in.subspan(used);
        if (state == rpc::RecordReader::State::Refused)
            break;
        if (state == rpc::RecordReader::State::NeedMore) {
            FUZZ_CHECK(in.empty());
            break;
        }
        const xdr::Bytes record = reader.takeRecord();
        const rpc::Decoded d = rpc::DecodeCall(record);
        if (d.call) {
            if (const auto answer = pmap::Answer(*d.call, table))
                checkReply(*answer, d.call->xid);
        }
        const vxi11::ConnId conn = 1 + turn++ % 3;
        if (!core.waiting(conn)) {
            const auto step = core.handle(conn, record, now);
            if (step.kind == vxi11::Core::Step::Kind::Reply) {
                FUZZ_CHECK(d.call || !d.reply.empty());
                checkReply(step.reply, d.call ? d.call->xid : xdr::Reader(record).u32());
            } else if (step.kind == vxi11::Core::Step::Kind::Wait) {
                FUZZ_CHECK(d.call);
                FUZZ_CHECK(step.deadlineMs <= now + vxi11::Core::kMaxWaitMs);
                waitingXid[conn] = d.call->xid;
            } else {
                FUZZ_CHECK(!d.call);
            }
        }
        takeInterrupts(core, up, connectFails);
        device.releaseAll();
        core.statusChanged();
        takeInterrupts(core, up, connectFails);
        now += kTickMs;
        for (const vxi11::ConnId c : core.waitingConnections()) {
            const auto step = core.resume(c, now);
            if (step.kind == vxi11::Core::Step::Kind::Reply)
                checkReply(step.reply, waitingXid[c]);
        }
        takeInterrupts(core, up, connectFails);
        FUZZ_CHECK(core.linkCount() <= vxi11::Core::kMaxLinks);
    }
    // Every wait ends by its deadline.
    now += vxi11::Core::kMaxWaitMs;
    for (const vxi11::ConnId c : core.waitingConnections())
        FUZZ_CHECK(core.resume(c, now).kind == vxi11::Core::Step::Kind::Reply);
    FUZZ_CHECK(core.waitingConnections().empty());
    takeInterrupts(core, up, connectFails);
    core.close(1);
    core.close(2);
    takeInterrupts(core, up, connectFails);
    FUZZ_CHECK(up.empty() && core.interruptChannelCount() == 0);
    FUZZ_CHECK(core.linkCount() == 0);
    FUZZ_CHECK(core.lockHolder() == 0);
    return 0;
}
