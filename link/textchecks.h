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

// The pattern "0.00" with "." whatever the locale: 2.5 -> "2.50".
QString FormatFixed2(double value);

} // namespace comlink
