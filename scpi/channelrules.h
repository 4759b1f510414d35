// SPDX-License-Identifier: GPL-3.0-or-later
// The rules between a channel's setpoints and its software protection, the
// values *RST gives a channel, and the texts of its readings, as pure
// functions of values: the command handlers decide with them before
// anything is sent.
#pragma once

#include "scpi/parser.h"

#include "psu/reading.h"

#include <cstdint>
#include <string>

namespace scpi {

// What *RST sets on every channel (after switching its output off): the
// setpoints to DEF, the protections off with their levels at MAX and their
// trips cleared, no delay before a trip, steps of one count (0.01).
namespace reset {
constexpr std::uint16_t kVoltage = kVoltageLimits.defaultValue;         // 5.00 V
constexpr std::uint16_t kCurrent = kCurrentLimits.defaultValue;         // 2.50 A
constexpr std::uint16_t kOverVoltageLevel = kOverVoltageLimits.upper;   // 32.00 V
constexpr std::uint16_t kOverCurrentLevel = kOverCurrentLimits.upper;   // 5.00 A
constexpr std::uint16_t kVoltageStep = kVoltageLimits.step;             // 0.01 V
constexpr std::uint16_t kCurrentStep = kCurrentLimits.step;             // 0.01 A
constexpr int kProtectionDelayMs = 0;
}   // namespace reset

// VOLTage:STEP and CURRent:STEP: one count up to the whole range.
constexpr SetpointLimits StepLimits(const SetpointLimits& l)
{
    return {l.step, l.step, std::uint16_t(l.upper - l.lower), l.step, l.unit};
}
constexpr SetpointLimits kVoltageStepLimits = StepLimits(kVoltageLimits);
constexpr SetpointLimits kCurrentStepLimits = StepLimits(kCurrentLimits);

// OUTPut:PROTection:DELay: how long a value must stay above its level
// before the protection trips, in seconds with millisecond resolution.
constexpr unsigned kMaxProtectionDelayMs = 60'000;

struct ProtectionSetting {
    bool on = false;
    std::uint16_t level = 0;   // hundredths
};

// Why a channel's setpoints and protections conflict (the detail of a
// -221 "Settings conflict"): a setpoint above the level of a protection that
// is on ("5.00 V above the over-voltage level 4.00 V"); empty when they fit.
// A setpoint equal to its level fits: the protection trips only above it.
std::string ProtectionConflict(std::uint16_t voltage, std::uint16_t current, const ProtectionSetting& overVoltage,
                               const ProtectionSetting& overCurrent);

// VOLTage UP|DOWN: the present setpoint one step up or down, or
// kDataOutOfRange (nothing clamped) when that leaves the limits.
SetpointValue StepSetpoint(std::uint16_t present, std::uint16_t step, bool up, const SetpointLimits& limits);

// The output power of a reading, volts x amperes exactly: "6.0000" (W).
std::string PowerText(const psu::Reading& r);
// MEASure:ALL?: output voltage, current and power of one reading, "12.00,0.50,6.0000".
std::string AllMeasurementsText(const psu::Reading& r);

// A delay in milliseconds as its query answers it: "0.250" (s).
std::string DelayText(unsigned ms);
// A delay parameter in seconds (suffix S or MS allowed), MIN, MAX or DEF,
// to whole milliseconds half to even; outside 0..kMaxProtectionDelayMs kDataOutOfRange.
IntegerValue ReadDelay(const Parameter& p);

}   // namespace scpi
