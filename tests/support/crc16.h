// SPDX-License-Identifier: GPL-3.0-or-later
// The tests' own CRC-16/MODBUS, written apart from protocol/ (table-driven,
// where protocol::Crc16 works bit by bit), so that an expected frame built
// with it does not come from the code under test. Checked at compile time
// against literal frames of the module's tables.
#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>
#include <initializer_list>

namespace testcrc {

constexpr std::array<std::uint16_t, 256> MakeTable()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned r = i;
        for (int bit = 0; bit < 8; ++bit)
            r = (r >> 1) ^ ((r & 1U) ? 0xA001U : 0U);
        table[i] = static_cast<std::uint16_t>(r);
    }
    return table;
}
inline constexpr std::array<std::uint16_t, 256> kTable = MakeTable();

template <class Range>
constexpr std::uint16_t Crc16(const Range& bytes)
{
    std::uint16_t crc = 0xFFFF;
    for (auto b : bytes)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kTable[(crc ^ static_cast<std::uint8_t>(b)) & 0xFF]);
    return crc;
}

// 01 03 00 00 00 06 C5 C8 and 01 06 00 02 00 01 E9 CA: low CRC byte first.
static_assert(Crc16(std::initializer_list<std::uint8_t>{0x01, 0x03, 0x00, 0x00, 0x00, 0x06}) == 0xC8C5);
static_assert(Crc16(std::initializer_list<std::uint8_t>{0x01, 0x06, 0x00, 0x02, 0x00, 0x01}) == 0xCAE9);

// body followed by its CRC, low byte first.
inline QByteArray WithCrc(QByteArray body)
{
    const std::uint16_t crc = Crc16(body);
    body.append(char(crc & 0xFF)).append(char(crc >> 8));
    return body;
}

// A whole frame, CRC included, runs the register down to 0.
inline bool CrcHolds(const QByteArray& frame) { return frame.size() >= 4 && Crc16(frame) == 0; }

}   // namespace testcrc
