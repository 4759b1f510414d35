// SPDX-License-Identifier: GPL-3.0-or-later
// The instrument's trigger system, as SCPI power supplies have it: each
// channel's triggered levels (VOLTage:TRIGgered, CURRent:TRIGgered) wait
// until a trigger takes them to the module. INITiate arms it; with
// TRIGger:SOURce IMMediate the trigger comes at once, with BUS it waits for
// *TRG (or TRIGger[:IMMediate]); either way the system is idle again after
// one trigger. One for the instrument, shared by every connection, as
// IEEE 488.2's *TRG is the device's. Pure: what a trigger writes is the
// caller's to send.
#pragma once

#include "scpi/errors.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace scpi {

// A channel's triggered levels in hundredths; none: the present setpoint stays.
struct TriggeredLevels {
    std::optional<std::uint16_t> voltage;
    std::optional<std::uint16_t> current;
    bool pending() const { return voltage || current; }
};

class Trigger {
public:
    enum class Source { Immediate, Bus };

    // *RST: idle, source IMMediate, no levels waiting.
    void reset(std::size_t channelCount);
    Source source() const { return source_; }
    void setSource(Source s) { source_ = s; }
    bool initiated() const { return initiated_; }
    TriggeredLevels& levels(std::size_t ch) { return levels_[ch]; }
    std::size_t channelCount() const { return levels_.size(); }

    // INITiate: kInitIgnored while already initiated. With source
    // IMMediate the trigger comes at once: fires is set, and the caller
    // takes() the levels.
    int initiate(bool& fires);
    // *TRG (bus true: only with source BUS) or TRIGger[:IMMediate] (any
    // source): kTriggerIgnored unless initiated; else the caller takes().
    int trigger(bool bus);
    // The levels to write, one per channel; the system idle again.
    std::vector<TriggeredLevels> take();

private:
    Source source_ = Source::Immediate;
    bool initiated_ = false;
    std::vector<TriggeredLevels> levels_;
};

}   // namespace scpi
