// SPDX-License-Identifier: GPL-3.0-or-later
// Checks of operator text that need no widget.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace comlink {

// A slave address box: a whole number 0..255 in plain decimal digits, nothing
// else (no sign, blank, point or exponent). Empty otherwise.
std::optional<std::uint8_t> ParseAddressText(const QString& text);

// A setpoint box: a plain decimal number with "." as the point ("2", "2.5",
// ".5", "2."); no sign, blank, exponent, second point or other character.
// Empty otherwise (a lone ".", "1.2.3", "abc", "1e3").
std::optional<double> ParseSetpointText(const QString& text);

// The pattern "0.00" with "." whatever the locale: 2.5 -> "2.50", halves
// rounded away from zero on the shortest decimal text (0.125 -> "0.13"), as a
// person rounds what is written. Not the encoder's rule: EncodeSetpoint rounds
// half to even on the double product (0.125 V is sent as 12), so a setpoint
// box shows protocol::FormatHundredths of the encoded register after a send,
// never this.
QString FormatFixed2HalfAway(double value);

} // namespace comlink
