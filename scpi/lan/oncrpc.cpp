// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi/lan/oncrpc.h"

#include <algorithm>

namespace lan::rpc {

namespace {

// Longest machine name accepted inside an AUTH_SYS body. With kMaxGids it bounds what validSysCred
// will walk through, whatever lengths the client claims.
constexpr std::size_t kMaxMachineName = 255;   // AUTH_SYS, RFC 5531
constexpr std::uint32_t kMaxGids = 16;
// The word after the message type in a reply is one of the first two values. A denied reply
// follows it with one of the last two, so the two pairs share the numbers 0 and 1 but not their
// place.
constexpr std::uint32_t kReplyAccepted = 0;
constexpr std::uint32_t kReplyDenied = 1;
constexpr std::uint32_t kRejectRpcMismatch = 0;
constexpr std::uint32_t kRejectAuthError = 1;

void header(xdr::Writer& w, std::uint32_t xid)
{
    w.u32(xid);
    w.u32(std::uint32_t(MsgType::Reply));
}

// An AUTH_SYS body: stamp, machine name, uid, gid, up to 16 gids.
bool validSysCred(std::span<const std::uint8_t> body)
{
    // The single reads are not checked; the r.ok() at the end answers for all of them, so a body
    // cut off anywhere fails.
    xdr::Reader r(body);
    r.u32();
    r.skipOpaque(kMaxMachineName);
    r.u32();
    r.u32();
    const std::uint32_t n = r.u32();
    // Checked before the loop, which bounds it to 16 turns.
    if (n > kMaxGids)
        return false;
    for (std::uint32_t k = 0; k < n; ++k)
        r.u32();
    return r.ok();
}

}   // namespace

// Works as a state machine whose state outlives the call: collect four mark bytes, then that many
// payload bytes, and repeat until a fragment with the last bit ends. A record may therefore arrive
// in pieces of any size. While a complete record waits for takeRecord(), a further call takes
// nothing and returns Complete again.
RecordReader::State RecordReader::feed(std::span<const std::uint8_t> in, std::size_t& used)
{
    used = 0;
    if (refused_)
        return State::Refused;
    while (!complete_) {
        if (!inFragment_) {
            // A mark can be split between two reads, so its bytes gather in mark_ across calls.
            while (markHave_ < 4 && used < in.size())
                mark_[markHave_++] = in[used++];
            if (markHave_ < 4)
                return State::NeedMore;
            markHave_ = 0;
            const std::uint32_t mark = std::uint32_t(mark_[0]) << 24 | std::uint32_t(mark_[1]) << 16
                | std::uint32_t(mark_[2]) << 8 | mark_[3];
            // The mark is big-endian. 0x80000028 means last fragment, 40 bytes; 0x00000028 means
            // 40 bytes with more fragments to follow.
            last_ = (mark & kLastFragment) != 0;
            // record_ stays within max_, so the subtraction below cannot wrap. With max_ at 1000
            // and 600 bytes held, a fragment of 400 passes and one of 401 is refused.
            fragmentLeft_ = mark & ~kLastFragment;
            // Guard: the claim is refused before a byte of it is taken or room made for it.
            if (fragmentLeft_ > max_ - record_.size()) {
                // Nothing resets this flag: the stream's framing is lost, and each later feed()
                // returns Refused with used at 0.
                refused_ = true;
                record_.clear();
                record_.shrink_to_fit();
                return State::Refused;
            }
            inFragment_ = true;
        }
        // Takes what the fragment still needs or what the input has, whichever is less. Bytes of a
        // following record stay with the caller, who passes them in again.
        const std::size_t n = std::min<std::size_t>(fragmentLeft_, in.size() - used);
        record_.insert(record_.end(), in.begin() + std::ptrdiff_t(used), in.begin() + std::ptrdiff_t(used + n));
        used += n;
        fragmentLeft_ -= std::uint32_t(n);
        if (fragmentLeft_ > 0)
            return State::NeedMore;
        inFragment_ = false;
        complete_ = last_;
        if (!complete_ && used == in.size())
            return State::NeedMore;
    }
    return State::Complete;
}

Bytes RecordReader::takeRecord()
{
    // To be called after Complete. The mark and fragment state were already reset when the record
    // ended, so clearing complete_ is enough for feed() to expect a new mark.
    Bytes out;
    out.swap(record_);
    complete_ = false;
    return out;
}

Bytes Frame(std::span<const std::uint8_t> record)
{
    Bytes out;
    out.reserve(record.size() + 4);
    // The length has 31 bits, so a record must be shorter than 2 GiB or its size would run into
    // the last-fragment bit.
    xdr::Writer(out).u32(kLastFragment | std::uint32_t(record.size()));
    out.insert(out.end(), record.begin(), record.end());
    return out;
}

// Checks go in header order, and the first failure decides the outcome. The xid is read first
// because each refusal must carry it.
Decoded DecodeCall(std::span<const std::uint8_t> record)
{
    Decoded d;
    xdr::Reader r(record);
    const std::uint32_t xid = r.u32();
    const std::uint32_t type = r.u32();
    if (!r.ok() || type != std::uint32_t(MsgType::Call))
        return d;   // not a call: nothing to answer
    const std::uint32_t rpcvers = r.u32();
    if (!r.ok())
        return d;
    // Refused before more is read, since the fields that follow are only known for version 2.
    if (rpcvers != kRpcVersion) {
        d.reply = RpcMismatchReply(xid);
        return d;
    }
    Call c;
    c.xid = xid;
    c.prog = r.u32();
    c.vers = r.u32();
    c.proc = r.u32();
    const std::uint32_t credFlavor = r.u32();
    const xdr::Bytes cred = r.opaque(kMaxAuthBytes);
    const std::uint32_t verfFlavor = r.u32();
    r.skipOpaque(kMaxAuthBytes);
    if (!r.ok()) {
        d.reply = AuthErrorReply(xid, AuthStat::BadCred);   // the header itself is garbage
        return d;
    }
    // The credential is judged before the verifier, so a call with both wrong gets the
    // credential's refusal.
    if (credFlavor == std::uint32_t(AuthFlavor::Sys)) {
        if (!validSysCred(cred)) {
            d.reply = AuthErrorReply(xid, AuthStat::BadCred);
            return d;
        }
    } else if (credFlavor != std::uint32_t(AuthFlavor::None)) {
        d.reply = AuthErrorReply(xid, AuthStat::RejectedCred);
        return d;
    }
    if (verfFlavor != std::uint32_t(AuthFlavor::None)) {
        d.reply = AuthErrorReply(xid, AuthStat::BadVerf);
        return d;
    }
    c.flavor = AuthFlavor(credFlavor);
    // A view, not a copy: the record must stay alive and unchanged while the call is used.
    c.args = r.rest();
    d.call = c;
    return d;
}

Bytes AcceptedReply(std::uint32_t xid, AcceptStat stat, std::span<const std::uint8_t> results)
{
    Bytes out;
    xdr::Writer w(out);
    header(w, xid);
    w.u32(kReplyAccepted);
    w.u32(std::uint32_t(AuthFlavor::None));   // verifier: AUTH_NONE, empty
    w.u32(0);
    w.u32(std::uint32_t(stat));
    // Results passed with another status are left out.
    if (stat == AcceptStat::Success)
        out.insert(out.end(), results.begin(), results.end());
    return out;
}

Bytes ProgMismatchReply(std::uint32_t xid, std::uint32_t low, std::uint32_t high)
{
    // The accepted reply ends at its status word for this status, so the two versions can be
    // appended straight behind it.
    Bytes out = AcceptedReply(xid, AcceptStat::ProgMismatch);
    xdr::Writer w(out);
    w.u32(low);
    w.u32(high);
    return out;
}

Bytes RpcMismatchReply(std::uint32_t xid)
{
    Bytes out;
    xdr::Writer w(out);
    header(w, xid);
    w.u32(kReplyDenied);
    w.u32(kRejectRpcMismatch);
    // Lowest and highest version supported, which are the same here.
    w.u32(kRpcVersion);
    w.u32(kRpcVersion);
    return out;
}

Bytes AuthErrorReply(std::uint32_t xid, AuthStat why)
{
    Bytes out;
    xdr::Writer w(out);
    header(w, xid);
    w.u32(kReplyDenied);
    w.u32(kRejectAuthError);
    w.u32(std::uint32_t(why));
    return out;
}

Bytes EncodeCall(std::uint32_t xid, std::uint32_t prog, std::uint32_t vers, std::uint32_t proc,
                 std::span<const std::uint8_t> args)
{
    Bytes out;
    xdr::Writer w(out);
    w.u32(xid);
    w.u32(std::uint32_t(MsgType::Call));
    w.u32(kRpcVersion);
    w.u32(prog);
    w.u32(vers);
    w.u32(proc);
    // With these two empty pairs the header is ten words, so args start at byte 40.
    for (int k = 0; k < 2; ++k) {   // credential and verifier: AUTH_NONE
        w.u32(std::uint32_t(AuthFlavor::None));
        w.u32(0);
    }
    out.insert(out.end(), args.begin(), args.end());
    return out;
}

std::optional<Reply> DecodeReply(std::span<const std::uint8_t> record)
{
    xdr::Reader r(record);
    Reply out;
    out.xid = r.u32();
    if (r.u32() != std::uint32_t(MsgType::Reply) || !r.ok())
        return std::nullopt;
    const std::uint32_t replyStat = r.u32();
    if (!r.ok())
        return std::nullopt;
    // Only the xid is filled in; stat keeps its default and says nothing about the denial.
    if (replyStat != kReplyAccepted)
        return out;   // denied
    r.u32();
    r.skipOpaque(kMaxAuthBytes);
    const std::uint32_t stat = r.u32();
    // The range check comes before the cast, so stat holds one of the named values.
    if (!r.ok() || stat > std::uint32_t(AcceptStat::SystemErr))
        return std::nullopt;
    out.accepted = true;
    out.stat = AcceptStat(stat);
    // Set for failures too: after ProgMismatch these are the bytes with the two versions.
    out.results = r.rest();
    return out;
}

}   // namespace lan::rpc
