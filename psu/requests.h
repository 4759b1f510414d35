// SPDX-License-Identifier: GPL-3.0-or-later
// The module's four requests, built from register values (hundredths), the
// encoding of a setpoint into one, and the kind of a request told from its
// bytes.
#pragma once

#include "protocol/modbus.h"

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>

namespace psu {

using protocol::Bytes;

// Amperes or volts to a register value in hundredths, rounded half to even
// on the double product. Empty when the value is not finite or the scaled
// value lies outside 0..65535: such a value is never wrapped or truncated.
std::optional<std::uint16_t> EncodeSetpoint(double value);

Bytes BuildReadFrame(std::uint8_t address);
// The setpoint write of two register values (EncodeSetpoint gives them).
Bytes BuildSetpointFrame(std::uint8_t address, std::uint16_t currentHundredths, std::uint16_t voltageHundredths);
// Guard: amperes and volts passed as hundredths would send a hundredth of the setpoint.
template <std::floating_point T>
Bytes BuildSetpointFrame(std::uint8_t address, T current, T voltage) = delete;
Bytes BuildOutputFrame(std::uint8_t address, bool outputOn);
// To the broadcast address: every module on the line takes the new address.
Bytes BuildAddressFrame(std::uint8_t newAddress);

enum class RequestKind { Read, Setpoints, Output, Address, Unknown };

// Read (function 03), Setpoints (10), Address (06 to the broadcast address),
// Output (06 to a slave); Unknown for anything else or a frame too short.
RequestKind KindOf(std::span<const std::uint8_t> request);

// "read", "set", "output", "address", "unknown".
const char* KindName(RequestKind kind);

// What a request asks of the module, read back from its bytes: the two
// register values of a setpoint write, the state an output switch asks for.
// Empty for another kind of request or a frame too short to carry them.
struct SetpointRegisters {
    std::uint16_t current;
    std::uint16_t voltage;
};
std::optional<SetpointRegisters> SetpointsOf(std::span<const std::uint8_t> request);
std::optional<bool> OutputOf(std::span<const std::uint8_t> request);

}   // namespace psu
