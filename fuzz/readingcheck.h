// SPDX-License-Identifier: GPL-3.0-or-later
// The reading of a read reply and its display texts worked out the plain way,
// from the reply's bytes, to compare with psu::DecodeReading and psu::TextsOf.
#pragma once

#include "fuzz/fuzzcheck.h"
#include "psu/reading.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace fuzzcheck {

inline std::string hundredths(unsigned value)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%02u", value / 100, value % 100);
    return buf;
}

// A whole reply to a read of six registers: 17 bytes, function 03, byte count
// 12; the registers high byte first after the three header bytes.
inline std::optional<psu::Reading> readingFromBytes(const std::vector<std::uint8_t>& b)
{
    if (b.size() != 17 || b[1] != 0x03 || b[2] != 12)
        return std::nullopt;
    psu::Reading r;
    for (std::size_t i = 0; i < 6; ++i)
        r.registers[i] = static_cast<std::uint16_t>(b[3 + 2 * i] << 8 | b[4 + 2 * i]);
    return r;
}

inline std::string describe(const std::optional<psu::Reading>& r)
{
    if (!r)
        return "(not a read reply)";
    const auto& v = r->registers;
    return hundredths(v[0]) + " " + hundredths(v[1]) + " " + hundredths(v[2]) + " " + hundredths(v[3]) + " "
        + hundredths(v[4]) + " " + std::to_string(v[5]);
}

// The six texts the window shows of a reading, each as written here: the
// output state ON for exactly 1.
inline bool textsHold(const psu::Reading& r)
{
    const psu::ReadingTexts t = psu::TextsOf(r);
    const auto& v = r.registers;
    return t.measured[0] == hundredths(v[0]) + "V" && t.measured[1] == hundredths(v[1]) + "V"
        && t.measured[2] == hundredths(v[2]) + "A" && t.currentSetpoint == hundredths(v[3])
        && t.voltageSetpoint == hundredths(v[4]) && t.outputCaption == (v[5] == 1 ? "ON" : "OFF");
}

}   // namespace fuzzcheck
