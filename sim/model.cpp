// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/model.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

// Rounds to the nearest step and saturates before narrowing, so a huge load reads as 65535 rather
// than wrapping to a small number.
std::uint16_t toRegister(double hundredths)
{
    return static_cast<std::uint16_t>(std::clamp(std::lround(hundredths), 0L, 65535L));
}

}   // namespace

std::uint16_t ModuleModel::outputVoltage() const
{
    if (!output)
        return 0;
    // With the defaults, 100 x 24 = 2400 exceeds 1200, so CV holds; at 5 ohms, 500 wins and the
    // output sits at 5.00 V. The sum is 32 bits wide so that overshoot cannot wrap before the cap.
    const std::uint32_t regulated = std::min(voltage, toRegister(current * load));
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(regulated + overshoot, 0xFFFF));
}

std::uint16_t ModuleModel::outputCurrent() const
{
    if (!output)
        return 0;
    // Needs a load above 0.
    return toRegister(outputVoltage() / load);
}

std::array<std::uint16_t, kReadRegisters> ModuleModel::readMap() const
{
    return {kInputVoltage,
            outputVoltage(),
            outputCurrent(),
            current,
            voltage,
            static_cast<std::uint16_t>(output ? 1 : 0),
            0,
            0};
}

void ModuleModel::write(std::uint16_t reg, std::uint16_t value)
{
    switch (reg) {
    case kRegWriteCurrent: current = value; break;
    case kRegWriteVoltage: voltage = value; break;
    case kRegWriteOutput: output = (value == 1); break;
    default: break;
    }
}

}   // namespace sim
