// SPDX-License-Identifier: GPL-3.0-or-later
// One read of the module: its six registers as values, decoded from the reply
// bytes, and the texts the window and the programs around it show of them.
#pragma once

#include "psu/module.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace psu {

struct Reading {
    std::uint16_t inputVoltage = 0;     // hundredths of a volt
    std::uint16_t outputVoltage = 0;
    std::uint16_t outputCurrent = 0;    // hundredths of an ampere
    std::uint16_t currentSetpoint = 0;
    std::uint16_t voltageSetpoint = 0;
    bool outputOn = false;

    std::uint16_t operator[](ReadSlot slot) const;
    bool operator==(const Reading&) const = default;
};

// The reading a reply to a read request carries: the six registers of a whole
// reply of the right shape (function 03, byte count 12, 17 bytes). The CRC and
// the address are the reply check's to judge; empty when the shape is wrong.
std::optional<Reading> DecodeReading(std::span<const std::uint8_t> reply);

// Hundredths as "0.00": value div 100, ".", value mod 100 as two digits.
// Always "." whatever the locale.
std::string FormatHundredths(std::uint32_t value);

// What the window shows of a reading: the three measurements with their unit
// ("24.00V", "12.00V", "0.50A"), the stored setpoints ("1.00", "12.00"), and
// the output button's caption ("ON" / "OFF").
struct ReadingTexts {
    std::array<std::string, 3> measured;
    std::string currentSetpoint;
    std::string voltageSetpoint;
    std::string outputCaption;
};
ReadingTexts TextsOf(const Reading& reading);

// "24.00", "1.00": a register value without its unit.
std::string ValueText(const Reading& reading, ReadSlot slot);

// Output voltage times output current, in watts.
double OutputPowerWatts(const Reading& reading);

} // namespace psu
