// SPDX-License-Identifier: GPL-3.0-or-later
// Request frames for the power-supply module, their CRC-16, and the hex
// transcript in which every request and received byte is shown.
// Pure computation: no I/O, no state, standard library only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace protocol {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kBroadcastAddress = 0x00;
constexpr std::uint8_t kFuncReadHolding = 0x03;
constexpr std::uint8_t kFuncWriteSingle = 0x06;
constexpr std::uint8_t kFuncWriteMultiple = 0x10;

// Write map: what the module takes. The setpoint write starts at the current
// register and carries the voltage setpoint in the register after it.
constexpr std::uint16_t kRegSetCurrent = 0x0000;
constexpr std::uint16_t kRegOutput = 0x0002;
constexpr std::uint16_t kRegAddress = 0x0000;   // broadcast only
// Read map: the block of six registers a read asks for.
constexpr std::uint16_t kReadStart = 0x0000;
constexpr std::uint16_t kReadCount = 6;

// Returns body[0..lastIndex] followed by the CRC-16/MODBUS of those bytes.
// body must hold at least lastIndex + 1 bytes; later bytes are ignored.
Bytes AppendCrc16(std::span<const std::uint8_t> body, std::uint8_t lastIndex);

// The CRC register after running over data (0xFFFF start, poly 0xA001, no
// final XOR). Over a whole frame, CRC bytes included, it is 0.
std::uint16_t Crc16(std::span<const std::uint8_t> data);

// Amperes or volts to a register value in hundredths, rounded half to even
// on the double product. Empty when the value is not finite or the scaled
// value lies outside 0..65535: such a value is never wrapped or truncated.
std::optional<std::uint16_t> EncodeSetpoint(double value);

Bytes BuildReadFrame(std::uint8_t address);
// Empty when either setpoint cannot be encoded.
std::optional<Bytes> BuildSetpointFrame(std::uint8_t address, double current, double voltage);
Bytes BuildOutputFrame(std::uint8_t address, bool outputOn);
Bytes BuildAddressFrame(std::uint8_t newAddress);

// Appends "HH " per byte (two uppercase hex digits and a space) to text.
std::string AppendHex(std::string text, std::span<const std::uint8_t> bytes);
// The same, in place, for the hot receive path.
void AppendHexTo(std::string& text, std::span<const std::uint8_t> bytes);

} // namespace protocol
