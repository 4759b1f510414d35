// SPDX-License-Identifier: GPL-3.0-or-later
// Modbus RTU frames: the CRC-16 that ends every frame, the function codes the
// module is asked with, and the hex transcript in which every request and
// received byte is shown. Pure computation: no I/O, no state, standard
// library only. What the module's requests hold is psu/requests.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace protocol {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kBroadcastAddress = 0x00;
constexpr std::uint8_t kFuncReadHolding = 0x03;
constexpr std::uint8_t kFuncWriteSingle = 0x06;
constexpr std::uint8_t kFuncWriteMultiple = 0x10;

// Returns body[0..lastIndex] followed by the CRC-16/MODBUS of those bytes.
// body must hold at least lastIndex + 1 bytes; later bytes are ignored.
Bytes AppendCrc16(std::span<const std::uint8_t> body, std::uint8_t lastIndex);

// The CRC register after running over data (0xFFFF start, poly 0xA001, no
// final XOR). Over a whole frame, CRC bytes included, it is 0.
std::uint16_t Crc16(std::span<const std::uint8_t> data);

// The 16-bit register value at b[at], b[at + 1]: high byte first, as on the wire.
constexpr std::uint16_t WordAt(std::span<const std::uint8_t> b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

// Appends "HH " per byte (two uppercase hex digits and a space) to text.
std::string AppendHex(std::string text, std::span<const std::uint8_t> bytes);
// The same, in place, for the hot receive path.
void AppendHexTo(std::string& text, std::span<const std::uint8_t> bytes);

}   // namespace protocol
