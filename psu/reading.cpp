// SPDX-License-Identifier: GPL-3.0-or-later
#include "psu/reading.h"

#include "protocol/modbus.h"

namespace psu {

namespace {

// Checks that a raw reply has the shape of the six-register read, turns it into register values,
// and formats those values as text. DecodeReading yields a Reading; TextsOf and ValueText then
// format it through FormatHundredths and OutputCaption. No state is kept.
constexpr std::size_t kHeaderBytes = 3;   // address, function, byte count
constexpr std::size_t kCrcBytes = 2;
constexpr std::size_t kReplyBytes = kHeaderBytes + 2 * kReadCount + kCrcBytes;

} // namespace

std::optional<Reading> DecodeReading(std::span<const std::uint8_t> reply)
{
    // The size is tested first, so indexes 1 and 2 exist when they are read. For six registers it
    // is 3 + 12 + 2 = 17 bytes.
    if (reply.size() != kReplyBytes || reply[1] != protocol::kFuncReadHolding || reply[2] != 2 * kReadCount)
        return std::nullopt;
    Reading r;
    for (std::size_t i = 0; i < r.registers.size(); ++i)
        r.registers[i] = protocol::WordAt(reply, kHeaderBytes + 2 * i);
    return r;
}

const char* OutputCaption(bool on) { return on ? "ON" : "OFF"; }

std::string FormatHundredths(std::uint32_t value)
{
    std::string s = std::to_string(value / kScale);
    const std::uint32_t cents = value % kScale;
    // Guard: "." whatever the locale: the setpoint boxes are read back as numbers.
    s.push_back('.');
    // Two separate digits keep the leading zero: 1205 gives 12 and cents 5, hence "12.05".
    s.push_back(static_cast<char>('0' + cents / 10));
    s.push_back(static_cast<char>('0' + cents % 10));
    return s;
}

ReadingTexts TextsOf(const Reading& r)
{
    ReadingTexts t;
    t.measured[0] = FormatHundredths(r.inputVoltage()) + kVoltageLimits.unit;
    t.measured[1] = FormatHundredths(r.outputVoltage()) + kVoltageLimits.unit;
    t.measured[2] = FormatHundredths(r.outputCurrent()) + kCurrentLimits.unit;
    t.currentSetpoint = FormatHundredths(r.currentSetpoint());
    t.voltageSetpoint = FormatHundredths(r.voltageSetpoint());
    t.outputCaption = OutputCaption(r.outputOn());
    return t;
}

std::string ValueText(const Reading& r, ReadSlot slot)
{
    // The output state is not in hundredths: 1 would read "0.01".
    if (slot == ReadSlot::OutputState)
        return OutputCaption(r.outputOn());
    return FormatHundredths(r[slot]);
}

} // namespace psu
