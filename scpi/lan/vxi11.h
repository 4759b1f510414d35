// SPDX-License-Identifier: GPL-3.0-or-later
// The VXI-11 messages of the core (0x0607AF) and abort (0x0607B0) programs:
// the parameters a client sends, decoded with limits, and the responses,
// encoded; and the one call of the interrupt program (0x0607B1) that the
// instrument makes to a client. Field order as the VXI-11 RPCL gives it.
// No I/O, no Qt.
#pragma once

#include "scpi/lan/xdr.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace lan::vxi11 {

using xdr::Bytes;

constexpr std::uint32_t kCoreProgram = 0x0607AF;
constexpr std::uint32_t kAbortProgram = 0x0607B0;
constexpr std::uint32_t kInterruptProgram = 0x0607B1;
constexpr std::uint32_t kVersion = 1;

enum CoreProc : std::uint32_t {
    kCreateLink = 10,
    kDeviceWrite = 11,
    kDeviceRead = 12,
    kDeviceReadStb = 13,
    kDeviceTrigger = 14,
    kDeviceClear = 15,
    kDeviceRemote = 16,
    kDeviceLocal = 17,
    kDeviceLock = 18,
    kDeviceUnlock = 19,
    kDeviceEnableSrq = 20,
    kDeviceDocmd = 22,
    kDestroyLink = 23,
    kCreateIntrChan = 25,
    kDestroyIntrChan = 26,
};
constexpr std::uint32_t kDeviceAbort = 1;      // the abort program's one procedure
constexpr std::uint32_t kDeviceIntrSrq = 30;   // the interrupt program's one procedure

// Device_AddrFamily: how create_intr_chan's client wants its calls.
constexpr std::uint32_t kFamilyTcp = 0;
constexpr std::uint32_t kFamilyUdp = 1;

// The status byte's summary bit (MSS): a service request rises with it.
constexpr std::uint8_t kRequestService = 0x40;

// Device_ErrorCode.
enum Error : std::int32_t {
    kNoError = 0,
    kSyntaxError = 1,
    kDeviceNotAccessible = 3,
    kInvalidLinkId = 4,
    kParameterError = 5,
    kChannelNotEstablished = 6,
    kOperationNotSupported = 8,
    kOutOfResources = 9,
    kDeviceLocked = 11,
    kNoLockHeld = 12,
    kIoTimeout = 15,
    kIoError = 17,
    kInvalidAddress = 21,
    kAbort = 23,
    kChannelAlreadyEstablished = 29,
};

// Device_Flags.
constexpr std::int32_t kFlagWaitLock = 0x01;
constexpr std::int32_t kFlagEnd = 0x08;
constexpr std::int32_t kFlagTermCharSet = 0x80;

// device_read's reasons (bits).
constexpr std::int32_t kReasonRequestCount = 0x01;
constexpr std::int32_t kReasonTermChar = 0x02;
constexpr std::int32_t kReasonEnd = 0x04;

constexpr std::size_t kMaxDeviceName = 64;      // "inst0"; longer is garbage
constexpr std::size_t kMaxWriteBytes = 65536;   // what one record may carry anyway
constexpr std::size_t kMaxSrqHandle = 40;

struct CreateLinkParms {
    std::int32_t clientId = 0;
    bool lockDevice = false;
    std::uint32_t lockTimeout = 0;
    std::string device;
};
struct WriteParms {
    std::int32_t lid = 0;
    std::uint32_t ioTimeout = 0;
    std::uint32_t lockTimeout = 0;
    std::int32_t flags = 0;
    Bytes data;
};
struct ReadParms {
    std::int32_t lid = 0;
    std::uint32_t requestSize = 0;
    std::uint32_t ioTimeout = 0;
    std::uint32_t lockTimeout = 0;
    std::int32_t flags = 0;
    std::uint8_t termChar = 0;
};
// readstb, trigger, clear, remote, local.
struct GenericParms {
    std::int32_t lid = 0;
    std::int32_t flags = 0;
    std::uint32_t lockTimeout = 0;
    std::uint32_t ioTimeout = 0;
};
struct LockParms {
    std::int32_t lid = 0;
    std::int32_t flags = 0;
    std::uint32_t lockTimeout = 0;
};
struct EnableSrqParms {
    std::int32_t lid = 0;
    bool enable = false;
    Bytes handle;
};
// Device_RemoteFunc: where and how the client takes device_intr_srq calls.
struct RemoteFunc {
    std::uint32_t hostAddr = 0;   // IPv4, host order
    std::uint32_t hostPort = 0;   // a u_short as a whole word; larger is no port
    std::uint32_t progNum = 0;
    std::uint32_t progVers = 0;
    std::uint32_t progFamily = 0;
};

// Each: nothing when the arguments are garbage (short, a bad bool, a string past its limit).
std::optional<CreateLinkParms> DecodeCreateLink(std::span<const std::uint8_t> args);
std::optional<WriteParms> DecodeWrite(std::span<const std::uint8_t> args);
std::optional<ReadParms> DecodeRead(std::span<const std::uint8_t> args);
std::optional<GenericParms> DecodeGeneric(std::span<const std::uint8_t> args);
std::optional<LockParms> DecodeLock(std::span<const std::uint8_t> args);
std::optional<EnableSrqParms> DecodeEnableSrq(std::span<const std::uint8_t> args);
std::optional<RemoteFunc> DecodeRemoteFunc(std::span<const std::uint8_t> args);
// unlock, destroy_link, device_abort: a Device_Link alone.
std::optional<std::int32_t> DecodeLink(std::span<const std::uint8_t> args);

Bytes EncodeCreateLinkResp(std::int32_t error, std::int32_t lid, std::uint16_t abortPort, std::uint32_t maxRecvSize);
Bytes EncodeWriteResp(std::int32_t error, std::uint32_t size);
Bytes EncodeReadResp(std::int32_t error, std::int32_t reason, std::span<const std::uint8_t> data);
Bytes EncodeReadStbResp(std::int32_t error, std::uint8_t stb);
Bytes EncodeError(std::int32_t error);
Bytes EncodeDocmdResp(std::int32_t error);
// device_intr_srq's arguments (Device_SrqParms): the link's handle.
Bytes EncodeSrqParms(std::span<const std::uint8_t> handle);

// The client's side, for tests and the benchmark.
Bytes EncodeCreateLink(const CreateLinkParms& p);
Bytes EncodeWrite(const WriteParms& p);
Bytes EncodeRead(const ReadParms& p);
Bytes EncodeGeneric(const GenericParms& p);
Bytes EncodeLock(const LockParms& p);
Bytes EncodeLink(std::int32_t lid);
Bytes EncodeEnableSrq(const EnableSrqParms& p);
Bytes EncodeRemoteFunc(const RemoteFunc& p);

}   // namespace lan::vxi11
