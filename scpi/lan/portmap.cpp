// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi/lan/portmap.h"

namespace lan::pmap {

namespace {

// Guard: a DUMP answer is bounded whatever the table.
constexpr std::size_t kMaxDumpEntries = 64;
// Bounds what the reader accepts as CALLIT's inner arguments; a call is answered only when they
// are empty.
constexpr std::size_t kMaxCallItArgs = 8192;

// Reads the four words in wire order without checking them; the caller must test r.ok() before it
// trusts the result.
Mapping readMapping(xdr::Reader& r)
{
    Mapping m;
    m.prog = r.u32();
    m.vers = r.u32();
    m.prot = r.u32();
    m.port = r.u32();
    return m;
}

void writeMapping(xdr::Writer& w, const Mapping& m)
{
    w.u32(m.prog);
    w.u32(m.vers);
    w.u32(m.prot);
    w.u32(m.port);
}

}   // namespace

std::optional<Bytes> Answer(const rpc::Call& call, std::span<const Mapping> table)
{
    // Program, version and procedure are checked in this order, so each mismatch gets its own RPC
    // error and the arguments are read only for a procedure that exists.
    if (call.prog != kProgram)
        return rpc::AcceptedReply(call.xid, rpc::AcceptStat::ProgUnavail);
    if (call.vers != kVersion)
        return rpc::ProgMismatchReply(call.xid, kVersion, kVersion);
    xdr::Reader r(call.args);
    Bytes results;
    xdr::Writer w(results);
    switch (call.proc) {
    case kNull: break;
    case kSet:
    case kUnset:
        // The mapping is read only to tell malformed arguments (GarbageArgs) from a well-formed
        // request, which gets a successful reply carrying false.
        readMapping(r);
        if (!r.ok())
            return rpc::AcceptedReply(call.xid, rpc::AcceptStat::GarbageArgs);
        w.boolean(false);   // Guard: nobody on the network changes the table
        break;
    case kGetPort: {
        const Mapping want = readMapping(r);
        if (!r.ok())
            return rpc::AcceptedReply(call.xid, rpc::AcceptStat::GarbageArgs);
        // Port 0 stays when nothing matches, which is the protocol's way of saying "not
        // registered". The port in the question is ignored, and the first match wins.
        std::uint32_t port = 0;
        for (const Mapping& m : table)
            if (m.prog == want.prog && m.vers == want.vers && m.prot == want.prot) {
                port = m.port;
                break;
            }
        w.u32(port);
        break;
    }
    case kDump: {
        std::size_t n = 0;
        for (const Mapping& m : table) {
            // The count is compared before it grows, so entries 0 to 63 are written and the 65th
            // ends the loop. The closing false below is still sent, so a cut list remains well
            // formed.
            if (n++ == kMaxDumpEntries)
                break;
            w.boolean(true);
            writeMapping(w, m);
        }
        w.boolean(false);
        break;
    }
    case kCallIt: {
        const std::uint32_t prog = r.u32();
        const std::uint32_t vers = r.u32();
        const std::uint32_t proc = r.u32();
        const Bytes args = r.opaque(kMaxCallItArgs);
        if (!r.ok())
            return std::nullopt;   // CALLIT's errors are silence
        // A UDP mapping is preferred, the last one if there are several. Only without one does the
        // second loop take the first mapping of another protocol, so a program listed for TCP
        // alone is still found and its TCP port returned.
        const Mapping* found = nullptr;
        for (const Mapping& m : table)
            if (m.prog == prog && m.vers == vers && m.prot == kProtoUdp)
                found = &m;
        for (const Mapping& m : table)
            if (!found && m.prog == prog && m.vers == vers)
                found = &m;
        // Guard: only the NULL procedure of a program of ours is answered, here and at once: nothing is forwarded.
        if (!found || proc != 0 || !args.empty())
            return std::nullopt;
        w.u32(found->port);
        w.opaque({});   // NULL's empty results
        break;
    }
    default: return rpc::AcceptedReply(call.xid, rpc::AcceptStat::ProcUnavail);
    }
    return rpc::AcceptedReply(call.xid, rpc::AcceptStat::Success, results);
}

Bytes EncodeMapping(const Mapping& m)
{
    Bytes out;
    xdr::Writer w(out);
    writeMapping(w, m);
    return out;
}

Bytes EncodeGetPort(std::uint32_t xid, std::uint32_t prog, std::uint32_t vers, std::uint32_t prot)
{
    // GETPORT carries a whole mapping, but its port means nothing in a question, hence the 0.
    return rpc::EncodeCall(xid, kProgram, kVersion, kGetPort, EncodeMapping({prog, vers, prot, 0}));
}

Bytes EncodeSet(std::uint32_t xid, const Mapping& m, bool set)
{
    return rpc::EncodeCall(xid, kProgram, kVersion, set ? kSet : kUnset, EncodeMapping(m));
}

std::optional<std::uint32_t> DecodeWord(std::span<const std::uint8_t> results)
{
    xdr::Reader r(results);
    const std::uint32_t v = r.u32();
    if (!r.ok())
        return std::nullopt;
    return v;
}

std::optional<std::vector<Mapping>> DecodeDump(std::span<const std::uint8_t> results)
{
    xdr::Reader r(results);
    std::vector<Mapping> out;
    // The loop can end at the closing false or at a failed read; r.ok() afterwards tells a
    // complete list from a truncated one. A 65th entry makes the whole answer invalid.
    while (r.boolean()) {
        if (out.size() == kMaxDumpEntries)
            return std::nullopt;
        out.push_back(readMapping(r));
    }
    if (!r.ok())
        return std::nullopt;
    return out;
}

}   // namespace lan::pmap
