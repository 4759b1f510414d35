// SPDX-License-Identifier: GPL-3.0-or-later
// The set command's rules for the two setpoint texts, without a widget:
// the window's set button and psuctl's `set --clamp` apply the window's
// rules (defaults and limits); psuctl's `set` applies the strict ones
// (nothing defaulted or clamped). Both send a text's hundredths rounded
// half to even on the decimal text (textchecks.h, SetpointDecimal).
#pragma once

#include "psu/module.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace psu {

struct Setpoints {
    std::uint16_t currentRegister;   // hundredths
    std::uint16_t voltageRegister;

    // The hundredths that go to the module, "0.00": what the boxes show.
    QString currentText() const;
    QString voltageText() const;
};

// "0.03", "32.00": a limit as the messages name it.
QString LimitText(std::uint16_t hundredths);

// True for an empty text (the default applies) and for a plain decimal
// number (see ParseSetpointText); false for anything else.
bool SetpointTextAccepted(const QString& text);

// The window's rules with the module's limits table (psu/module.h): the
// default for an empty text, a value above upper becomes upper and one not
// above lower becomes lower (compared with the exact decimal), then the
// register values. Empty when either text is neither empty nor a plain
// decimal number: nothing may be sent then.
std::optional<Setpoints> ApplySetpointRules(const QString& currentText, const QString& voltageText);

// The strict rule: a plain decimal number whose hundredths, rounded half to
// even, lie within lower..upper; an empty text is refused, nothing is
// defaulted or clamped. "32.005" gives 3200, "32.006" is outside.
enum class SetpointRefusal { None, Empty, NotANumber, OutOfRange };
struct CheckedSetpoint {
    SetpointRefusal refusal = SetpointRefusal::None;
    std::uint16_t hundredths = 0;   // when refusal is None
};
CheckedSetpoint CheckSetpointText(const QString& text, const Limits& limits);

}   // namespace psu
