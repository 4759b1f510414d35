// SPDX-License-Identifier: GPL-3.0-or-later
// A sequence as data: the steps the host runs on the module, each a setpoint
// pair held or ramped to for a dwell, repeated, and what is left on the
// module at the end. Values are register values (hundredths of a volt or an
// ampere), times whole milliseconds, so the schedule is exact integer
// arithmetic.
#pragma once

#include "psu/module.h"

#include <cstdint>
#include <vector>

namespace seq {

// The shortest dwell: a step's frames and the poll's read must fit in it.
constexpr std::int64_t kMinDwellMs = 100;
// The longest dwell of one step: ten days.
constexpr std::int64_t kMaxDwellMs = 10LL * 24 * 3600 * 1000;
// The most steps a sequence (and its file) may hold.
constexpr int kMaxSteps = 10'000;
// The most repeats besides "for ever".
constexpr std::int64_t kMaxRepeats = 1'000'000;
constexpr std::int64_t kRepeatForever = 0;

// What the module is told: both setpoints and the output switch.
struct Setting {
    std::uint16_t voltage = 0;   // hundredths of a volt
    std::uint16_t current = 0;   // hundredths of an ampere
    bool output = false;
    bool operator==(const Setting&) const = default;
};

struct Step {
    std::uint16_t voltage = 0;   // hundredths of a volt, within psu::kVoltageLimits
    std::uint16_t current = 0;   // hundredths of an ampere, within psu::kCurrentLimits
    std::int64_t dwellMs = 0;    // kMinDwellMs .. kMaxDwellMs
    bool output = true;
    // Hold: the values from the step's start. Ramp: from the values before
    // the step, in even increments every ramp step, reaching the step's
    // values at its last increment.
    bool ramp = false;
    bool operator==(const Step&) const = default;
};

enum class EndState {
    OutputOff,   // the output is switched off after the last step
    HoldLast,    // the last step's values and output stay
};

struct Sequence {
    std::vector<Step> steps;
    std::int64_t repeats = 1;   // how often the steps run; kRepeatForever: until stopped
    EndState end = EndState::OutputOff;
    std::int64_t rampStepMs = psu::kPollPeriodMs;   // a ramp's increment period
};

}   // namespace seq
