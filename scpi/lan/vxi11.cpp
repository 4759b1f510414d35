// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi/lan/vxi11.h"

namespace lan::vxi11 {

namespace {

// Turns XDR argument bytes into parameter structs and results into XDR bytes, keeping no state
// between calls. Each decoder reads its fields in wire order and lets done() judge the whole at
// the end; each encoder fills a fresh buffer through a writer. The order of the reads and writes
// is the wire format itself: many neighbouring fields share a type, so swapping two still compiles
// but changes the protocol.
constexpr std::uint32_t kMaxChar = 0xFF;

// Tests the reader once after all fields are read, so the decoders need no check per field. A
// value read after a failure never leaves this file, because the whole struct is dropped.
template <typename T>
std::optional<T> done(const xdr::Reader& r, T value)
{
    if (!r.ok())
        return std::nullopt;
    return value;
}

}   // namespace

std::optional<CreateLinkParms> DecodeCreateLink(std::span<const std::uint8_t> args)
{
    xdr::Reader r(args);
    CreateLinkParms p;
    p.clientId = r.i32();
    p.lockDevice = r.boolean();
    p.lockTimeout = r.u32();
    p.device = r.string(kMaxDeviceName);
    return done(r, std::move(p));
}

// Here the I/O timeout comes before the lock timeout; DecodeGeneric() has them the other way
// round.
std::optional<WriteParms> DecodeWrite(std::span<const std::uint8_t> args)
{
    xdr::Reader r(args);
    WriteParms p;
    p.lid = r.i32();
    p.ioTimeout = r.u32();
    p.lockTimeout = r.u32();
    p.flags = r.i32();
    p.data = r.opaque(kMaxWriteBytes);
    return done(r, std::move(p));
}

std::optional<ReadParms> DecodeRead(std::span<const std::uint8_t> args)
{
    xdr::Reader r(args);
    ReadParms p;
    p.lid = r.i32();
    p.requestSize = r.u32();
    p.ioTimeout = r.u32();
    p.lockTimeout = r.u32();
    p.flags = r.i32();
    // A char travels as a whole word; clients send it unsigned or sign-extended.
    const std::uint32_t term = r.u32();
    // Keeps the low byte only, so 0x00000080 and the sign-extended 0xFFFFFF80 both give 0x80.
    p.termChar = std::uint8_t(term & kMaxChar);
    return done(r, p);
}

// Flags and the lock timeout come before the I/O timeout, unlike in the read and write calls.
std::optional<GenericParms> DecodeGeneric(std::span<const std::uint8_t> args)
{
    xdr::Reader r(args);
    GenericParms p;
    p.lid = r.i32();
    p.flags = r.i32();
    p.lockTimeout = r.u32();
    p.ioTimeout = r.u32();
    return done(r, p);
}

std::optional<LockParms> DecodeLock(std::span<const std::uint8_t> args)
{
    xdr::Reader r(args);
    LockParms p;
    p.lid = r.i32();
    p.flags = r.i32();
    p.lockTimeout = r.u32();
    return done(r, p);
}

std::optional<EnableSrqParms> DecodeEnableSrq(std::span<const std::uint8_t> args)
{
    xdr::Reader r(args);
    EnableSrqParms p;
    p.lid = r.i32();
    p.enable = r.boolean();
    p.handle = r.opaque(kMaxSrqHandle);
    return done(r, std::move(p));
}

// Takes the port as a full word without a range check; createIntrChan() refuses 0 and anything
// above 0xFFFF before narrowing it.
std::optional<RemoteFunc> DecodeRemoteFunc(std::span<const std::uint8_t> args)
{
    xdr::Reader r(args);
    RemoteFunc p;
    p.hostAddr = r.u32();
    p.hostPort = r.u32();
    p.progNum = r.u32();
    p.progVers = r.u32();
    p.progFamily = r.u32();
    return done(r, p);
}

std::optional<std::int32_t> DecodeLink(std::span<const std::uint8_t> args)
{
    xdr::Reader r(args);
    const std::int32_t lid = r.i32();
    return done(r, lid);
}

Bytes EncodeCreateLinkResp(std::int32_t error, std::int32_t lid, std::uint16_t abortPort, std::uint32_t maxRecvSize)
{
    Bytes out;
    xdr::Writer w(out);
    w.i32(error);
    w.i32(lid);
    // The 16-bit port is widened, since XDR has no unit smaller than four bytes.
    w.u32(abortPort);
    w.u32(maxRecvSize);
    return out;
}

Bytes EncodeWriteResp(std::int32_t error, std::uint32_t size)
{
    Bytes out;
    xdr::Writer w(out);
    w.i32(error);
    w.u32(size);
    return out;
}

// The data goes out with its length and padding to a multiple of four, as XDR lays out opaque
// data: 5 bytes take 4 + 5 + 3 = 12.
Bytes EncodeReadResp(std::int32_t error, std::int32_t reason, std::span<const std::uint8_t> data)
{
    Bytes out;
    xdr::Writer w(out);
    w.i32(error);
    w.i32(reason);
    w.opaque(data);
    return out;
}

Bytes EncodeReadStbResp(std::int32_t error, std::uint8_t stb)
{
    Bytes out;
    xdr::Writer w(out);
    w.i32(error);
    w.u32(stb);
    return out;
}

// Serves the procedures whose result is an error code alone, such as lock, unlock, clear and
// destroy_link.
Bytes EncodeError(std::int32_t error)
{
    Bytes out;
    xdr::Writer(out).i32(error);
    return out;
}

Bytes EncodeDocmdResp(std::int32_t error)
{
    Bytes out;
    xdr::Writer w(out);
    w.i32(error);
    // The result has a data field even when there is nothing to return; without its zero length
    // the client would find the reply short.
    w.opaque({});
    return out;
}

Bytes EncodeSrqParms(std::span<const std::uint8_t> handle)
{
    Bytes out;
    xdr::Writer(out).opaque(handle);
    return out;
}

// Mirrors DecodeCreateLink() but applies no limit, so a device name over kMaxDeviceName can be
// encoded and is then refused by the decoder.
Bytes EncodeCreateLink(const CreateLinkParms& p)
{
    Bytes out;
    xdr::Writer w(out);
    w.i32(p.clientId);
    w.boolean(p.lockDevice);
    w.u32(p.lockTimeout);
    w.string(p.device);
    return out;
}

Bytes EncodeWrite(const WriteParms& p)
{
    Bytes out;
    xdr::Writer w(out);
    w.i32(p.lid);
    w.u32(p.ioTimeout);
    w.u32(p.lockTimeout);
    w.i32(p.flags);
    w.opaque(p.data);
    return out;
}

Bytes EncodeRead(const ReadParms& p)
{
    Bytes out;
    xdr::Writer w(out);
    w.i32(p.lid);
    w.u32(p.requestSize);
    w.u32(p.ioTimeout);
    w.u32(p.lockTimeout);
    w.i32(p.flags);
    // Sent as an unsigned word, one of the two forms DecodeRead() accepts.
    w.u32(p.termChar);
    return out;
}

// Must keep the field order of DecodeGeneric(), with the lock timeout ahead of the I/O timeout.
Bytes EncodeGeneric(const GenericParms& p)
{
    Bytes out;
    xdr::Writer w(out);
    w.i32(p.lid);
    w.i32(p.flags);
    w.u32(p.lockTimeout);
    w.u32(p.ioTimeout);
    return out;
}

Bytes EncodeLock(const LockParms& p)
{
    Bytes out;
    xdr::Writer w(out);
    w.i32(p.lid);
    w.i32(p.flags);
    w.u32(p.lockTimeout);
    return out;
}

Bytes EncodeLink(std::int32_t lid)
{
    Bytes out;
    xdr::Writer(out).i32(lid);
    return out;
}

Bytes EncodeEnableSrq(const EnableSrqParms& p)
{
    Bytes out;
    xdr::Writer w(out);
    w.i32(p.lid);
    w.boolean(p.enable);
    w.opaque(p.handle);
    return out;
}

// All five fields are full words, the port included, so out-of-range values can be sent as well.
Bytes EncodeRemoteFunc(const RemoteFunc& p)
{
    Bytes out;
    xdr::Writer w(out);
    w.u32(p.hostAddr);
    w.u32(p.hostPort);
    w.u32(p.progNum);
    w.u32(p.progVers);
    w.u32(p.progFamily);
    return out;
}

}   // namespace lan::vxi11
