// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/frames.h"

namespace sim {

std::uint16_t crc16(std::span<const std::uint8_t> data)
{
    // Starts with all bits set, so empty data gives 0xFFFF. Bits are taken lowest first, hence the
    // right shifts.
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

void appendCrc(Bytes& frame)
{
    const std::uint16_t crc = crc16(frame);
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
}

bool crcOk(std::span<const std::uint8_t> frame)
{
    // Must come first: for a shorter frame the subtractions below could wrap around.
    if (frame.size() < kMinFrame)
        return false;
    const std::uint16_t crc = crc16(frame.first(frame.size() - 2));
    return frame[frame.size() - 2] == (crc & 0xFF) && frame[frame.size() - 1] == (crc >> 8);
}

std::string toHex(std::span<const std::uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (std::uint8_t byte : bytes) {
        if (!text.empty())
            text += ' ';
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

std::size_t requestLength(std::span<const std::uint8_t> frame)
{
    if (frame.size() < 2)
        return 0;
    switch (frame[1]) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06: return 8;   // address, function, two 16-bit fields, CRC
    case 0x0F:
    // With a byte count of 4 the length is 13: seven bytes up to the count, four of data, two of
    // CRC.
    case 0x10: return frame.size() > 6 ? 9u + frame[6] : 0;   // plus the byte count
    default: return 0;
    }
}

std::vector<Bytes> splitBurst(const Bytes& burst)
{
    // A good CRC over the whole settles it, even for functions requestLength does not know.
    if (crcOk(burst))
        return {burst};
    std::vector<Bytes> frames;
    std::size_t pos = 0;
    while (pos < burst.size()) {
        const std::span<const std::uint8_t> rest(burst.data() + pos, burst.size() - pos);
        const std::size_t length = requestLength(rest);
        // The order matters: first needs a length within rest, and a length of 0 would never
        // advance pos. One bad piece gives up the frames already cut too.
        if (length == 0 || length > rest.size() || !crcOk(rest.first(length)))
            return {burst};
        frames.emplace_back(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(length));
        pos += length;
    }
    // An empty burst skips the loop and comes back as one empty frame.
    return frames.empty() ? std::vector<Bytes>{burst} : frames;
}

}   // namespace sim
