// SPDX-License-Identifier: GPL-3.0-or-later
#include "psu/reading.h"

#include "protocol/modbus.h"
#include "psu/readfields.h"

namespace psu {

namespace {

// Decodes a read reply into register values and formats them for display. DecodeReading checks the
// shape alone, so the reply has to pass the reply check first. TextsOf walks the field table and
// places each text where its row says, with FormatFixed writing the numbers.
constexpr std::size_t kHeaderBytes = 3;   // address, function, byte count
constexpr std::size_t kCrcBytes = 2;
constexpr std::size_t kReplyBytes = kHeaderBytes + 2 * kReadCount + kCrcBytes;

}   // namespace

std::optional<Reading> DecodeReading(std::span<const std::uint8_t> reply)
{
    if (reply.size() != kReplyBytes || reply[1] != protocol::kFuncReadHolding || reply[2] != 2 * kReadCount)
        return std::nullopt;
    Reading r;
    for (std::size_t i = 0; i < r.registers.size(); ++i)
        r.registers[i] = protocol::WordAt(reply, kHeaderBytes + 2 * i);
    return r;
}

const char* OutputCaption(bool on) { return StateText(FieldOf(ReadSlot::OutputState), on, Front::Window); }

std::string FormatFixed(std::uint32_t value, int decimals)
{
    // decimals must not exceed 9, as the next power of ten no longer fits in 32 bits.
    std::uint32_t scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    std::string s = std::to_string(value / scale);
    if (decimals <= 0)
        return s;
    const std::string fraction = std::to_string(value % scale);
    // Guard: "." whatever the locale: the setpoint boxes are read back as numbers.
    s.push_back('.');
    // Restores the zeros lost by converting the remainder to a number: 2405 with two decimals
    // splits into 24 and 5, and one zero makes it "24.05".
    s.append(std::size_t(decimals) - fraction.size(), '0');
    s.append(fraction);
    return s;
}

ReadingTexts TextsOf(const Reading& r)
{
    ReadingTexts t;
    for (const ReadField& f : kReadFields) {
        std::string text = FieldText(r, f, Front::Window);
        switch (f.window) {
        // The static_assert on DisplaysExist keeps displayIndex within the array, so at() does not
        // throw for the rows of kReadFields.
        case WindowPlace::Display: t.measured.at(std::size_t(f.displayIndex)) = std::move(text); break;
        case WindowPlace::CurrentBox: t.currentSetpoint = std::move(text); break;
        case WindowPlace::VoltageBox: t.voltageSetpoint = std::move(text); break;
        case WindowPlace::OutputButton: t.outputCaption = std::move(text); break;
        case WindowPlace::None: break;
        }
    }
    return t;
}

std::string ValueText(const Reading& r, ReadSlot slot) { return FieldText(r, FieldOf(slot), Front::Record); }

}   // namespace psu
