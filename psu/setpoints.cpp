// SPDX-License-Identifier: GPL-3.0-or-later
#include "psu/setpoints.h"

#include "psu/reading.h"
#include "psu/textchecks.h"

namespace psu {

namespace {

// The window's rule for one box whose text is empty or a plain decimal.
std::uint16_t limited(const QString& text, const Limits& l)
{
    if (text.isEmpty())
        return l.defaultValue;
    const auto d = ParseSetpointDecimal(text);
    if (!d || d->above(l.upper))
        return l.upper;
    if (!d->above(l.lower))
        return l.lower;
    // Guard: rounded on the decimal text, never a double's product (32.005 * 100 is
    // 3200.5000000000005). Above lower and not above upper: it lies within them.
    return static_cast<std::uint16_t>(d->roundedHalfEven());
}

}   // namespace

QString Setpoints::currentText() const { return LimitText(currentRegister); }
QString Setpoints::voltageText() const { return LimitText(voltageRegister); }

QString LimitText(std::uint16_t hundredths) { return QString::fromStdString(FormatHundredths(hundredths)); }

bool SetpointTextAccepted(const QString& text) { return text.isEmpty() || ParseSetpointText(text).has_value(); }

std::optional<Setpoints> ApplySetpointRules(const QString& currentText, const QString& voltageText)
{
    if (!SetpointTextAccepted(currentText) || !SetpointTextAccepted(voltageText))
        return std::nullopt;
    return Setpoints{limited(currentText, kCurrentLimits), limited(voltageText, kVoltageLimits)};
}

CheckedSetpoint CheckSetpointText(const QString& text, const Limits& limits)
{
    if (text.isEmpty())
        return {SetpointRefusal::Empty};
    const auto d = ParseSetpointDecimal(text);
    if (!d)
        return {SetpointRefusal::NotANumber};
    const std::uint64_t h = d->roundedHalfEven();
    if (h < limits.lower || h > limits.upper)
        return {SetpointRefusal::OutOfRange};
    return {SetpointRefusal::None, static_cast<std::uint16_t>(h)};
}

}   // namespace psu
