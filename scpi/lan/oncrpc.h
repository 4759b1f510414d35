// SPDX-License-Identifier: GPL-3.0-or-later
// ONC RPC version 2 as the VXI-11 instrument and its portmapper speak it:
// record marking on a TCP stream (each record one or more fragments behind
// a four-byte mark: the last-fragment bit and a 31-bit length), the call
// header (credentials AUTH_NONE and AUTH_SYS accepted) and the replies.
// Every record comes from the network: the reader refuses a fragment whose
// claimed length would take the record past its limit before it takes a
// byte of it, so a client claiming 2 GB costs nothing. No I/O, no Qt.
#pragma once

#include "scpi/lan/xdr.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace lan::rpc {

using xdr::Bytes;

constexpr std::uint32_t kRpcVersion = 2;
constexpr std::uint32_t kLastFragment = 0x8000'0000;
constexpr std::size_t kMaxAuthBytes = 400;   // an opaque_auth body, RFC 5531

enum class MsgType : std::uint32_t { Call = 0, Reply = 1 };
enum class AuthFlavor : std::uint32_t { None = 0, Sys = 1 };

enum class AcceptStat : std::uint32_t {
    Success = 0,
    ProgUnavail = 1,
    ProgMismatch = 2,
    ProcUnavail = 3,
    GarbageArgs = 4,
    SystemErr = 5,
};

enum class AuthStat : std::uint32_t {
    Ok = 0,
    BadCred = 1,
    RejectedCred = 2,
    BadVerf = 3,
};

// Reassembles records from a TCP stream.
class RecordReader {
public:
    enum class State {
        NeedMore,   // every byte given was taken; the record is not complete
        Complete,   // record() holds one record; bytes after it were not taken
        Refused,    // a fragment would pass the limit: the stream is to be closed
    };

    explicit RecordReader(std::size_t maxRecord) : max_(maxRecord) {}
    // Takes bytes up to the end of one record; used says how many it took.
    State feed(std::span<const std::uint8_t> in, std::size_t& used);
    // The complete record, taken out; the reader starts the next one.
    Bytes takeRecord();
    // How many bytes of the current record are held (for the memory bound).
    std::size_t held() const { return record_.size(); }

private:
    std::size_t max_;
    Bytes record_;
    std::uint8_t mark_[4] = {};
    std::size_t markHave_ = 0;
    std::uint32_t fragmentLeft_ = 0;
    bool inFragment_ = false;
    bool last_ = false;
    bool complete_ = false;
    bool refused_ = false;
};

// One record as one last fragment.
Bytes Frame(std::span<const std::uint8_t> record);

struct Call {
    std::uint32_t xid = 0;
    std::uint32_t prog = 0;
    std::uint32_t vers = 0;
    std::uint32_t proc = 0;
    AuthFlavor flavor = AuthFlavor::None;
    std::span<const std::uint8_t> args;   // into the record
};

// What a record holds when it is read as a call.
struct Decoded {
    std::optional<Call> call;   // a call to dispatch
    Bytes reply;                // else, when not empty: the refusal to send (RPC or auth mismatch)
    // Neither: not a call at all (a reply, or too short for an xid): dropped without answer.
};
Decoded DecodeCall(std::span<const std::uint8_t> record);

// An accepted reply: the header, then results (SUCCESS) or nothing.
Bytes AcceptedReply(std::uint32_t xid, AcceptStat stat, std::span<const std::uint8_t> results = {});
// PROG_MISMATCH with the versions this program has.
Bytes ProgMismatchReply(std::uint32_t xid, std::uint32_t low, std::uint32_t high);
Bytes RpcMismatchReply(std::uint32_t xid);
Bytes AuthErrorReply(std::uint32_t xid, AuthStat why);

// A call (for tests and the portmapper registration client).
Bytes EncodeCall(std::uint32_t xid, std::uint32_t prog, std::uint32_t vers, std::uint32_t proc,
                 std::span<const std::uint8_t> args);
// A reply as a client reads it: the accepted status and where its results start.
struct Reply {
    std::uint32_t xid = 0;
    bool accepted = false;
    AcceptStat stat = AcceptStat::SystemErr;
    std::span<const std::uint8_t> results;
};
std::optional<Reply> DecodeReply(std::span<const std::uint8_t> record);

}   // namespace lan::rpc
