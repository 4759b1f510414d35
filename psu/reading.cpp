// SPDX-License-Identifier: GPL-3.0-or-later
#include "psu/reading.h"

#include "protocol/modbus.h"

namespace psu {

namespace {

constexpr std::size_t kHeaderBytes = 3;   // address, function, byte count
constexpr std::size_t kCrcBytes = 2;
constexpr std::size_t kReplyBytes = kHeaderBytes + 2 * kReadCount + kCrcBytes;

std::uint16_t registerAt(std::span<const std::uint8_t> reply, std::size_t index)
{
    // Registers are big-endian on the wire, high byte first.
    const std::size_t at = kHeaderBytes + 2 * index;
    return static_cast<std::uint16_t>((reply[at] << 8) | reply[at + 1]);
}

} // namespace

std::uint16_t Reading::operator[](ReadSlot slot) const
{
    switch (slot) {
    case ReadSlot::InputVoltage: return inputVoltage;
    case ReadSlot::OutputVoltage: return outputVoltage;
    case ReadSlot::OutputCurrent: return outputCurrent;
    case ReadSlot::CurrentSetpoint: return currentSetpoint;
    case ReadSlot::VoltageSetpoint: return voltageSetpoint;
    case ReadSlot::OutputState: return outputOn ? kOutputOn : 0;
    }
    return 0;
}

std::optional<Reading> DecodeReading(std::span<const std::uint8_t> reply)
{
    if (reply.size() != kReplyBytes || reply[1] != protocol::kFuncReadHolding || reply[2] != 2 * kReadCount)
        return std::nullopt;
    Reading r;
    r.inputVoltage = registerAt(reply, 0);
    r.outputVoltage = registerAt(reply, 1);
    r.outputCurrent = registerAt(reply, 2);
    r.currentSetpoint = registerAt(reply, 3);
    r.voltageSetpoint = registerAt(reply, 4);
    // The output button shows ON for exactly 1, OFF for any other value.
    r.outputOn = registerAt(reply, 5) == kOutputOn;
    return r;
}

std::string FormatHundredths(std::uint32_t value)
{
    std::string s = std::to_string(value / kScale);
    const std::uint32_t cents = value % kScale;
    // Guard: "." whatever the locale: the setpoint boxes are read back as numbers.
    s.push_back('.');
    s.push_back(static_cast<char>('0' + cents / 10));
    s.push_back(static_cast<char>('0' + cents % 10));
    return s;
}

ReadingTexts TextsOf(const Reading& r)
{
    ReadingTexts t;
    t.measured[0] = FormatHundredths(r.inputVoltage) + kVoltageLimits.unit;
    t.measured[1] = FormatHundredths(r.outputVoltage) + kVoltageLimits.unit;
    t.measured[2] = FormatHundredths(r.outputCurrent) + kCurrentLimits.unit;
    t.currentSetpoint = FormatHundredths(r.currentSetpoint);
    t.voltageSetpoint = FormatHundredths(r.voltageSetpoint);
    t.outputCaption = r.outputOn ? "ON" : "OFF";
    return t;
}

std::string ValueText(const Reading& r, ReadSlot slot)
{
    if (slot == ReadSlot::OutputState)
        return r.outputOn ? "ON" : "OFF";
    return FormatHundredths(r[slot]);
}

double OutputPowerWatts(const Reading& r)
{
    return double(r.outputVoltage) * double(r.outputCurrent) / double(kScale * kScale);
}

} // namespace psu
