// SPDX-License-Identifier: GPL-3.0-or-later
// The read-back fields as data: one row per register of the read map, saying
// what it holds and how each front end writes it. The window's texts, the
// record's columns, psuctl's text and JSON and the SCPI MEASure queries are
// all made from these rows; a register that every front end shows is its
// slot in psu::ReadSlot (module.h) and one row here.
#pragma once

#include "psu/module.h"
#include "psu/reading.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace psu {

// Who writes a field's value. Each has its own spelling of a state.
enum class Front : std::uint8_t {
    Window,   // the window's face: "24.00V", "1.00", "ON"
    Record,   // the record file's column: "24.00", "ON"
    Text,     // psuctl's key=value line: "24.00", "on"
    Json,     // psuctl's JSON: 24.00, true
    Scpi,     // the SCPI instrument's answer: "24.00", "1"
};

// Where the window shows a field. Its face is fixed, so a register added
// later has no place there (None) and is shown by the other front ends.
enum class WindowPlace : std::uint8_t {
    None,
    Display,        // AI_SHOW(displayIndex): the value with its unit
    CurrentBox,     // Text3: the value without unit
    VoltageBox,     // Text4
    OutputButton,   // Command5's caption
};

// One state's words in each front end, on and off.
struct Spelling {
    const char* on;
    const char* off;
};
struct StateSpellings {
    Spelling window;
    Spelling record;
    Spelling text;
    Spelling json;
    Spelling scpi;
    const Spelling& of(Front f) const;
};

// The output state: one value (on when the register is kOutputOn), spelt by
// each front end as it has always written it.
inline constexpr StateSpellings kOutputSpellings{
    .window = {"ON", "OFF"},
    .record = {"ON", "OFF"},
    .text = {"on", "off"},
    .json = {"true", "false"},
    .scpi = {"1", "0"},
};

struct ReadField {
    ReadSlot slot;      // its register: kReadStart + slot
    const char* name;   // what it is, for tooltips and documentation
    const char* unit;   // "V", "A"; "" for a state
    int decimals;       // the register holds value x 10^decimals, shown with this many digits
    WindowPlace window;
    int displayIndex;           // AI_SHOW index, for WindowPlace::Display
    const char* recordColumn;   // the record file's column name
    const char* key;            // psuctl's key, in the text line and in JSON
    const char* scpiQuery;      // the MEASure query answering it alone ('#': a channel's suffix); nullptr for none
    const StateSpellings* state = nullptr;   // a two-state field; nullptr for a number
};

// In read-map order. The record's columns and psuctl's keys follow this order.
inline constexpr ReadField kReadFields[] = {
    {ReadSlot::InputVoltage, "input voltage", "V", 2, WindowPlace::Display, 0, "vin_V", "vin",
     "MEASure#[:SCALar]:VOLTage:INPut?"},
    {ReadSlot::OutputVoltage, "output voltage", "V", 2, WindowPlace::Display, 1, "vout_V", "vout",
     "MEASure#[:SCALar]:VOLTage[:DC]?"},
    {ReadSlot::OutputCurrent, "output current", "A", 2, WindowPlace::Display, 2, "iout_A", "iout",
     "MEASure#[:SCALar]:CURRent[:DC]?"},
    {ReadSlot::CurrentSetpoint, "current setpoint", "A", 2, WindowPlace::CurrentBox, 0, "cc_A", "cc", nullptr},
    {ReadSlot::VoltageSetpoint, "voltage setpoint", "V", 2, WindowPlace::VoltageBox, 0, "cv_V", "cv", nullptr},
    {ReadSlot::OutputState, "output state", "", 0, WindowPlace::OutputButton, 0, "output", "output", nullptr,
     &kOutputSpellings},
};

namespace detail {
constexpr bool RowsInSlotOrder()
{
    for (std::size_t i = 0; i < std::size(kReadFields); ++i)
        if (static_cast<std::size_t>(kReadFields[i].slot) != i)
            return false;
    return true;
}
constexpr bool DisplaysExist()
{
    for (const ReadField& f : kReadFields)
        if (f.window == WindowPlace::Display && (f.displayIndex < 0 || std::size_t(f.displayIndex) >= kDisplayCount))
            return false;
    return true;
}
}   // namespace detail
static_assert(std::size(kReadFields) == kReadCount, "one row per register of the read map");
static_assert(detail::RowsInSlotOrder(), "row i describes slot i");
static_assert(detail::DisplaysExist(), "the window has AI_SHOW(0) to AI_SHOW(2) only");

inline constexpr const ReadField& FieldOf(ReadSlot slot) { return kReadFields[static_cast<std::size_t>(slot)]; }

// A state field's word for on or off in a front end.
const char* StateText(const ReadField& field, bool on, Front front);
// A register's value as a front end writes it: "24.00V" at the window's
// displays, "24.00" elsewhere; a state as the front end spells it.
std::string FieldText(const ReadField& field, std::uint16_t value, Front front);
inline std::string FieldText(const Reading& reading, const ReadField& field, Front front)
{
    return FieldText(field, reading[field.slot], front);
}

}   // namespace psu
