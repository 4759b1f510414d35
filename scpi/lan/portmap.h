// SPDX-License-Identifier: GPL-3.0-or-later
// The portmapper, version 2 (program 100000): where a client finds the
// VXI-11 core program's port. The server answers NULL, GETPORT and DUMP
// from its own table when no system portmapper runs; SET and UNSET from
// the network are refused (only the program itself fills its table), and
// CALLIT is answered only for the NULL procedure of a program in the table,
// without forwarding anything (the broadcast discovery of VXI-11 clients),
// so the portmapper amplifies nothing. The same codecs register the core
// program with a running rpcbind. No I/O, no Qt.
#pragma once

#include "scpi/lan/oncrpc.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lan::pmap {

using xdr::Bytes;

constexpr std::uint32_t kProgram = 100000;
constexpr std::uint32_t kVersion = 2;
constexpr std::uint16_t kPort = 111;
constexpr std::uint32_t kProtoTcp = 6;
constexpr std::uint32_t kProtoUdp = 17;

enum Proc : std::uint32_t {
    kNull = 0,
    kSet = 1,
    kUnset = 2,
    kGetPort = 3,
    kDump = 4,
    kCallIt = 5,
};

struct Mapping {
    std::uint32_t prog = 0;
    std::uint32_t vers = 0;
    std::uint32_t prot = 0;
    std::uint32_t port = 0;
    bool operator==(const Mapping&) const = default;
};

// The answer to one call to the portmapper program. Returns nothing when
// no reply is to be sent (a CALLIT for something not ours, which a
// portmapper answers with silence, broadcast or not).
std::optional<Bytes> Answer(const rpc::Call& call, std::span<const Mapping> table);

// For the registration with rpcbind and for tests.
Bytes EncodeMapping(const Mapping& m);
Bytes EncodeGetPort(std::uint32_t xid, std::uint32_t prog, std::uint32_t vers, std::uint32_t prot);
Bytes EncodeSet(std::uint32_t xid, const Mapping& m, bool set);
// GETPORT's port, SET's and UNSET's bool: one word of results.
std::optional<std::uint32_t> DecodeWord(std::span<const std::uint8_t> results);
std::optional<std::vector<Mapping>> DecodeDump(std::span<const std::uint8_t> results);

}   // namespace lan::pmap
