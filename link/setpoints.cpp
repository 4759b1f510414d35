// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/setpoints.h"

#include "link/textchecks.h"
#include "protocol/modbus.h"
#include "protocol/reply.h"

namespace comlink {

namespace {

// The default stands in for a missing value before the limits apply, so it is limited like a typed
// number. With the voltage limits, 40 becomes 32, 0.05 becomes 0.1 and no value becomes 5.
double limited(std::optional<double> typed, const SetpointLimits& l)
{
    double value = typed ? *typed : l.defaultValue;
    if (value > l.upper)
        value = l.upper;
    // Written as a negation so that a NaN, which fails both comparisons, also ends at the lower
    // limit.
    if (!(value > l.lower))
        value = l.lower;
    return value;
}

QString hundredths(std::uint16_t value)
{
    return QString::fromStdString(protocol::FormatHundredths(value));
}

} // namespace

QString Setpoints::currentText() const { return hundredths(currentRegister); }
QString Setpoints::voltageText() const { return hundredths(voltageRegister); }

bool SetpointTextAccepted(const QString& text)
{
    return text.isEmpty() || ParseSetpointText(text).has_value();
}

std::optional<Setpoints> ApplySetpointRules(const QString& currentText, const QString& voltageText)
{
    // Must come before limited(), which gets no value for an empty text and for a rejected one
    // alike and would turn both into the default.
    if (!SetpointTextAccepted(currentText) || !SetpointTextAccepted(voltageText))
        return std::nullopt;
    const double current = limited(ParseSetpointText(currentText), kCurrentLimits);
    const double voltage = limited(ParseSetpointText(voltageText), kVoltageLimits);
    // Within the limits both always encode.
    const auto currentRegister = protocol::EncodeSetpoint(current);
    const auto voltageRegister = protocol::EncodeSetpoint(voltage);
    if (!currentRegister || !voltageRegister)
        return std::nullopt;
    // The doubles stay unrounded; only the registers hold hundredths.
    return Setpoints{current, voltage, *currentRegister, *voltageRegister};
}

} // namespace comlink
