// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi/channelrules.h"

namespace scpi {

namespace {

std::string hundredthsText(std::uint16_t v, const char* unit)
{
    std::string out = psu::FormatHundredths(v);
    out += ' ';
    out += unit;
    return out;
}

}   // namespace

// Voltage is checked first, so when both setpoints conflict only the voltage is named. The level
// of a protection that is off is ignored.
std::string ProtectionConflict(std::uint16_t voltage, std::uint16_t current, const ProtectionSetting& overVoltage,
                               const ProtectionSetting& overCurrent)
{
    if (overVoltage.on && voltage > overVoltage.level)
        return hundredthsText(voltage, "V") + " above the over-voltage level " + hundredthsText(overVoltage.level, "V");
    if (overCurrent.on && current > overCurrent.level)
        return hundredthsText(current, "A") + " above the over-current level " + hundredthsText(overCurrent.level, "A");
    return {};
}

SetpointValue StepSetpoint(std::uint16_t present, std::uint16_t step, bool up, const SetpointLimits& limits)
{
    SetpointValue v;
    // Computed in a signed type, so a step below zero turns negative and fails the range check
    // instead of wrapping: 3 - 5 gives -2.
    const long next = up ? long(present) + step : long(present) - step;
    if (next < limits.lower || next > limits.upper) {
        v.error = err::kDataOutOfRange;
        v.detail = psu::FormatHundredths(limits.lower) + " to " + psu::FormatHundredths(limits.upper) + " "
            + limits.unit;
        return v;
    }
    v.hundredths = std::uint16_t(next);
    return v;
}

std::string PowerText(const psu::Reading& r)
{
    // Hundredths times hundredths are ten-thousandths: 1200 x 50 = 60000, shown as "6.0000". Even
    // 65535 x 65535 = 4294836225 fits the unsigned 32 bits.
    const std::uint32_t p = std::uint32_t(r.outputVoltage()) * r.outputCurrent();
    const std::string fraction = std::to_string(p % 10000);
    // The remainder loses its leading zeros as a number, so they are put back: 500 x 1 leaves
    // "500", shown as "0.0500".
    return std::to_string(p / 10000) + "." + std::string(4 - fraction.size(), '0') + fraction;
}

std::string AllMeasurementsText(const psu::Reading& r)
{
    return psu::FormatHundredths(r.outputVoltage()) + "," + psu::FormatHundredths(r.outputCurrent()) + ","
        + PowerText(r);
}

std::string DelayText(unsigned ms)
{
    const std::string fraction = std::to_string(ms % 1000);
    return std::to_string(ms / 1000) + "." + std::string(3 - fraction.size(), '0') + fraction;
}

IntegerValue ReadDelay(const Parameter& p)
{
    IntegerValue v;
    // Bounds are taken before the kind check, which would refuse them as not numeric. MIN and DEF
    // share one value, the reset delay of 0.
    if (const auto bound = ReadBound(p)) {
        v.value = *bound == Bound::Max ? kMaxProtectionDelayMs : unsigned(reset::kProtectionDelayMs);
        return v;
    }
    if (p.kind != Parameter::Kind::Numeric) {
        v.error = err::kIllegalParameterValue;
        v.detail = p.kind == Parameter::Kind::String ? "\"" + p.text + "\"" : p.text;
        return v;
    }
    const SuffixScale scale = ReadSuffix(p.suffix, "S");
    if (scale.error != err::kNone) {
        v.error = scale.error;
        v.detail = scale.detail;
        return v;
    }
    // Seconds become milliseconds by shifting three decimal places, adjusted by the suffix's
    // exponent: with exponent 0, 0.25 gives 250. The range is checked after rounding, so 60.0004 s
    // is accepted as 60000.
    const auto ms = RoundHalfEven(p.decimal, 3 + scale.exponent);
    if (!ms || *ms > kMaxProtectionDelayMs) {
        v.error = err::kDataOutOfRange;
        v.detail = "0 to " + DelayText(kMaxProtectionDelayMs) + " s";
        return v;
    }
    v.value = *ms;
    return v;
}

}   // namespace scpi
