// SPDX-License-Identifier: GPL-3.0-or-later
// Frame-level helpers of the simulator: its own CRC-16/MODBUS (kept apart
// from the panel's code on purpose), hex rendering for the logs, and the
// cutting of received bytes into request frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sim {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kMaxFrame = 256;   // Modbus RTU ADU limit
constexpr std::size_t kMinFrame = 4;     // address, function, two CRC bytes

constexpr std::uint8_t kBroadcastAddress = 0;
constexpr std::uint8_t kFuncRead = 0x03;
constexpr std::uint8_t kFuncWriteSingle = 0x06;
constexpr std::uint8_t kFuncWriteMultiple = 0x10;

// The 16-bit field at offset at, high byte first.
inline std::uint16_t word(std::span<const std::uint8_t> frame, std::size_t at)
{
    return static_cast<std::uint16_t>(frame[at] << 8 | frame[at + 1]);
}

std::uint16_t crc16(std::span<const std::uint8_t> data);
// Appends the CRC of frame to it, low byte first (as it goes on the wire).
void appendCrc(Bytes& frame);
// True when the last two bytes are the CRC of the ones before.
bool crcOk(std::span<const std::uint8_t> frame);

// "01 03 00 00": uppercase pairs, one space between, none at the end.
std::string toHex(std::span<const std::uint8_t> bytes);

// The length a request with this function code must have, from the bytes
// seen so far (0x10 needs its byte count). 0 when the function has no fixed
// layout here or the byte count is not there yet.
std::size_t requestLength(std::span<const std::uint8_t> frame);

// Cuts one burst of bytes (ended by line silence) into frames. Normally the
// burst is one frame. Two requests written back to back without a gap arrive
// as one burst: when the whole burst fails its CRC but splits cleanly into
// requests of their proper lengths, each with a good CRC, those are returned.
// Anything else comes back as the one burst, to be logged and dropped.
std::vector<Bytes> splitBurst(const Bytes& burst);

}   // namespace sim
