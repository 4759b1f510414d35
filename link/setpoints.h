// SPDX-License-Identifier: GPL-3.0-or-later
// The set command's rules for the two setpoint texts, without a widget:
// the window's set button and psuctl's set command apply the same ones.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace comlink {

struct SetpointLimits {
    double defaultValue;   // taken for an empty text
    double upper;          // a value above it becomes it
    double lower;          // a value not above it becomes it
};

constexpr SetpointLimits kCurrentLimits{2.5, 5, 0.03};   // A
constexpr SetpointLimits kVoltageLimits{5, 32, 0.1};     // V

struct Setpoints {
    double current;                // A, after default and limits
    double voltage;                // V
    std::uint16_t currentRegister; // hundredths, rounded half to even
    std::uint16_t voltageRegister;

    // The hundredths that go to the module, "0.00": what the boxes show.
    QString currentText() const;
    QString voltageText() const;
};

// True for an empty text (the default applies) and for a plain decimal
// number (see ParseSetpointText); false for anything else.
bool SetpointTextAccepted(const QString& text);

// Defaults for empty texts, then the limits, then the register values.
// Empty when either text is neither empty nor a plain decimal number:
// nothing may be sent then.
std::optional<Setpoints> ApplySetpointRules(const QString& currentText, const QString& voltageText);

} // namespace comlink
