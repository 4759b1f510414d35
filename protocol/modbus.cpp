// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/modbus.h"

namespace protocol {

namespace {

// Computes the checksum that closes a frame and the hex text that shows its bytes. AppendCrc16
// runs Crc16 over its own copy of the body, then adds the result; AppendHex hands its string to
// AppendHexTo.
constexpr std::uint16_t kCrcInit = 0xFFFF;
constexpr std::uint16_t kCrcPoly = 0xA001;   // 0x8005 bit-reversed
constexpr char kHexDigits[] = "0123456789ABCDEF";

std::uint8_t hi(std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); }
std::uint8_t lo(std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

}   // namespace

std::uint16_t Crc16(std::span<const std::uint8_t> data)
{
    std::uint16_t crc = kCrcInit;
    for (std::uint8_t byte : data) {
        crc ^= byte;
        // Low bit first: a 1 shifted out folds in the polynomial, so 0x0003 becomes 0x0001 ^
        // 0xA001 = 0xA000.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ kCrcPoly) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

Bytes AppendCrc16(std::span<const std::uint8_t> body, std::uint8_t lastIndex)
{
    // An index, not a length: 5 copies six bytes and yields an eight-byte frame.
    const std::size_t n = std::size_t{lastIndex} + 1;
    Bytes frame(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(n));
    const std::uint16_t crc = Crc16(frame);
    // The low-order CRC byte goes first on the wire.
    frame.push_back(lo(crc));
    frame.push_back(hi(crc));
    return frame;
}

void AppendHexTo(std::string& text, std::span<const std::uint8_t> bytes)
{
    text.reserve(text.size() + 3 * bytes.size());
    for (std::uint8_t b : bytes) {
        // High nibble first: 0x3C adds "3C ", trailing space included.
        text.push_back(kHexDigits[b >> 4]);
        text.push_back(kHexDigits[b & 0x0F]);
        text.push_back(' ');
    }
}

std::string AppendHex(std::string text, std::span<const std::uint8_t> bytes)
{
    AppendHexTo(text, bytes);
    return text;
}

}   // namespace protocol
