// SPDX-License-Identifier: GPL-3.0-or-later
// The module's rules for operator text, without a widget: a slave address
// and a setpoint as typed into the window or given to psuctl.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace psu {

// The message for a text these checks refuse, in the window and psuctl alike.
inline const QString kMsgBadParameter = QStringLiteral("参数设置错误！");

// A slave address box: a whole number 0..255 in plain decimal digits, nothing
// else (no sign, blank, point or exponent). Empty otherwise.
std::optional<std::uint8_t> ParseAddressText(const QString& text);

// A setpoint box: a plain decimal number with "." as the point ("2", "2.5",
// ".5", "2."); no sign, blank, exponent, second point or other character.
// Empty otherwise (a lone ".", "1.2.3", "abc", "1e3").
std::optional<double> ParseSetpointText(const QString& text);

// A setpoint text as an exact decimal, counted in hundredths: the whole
// hundredths it holds and what its later digits amount to. Setpoint texts are
// rounded on this, never through a double's product (32.005 * 100 is
// 3200.5000000000005 as a double, 1.015 * 100 is 101.49999999999999).
struct SetpointDecimal {
    enum class Rest { None, BelowHalf, Half, AboveHalf };
    // Texts worth more than this many hundredths all count as this many.
    static constexpr std::uint64_t kSaturated = 100'000'000'000'000'000;

    std::uint64_t hundredths = 0;   // the text cut after its second decimal
    Rest rest = Rest::None;         // the digits after the second decimal

    // Half to even on the decimal: 0.125 -> 12, 0.135 -> 14, 32.005 -> 3200.
    std::uint64_t roundedHalfEven() const;
    // Whether the text's exact value lies above h hundredths: "0.031" and
    // "0.0300001" lie above 3, "0.03" and "0.030" do not.
    bool above(std::uint64_t h) const;
};

// The same texts as ParseSetpointText takes, read exactly; empty otherwise.
std::optional<SetpointDecimal> ParseSetpointDecimal(const QString& text);

// The pattern "0.00" with "." whatever the locale: 2.5 -> "2.50", halves
// rounded away from zero on the shortest decimal text (0.125 -> "0.13"), as a
// person rounds what is written. Not the set rule: a setpoint is sent as its
// hundredths rounded half to even (SetpointDecimal: 0.125 V is sent as 12),
// so a setpoint box shows FormatHundredths (psu/reading.h) of the register
// after a send, never this.
QString FormatFixed2HalfAway(double value);

}   // namespace psu
