// SPDX-License-Identifier: GPL-3.0-or-later
// One read of the module: its six registers as values, decoded from the reply
// bytes, and the texts the window and the programs around it show of them.
#pragma once

#include "psu/module.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace psu {

// The registers of one read, in read-map order: voltages and currents in
// hundredths of a volt or an ampere, the output state as the module gave it.
struct Reading {
    std::array<std::uint16_t, kReadCount> registers{};

    std::uint16_t operator[](ReadSlot slot) const { return registers[static_cast<std::size_t>(slot)]; }
    std::uint16_t inputVoltage() const { return (*this)[ReadSlot::InputVoltage]; }
    std::uint16_t outputVoltage() const { return (*this)[ReadSlot::OutputVoltage]; }
    std::uint16_t outputCurrent() const { return (*this)[ReadSlot::OutputCurrent]; }
    std::uint16_t currentSetpoint() const { return (*this)[ReadSlot::CurrentSetpoint]; }
    std::uint16_t voltageSetpoint() const { return (*this)[ReadSlot::VoltageSetpoint]; }
    // The output button shows ON for exactly 1, OFF for any other value.
    bool outputOn() const { return (*this)[ReadSlot::OutputState] == kOutputOn; }
    bool operator==(const Reading&) const = default;
};

// The reading a reply to a read request carries: every register of a whole
// reply of the right shape (function 03, byte count 2 * kReadCount, 17 bytes).
// The CRC and the address are the reply check's to judge; empty when the
// shape is wrong.
std::optional<Reading> DecodeReading(std::span<const std::uint8_t> reply);

// A register's value with `decimals` digits after the point ("0.00" for
// hundredths: value div 100, ".", value mod 100 as two digits). Always "."
// whatever the locale.
std::string FormatFixed(std::uint32_t value, int decimals);
inline std::string FormatHundredths(std::uint32_t value) { return FormatFixed(value, 2); }

// The output button's caption for the output's state: "ON" or "OFF".
const char* OutputCaption(bool on);

// What the window shows of a reading, made from the field table
// (readfields.h): the three measurements with their unit ("24.00V",
// "12.00V", "0.50A"), the stored setpoints ("1.00", "12.00"), and the output
// button's caption ("ON" / "OFF").
constexpr std::size_t kDisplayCount = 3;   // AI_SHOW(0) to AI_SHOW(2)
struct ReadingTexts {
    std::array<std::string, kDisplayCount> measured;
    std::string currentSetpoint;
    std::string voltageSetpoint;
    std::string outputCaption;
};
ReadingTexts TextsOf(const Reading& reading);

// "24.00", "1.00": a register value without its unit, "ON"/"OFF" for the
// output state (as the record writes them).
std::string ValueText(const Reading& reading, ReadSlot slot);

}   // namespace psu
