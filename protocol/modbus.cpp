// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/modbus.h"

#include <cmath>

namespace protocol {

namespace {

constexpr std::uint16_t kCrcInit = 0xFFFF;
constexpr std::uint16_t kCrcPoly = 0xA001; // 0x8005 bit-reversed
constexpr char kHexDigits[] = "0123456789ABCDEF";

// The SCPI code's copies of the module's requests (see modbus.h).
constexpr double kScale = 100.0;
constexpr std::uint8_t kOutputOnValue = 0x01;
constexpr std::uint8_t kSetpointRegisters = 2;
constexpr std::uint8_t kSetpointByteCount = 4;
constexpr std::uint16_t kRegSetCurrent = 0x0000;
constexpr std::uint16_t kRegOutput = 0x0002;
constexpr std::uint16_t kReadStart = 0x0000;

std::uint8_t hi(std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); }
std::uint8_t lo(std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

} // namespace

std::uint16_t Crc16(std::span<const std::uint8_t> data)
{
    std::uint16_t crc = kCrcInit;
    for (std::uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ kCrcPoly)
                            : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

Bytes AppendCrc16(std::span<const std::uint8_t> body, std::uint8_t lastIndex)
{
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

std::optional<std::uint16_t> EncodeSetpoint(double value)
{
    const double scaled = value * kScale;
    if (!std::isfinite(scaled))
        return std::nullopt;
    // nearbyint in the default rounding mode: halfway goes to the even neighbour.
    const double r = std::nearbyint(scaled);
    if (r < 0.0 || r > 65535.0)
        return std::nullopt;
    return static_cast<std::uint16_t>(r);
}

Bytes BuildReadFrame(std::uint8_t address)
{
    const std::uint8_t body[] = {address, kFuncReadHolding, hi(kReadStart), lo(kReadStart),
                                 hi(kReadCount), lo(kReadCount)};
    return AppendCrc16(body, 5);
}

std::optional<Bytes> BuildSetpointFrame(std::uint8_t address, double current, double voltage)
{
    const auto i = EncodeSetpoint(current);
    const auto v = EncodeSetpoint(voltage);
    if (!i || !v)
        return std::nullopt;
    const std::uint8_t body[] = {address, kFuncWriteMultiple, hi(kRegSetCurrent), lo(kRegSetCurrent),
                                 0x00, kSetpointRegisters, kSetpointByteCount,
                                 hi(*i), lo(*i), hi(*v), lo(*v)};
    return AppendCrc16(body, 10);
}

Bytes BuildOutputFrame(std::uint8_t address, bool outputOn)
{
    const std::uint8_t body[] = {address, kFuncWriteSingle, hi(kRegOutput), lo(kRegOutput),
                                 0x00, outputOn ? kOutputOnValue : std::uint8_t{0x00}};
    return AppendCrc16(body, 5);
}

} // namespace protocol
