// SPDX-License-Identifier: GPL-3.0-or-later
#include "seq/watchdog.h"

#include <algorithm>

namespace seq {

void Watchdog::arm(std::int64_t delayMs, std::int64_t nowMs)
{
    // A negative delay becomes 0, which leaves the watchdog disarmed. The latch is not touched
    // here: after a trip, check stays false until clear, even when armed anew.
    delayMs_ = std::clamp<std::int64_t>(delayMs, 0, kMaxWatchdogMs);
    lastMs_ = nowMs;
}

bool Watchdog::check(std::int64_t nowMs)
{
    if (!armed() || tripped_ || nowMs - lastMs_ < delayMs_)
        return false;
    tripped_ = true;
    return true;
}

void Watchdog::clear(std::int64_t nowMs)
{
    tripped_ = false;
    lastMs_ = nowMs;
}

std::int64_t Watchdog::dueMs() const { return armed() && !tripped_ ? lastMs_ + delayMs_ : -1; }

}   // namespace seq
