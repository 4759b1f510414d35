// SPDX-License-Identifier: GPL-3.0-or-later
#include "psu/readfields.h"

namespace psu {

// Turns a register value into the text a given front end shows, taking a state's word from the
// field's spelling table and formatting any other value as a fixed-point number.
const Spelling& StateSpellings::of(Front f) const
{
    switch (f) {
    case Front::Window: return window;
    case Front::Record: return record;
    case Front::Text: return text;
    case Front::Json: return json;
    case Front::Scpi: return scpi;
    }
    return record;
}

const char* StateText(const ReadField& field, bool on, Front front)
{
    if (!field.state)
        return "";
    const Spelling& s = field.state->of(front);
    return on ? s.on : s.off;
}

std::string FieldText(const ReadField& field, std::uint16_t value, Front front)
{
    // Exactly kOutputOn counts as on; a register holding 2 is spelt as off.
    if (field.state)
        return StateText(field, value == kOutputOn, front);
    std::string text = FormatFixed(value, field.decimals);
    if (front == Front::Window && field.window == WindowPlace::Display)
        text += field.unit;
    return text;
}

}   // namespace psu
