// SPDX-License-Identifier: GPL-3.0-or-later
// The six display texts of a read reply worked out the plain way, from the
// reply's registers, to compare with DecodeReadReply.
#pragma once

#include "fuzz/fuzzcheck.h"
#include "protocol/reply.h"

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

// registers: the register values the reply carries (1, 5, 6 or 8 of them).
inline protocol::ReadingTexts readingFromRegisters(const std::vector<unsigned>& registers)
{
    protocol::ReadingTexts t;
    const char* units[3] = {"V", "V", "A"};
    for (std::size_t i = 0; i < registers.size() && i < 3; ++i)
        t.measured[i] = hundredths(registers[i]) + units[i];
    if (registers.size() > 3)
        t.currentSetpoint = hundredths(registers[3]);
    if (registers.size() > 4)
        t.voltageSetpoint = hundredths(registers[4]);
    if (registers.size() > 5)
        t.outputCaption = registers[5] == 1 ? "ON" : "OFF";
    return t;
}

inline std::string describe(const std::optional<std::string>& s)
{
    return s ? printable(*s) : std::string("(none)");
}

inline std::string describe(const std::optional<protocol::ReadingTexts>& r)
{
    if (!r)
        return "(not a read reply)";
    std::string out;
    for (const auto& m : r->measured)
        out += describe(m) + " ";
    return out + describe(r->currentSetpoint) + " " + describe(r->voltageSetpoint) + " "
        + describe(r->outputCaption);
}

inline bool sameReading(const std::optional<protocol::ReadingTexts>& a,
                        const std::optional<protocol::ReadingTexts>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    return a->measured == b->measured && a->currentSetpoint == b->currentSetpoint
        && a->voltageSetpoint == b->voltageSetpoint && a->outputCaption == b->outputCaption;
}

} // namespace fuzzcheck
