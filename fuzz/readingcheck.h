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
    const auto reg = [&](std::size_t i) { return static_cast<std::uint16_t>(b[3 + 2 * i] << 8 | b[4 + 2 * i]); };
    psu::Reading r;
    r.inputVoltage = reg(0);
    r.outputVoltage = reg(1);
    r.outputCurrent = reg(2);
    r.currentSetpoint = reg(3);
    r.voltageSetpoint = reg(4);
    r.outputOn = reg(5) == 1;
    return r;
}

inline std::string describe(const std::optional<psu::Reading>& r)
{
    if (!r)
        return "(not a read reply)";
    return hundredths(r->inputVoltage) + " " + hundredths(r->outputVoltage) + " " + hundredths(r->outputCurrent)
        + " " + hundredths(r->currentSetpoint) + " " + hundredths(r->voltageSetpoint) + " "
        + (r->outputOn ? "ON" : "OFF");
}

// The six texts the window shows of a reading, each as written here.
inline bool textsHold(const psu::Reading& r)
{
    const psu::ReadingTexts t = psu::TextsOf(r);
    return t.measured[0] == hundredths(r.inputVoltage) + "V" && t.measured[1] == hundredths(r.outputVoltage) + "V"
        && t.measured[2] == hundredths(r.outputCurrent) + "A" && t.currentSetpoint == hundredths(r.currentSetpoint)
        && t.voltageSetpoint == hundredths(r.voltageSetpoint) && t.outputCaption == (r.outputOn ? "ON" : "OFF");
}

} // namespace fuzzcheck
