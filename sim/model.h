// SPDX-License-Identifier: GPL-3.0-or-later
// The power-supply module as the line sees it: setpoints, output switch,
// a resistive load, and the two register maps that differ.
//
// Write map: register 0 = CC setpoint, 1 = CV setpoint (function 0x10),
//            2 = output switch (function 0x06: 1 on, 0 off).
// Read map:  0 input voltage, 1 output voltage, 2 output current,
//            3 CC setpoint, 4 CV setpoint, 5 output state (1 on, 0 off);
//            6 and 7 read as 0. Volts and amperes travel in hundredths.
#pragma once

#include <array>
#include <cstdint>

namespace sim {

constexpr int kReadRegisters = 8;

constexpr std::uint16_t kRegWriteCurrent = 0;
constexpr std::uint16_t kRegWriteVoltage = 1;
constexpr std::uint16_t kRegWriteOutput = 2;

constexpr std::uint16_t kDefaultCurrent = 100;    // 1.00 A
constexpr std::uint16_t kDefaultVoltage = 1200;   // 12.00 V
constexpr std::uint16_t kInputVoltage = 2400;     // 24.00 V, constant
constexpr double kDefaultLoad = 24.0;             // ohms

struct ModuleModel {
    std::uint16_t current = kDefaultCurrent;   // CC setpoint, A x 100
    std::uint16_t voltage = kDefaultVoltage;   // CV setpoint, V x 100
    bool output = true;
    double load = kDefaultLoad;    // ohms, > 0
    std::uint16_t overshoot = 0;   // added to the output voltage, V x 100 (a module that regulates late)

    // min(CV, CC x R) + overshoot while the output is on, else 0; V x 100.
    std::uint16_t outputVoltage() const;
    // output voltage / R, rounded; A x 100.
    std::uint16_t outputCurrent() const;
    std::array<std::uint16_t, kReadRegisters> readMap() const;
    // A write through the write map; registers it does not know are ignored.
    void write(std::uint16_t reg, std::uint16_t value);
};

}   // namespace sim
