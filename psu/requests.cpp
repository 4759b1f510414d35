// SPDX-License-Identifier: GPL-3.0-or-later
#include "psu/requests.h"

#include "psu/module.h"

#include <cmath>

namespace psu {

namespace {

// Builds the request frames for the module and reads the meaning back out of such frames. The
// Build functions lay out a body with the high byte of each register first and pass it through
// withCrc. KindOf classifies a request by its function code and address, and SetpointsOf and
// OutputOf rely on it before they take values from fixed positions. Those positions must therefore
// follow any change to the layouts built here.
std::uint8_t hi(std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); }
std::uint8_t lo(std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

constexpr std::uint16_t kSetpointRegisters = 2;
constexpr std::uint8_t kSetpointByteCount = 2 * kSetpointRegisters;
// A setpoint write: address, 10, start (2), quantity (2), byte count, CC (2), CV (2).
constexpr std::size_t kCurrentAt = 7;
constexpr std::size_t kVoltageAt = 9;
// A single-register write: address, 06, register (2), value (2).
constexpr std::size_t kValueLowAt = 5;

// N is deduced from the array, so the body's length cannot drift from its contents. What is passed
// on is the index of the last body byte, 5 for a six-byte body, not the count.
template <std::size_t N>
Bytes withCrc(const std::uint8_t (&body)[N])
{
    return protocol::AppendCrc16(body, static_cast<std::uint8_t>(N - 1));
}

}   // namespace

std::optional<std::uint16_t> EncodeSetpoint(double value)
{
    const double scaled = value * kScale;
    // Rejects NaN and infinity, including a finite value that overflows when multiplied.
    if (!std::isfinite(scaled))
        return std::nullopt;
    // nearbyint in the default rounding mode: halfway goes to the even neighbour.
    const double r = std::nearbyint(scaled);
    // Tested after rounding, so -0.004 becomes zero and is accepted. Converting a value outside
    // this range to 16 bits would be undefined. The module's own limits are narrower and are not
    // applied here.
    if (r < 0.0 || r > 65535.0)
        return std::nullopt;
    return static_cast<std::uint16_t>(r);
}

Bytes BuildReadFrame(std::uint8_t address)
{
    const std::uint8_t body[] = {
        address, protocol::kFuncReadHolding, hi(kReadStart), lo(kReadStart), hi(kReadCount), lo(kReadCount)};
    return withCrc(body);
}

// One write carries both setpoints in consecutive registers, current first: 250 and 1200 go out as
// 00 FA 04 B0. Both are in hundredths.
Bytes BuildSetpointFrame(std::uint8_t address, std::uint16_t current, std::uint16_t voltage)
{
    const std::uint8_t body[] = {address,
                                 protocol::kFuncWriteMultiple,
                                 hi(writereg::kCurrentSetpoint),
                                 lo(writereg::kCurrentSetpoint),
                                 hi(kSetpointRegisters),
                                 lo(kSetpointRegisters),
                                 kSetpointByteCount,
                                 hi(current),
                                 lo(current),
                                 hi(voltage),
                                 lo(voltage)};
    return withCrc(body);
}

Bytes BuildOutputFrame(std::uint8_t address, bool on)
{
    const std::uint16_t value = on ? kOutputOn : 0;
    const std::uint8_t body[] = {
        address, protocol::kFuncWriteSingle, hi(writereg::kOutput), lo(writereg::kOutput), hi(value), lo(value)};
    return withCrc(body);
}

// Sent to the broadcast address, so the frame does not name the module's present address. The new
// one travels in the low byte of the value.
Bytes BuildAddressFrame(std::uint8_t newAddress)
{
    const std::uint8_t body[] = {protocol::kBroadcastAddress,
                                 protocol::kFuncWriteSingle,
                                 hi(writereg::kAddress),
                                 lo(writereg::kAddress),
                                 0x00,
                                 newAddress};
    return withCrc(body);
}

RequestKind KindOf(std::span<const std::uint8_t> request)
{
    if (request.size() < 2)
        return RequestKind::Unknown;
    switch (request[1]) {
    case protocol::kFuncReadHolding: return RequestKind::Read;
    case protocol::kFuncWriteMultiple: return RequestKind::Setpoints;
    case protocol::kFuncWriteSingle:
        // Both are single-register writes; the broadcast address alone tells them apart, and the
        // register number is not consulted.
        return request[0] == protocol::kBroadcastAddress ? RequestKind::Address : RequestKind::Output;
    default: return RequestKind::Unknown;
    }
}

const char* KindName(RequestKind kind)
{
    switch (kind) {
    case RequestKind::Read: return "read";
    case RequestKind::Setpoints: return "set";
    case RequestKind::Output: return "output";
    case RequestKind::Address: return "address";
    case RequestKind::Unknown: break;
    }
    return "unknown";
}

std::optional<SetpointRegisters> SetpointsOf(std::span<const std::uint8_t> request)
{
    // The voltage occupies bytes 9 and 10, so at least 11 bytes are needed. The CRC is neither
    // required nor checked.
    if (KindOf(request) != RequestKind::Setpoints || request.size() < kVoltageAt + 2)
        return std::nullopt;
    return SetpointRegisters{protocol::WordAt(request, kCurrentAt), protocol::WordAt(request, kVoltageAt)};
}

std::optional<bool> OutputOf(std::span<const std::uint8_t> request)
{
    if (KindOf(request) != RequestKind::Output || request.size() <= kValueLowAt)
        return std::nullopt;
    // Only the low byte is read, as BuildOutputFrame leaves the high byte 0 for both states.
    return request[kValueLowAt] != 0;
}

}   // namespace psu
