// SPDX-License-Identifier: GPL-3.0-or-later
// What the power-supply module is, as data in one place: its register map,
// the limits of its two setpoints, and the timings the window keeps with it.
// Everything that needs one of these facts reads it from here.
#pragma once

#include "protocol/reply.h"

#include <cstdint>

namespace psu {

// Write map: what the module takes.
namespace writereg {
constexpr std::uint16_t kCurrentSetpoint = 0x0000;   // the setpoint write starts here...
constexpr std::uint16_t kVoltageSetpoint = 0x0001;   // ...and carries the voltage next
constexpr std::uint16_t kOutput = 0x0002;            // 1 on, 0 off
constexpr std::uint16_t kAddress = 0x0000;           // broadcast only: the new slave address
}   // namespace writereg

// Read map: the block of registers one read returns, in this order from
// kReadStart. It differs from the write map: the setpoints come after the
// measurements. A register added here, with its row in kReadFields
// (readfields.h), is read, decoded (psu::Reading) and shown by every front
// end with nothing else changed. At most protocol::kMaxReadRegisters (8):
// the reply check takes no longer read reply (see the assertion below).
enum class ReadSlot : std::uint8_t {
    InputVoltage,
    OutputVoltage,
    OutputCurrent,
    CurrentSetpoint,
    VoltageSetpoint,
    OutputState,
    Count   // not a register: how many there are
};
constexpr std::uint16_t kReadStart = 0x0000;
constexpr std::uint16_t kReadCount = static_cast<std::uint16_t>(ReadSlot::Count);
static_assert(kReadCount <= protocol::kMaxReadRegisters,
              "the reply check accepts a read of at most protocol::kMaxReadRegisters registers");

constexpr std::uint16_t kOutputOn = 0x0001;   // the output switch's value; any other reads as off

// Registers hold hundredths of a volt or an ampere.
constexpr int kScale = 100;

// A register value in volts or amperes.
constexpr double InUnits(std::uint32_t hundredths) { return hundredths / double(kScale); }

enum class Quantity { Current, Voltage };

// One setpoint's limits, in hundredths of its unit.
struct Limits {
    std::uint16_t defaultValue;   // what the window takes for an empty box
    std::uint16_t lower;          // the smallest value the module is set to
    std::uint16_t upper;          // the largest
    std::uint16_t step;           // one register count
    const char* unit;             // "A", "V"
};

constexpr Limits kCurrentLimits{250, 3, 500, 1, "A"};     // 0.03 .. 5.00 A, default 2.50 A
constexpr Limits kVoltageLimits{500, 10, 3200, 1, "V"};   // 0.10 .. 32.00 V, default 5.00 V

constexpr const Limits& LimitsOf(Quantity q) { return q == Quantity::Current ? kCurrentLimits : kVoltageLimits; }

// The port numbers the programs offer: COM1 to COM9.
constexpr int kFirstPort = 1;
constexpr int kLastPort = 9;

// Timings of one exchange, as the window keeps them.
constexpr int kReplyWindowMs = 160;    // a reply is judged this long after the request is written
constexpr int kPollPeriodMs = 333;     // the acquisition period
constexpr int kCommandPauseMs = 100;   // the pause after an operator command's write

}   // namespace psu
