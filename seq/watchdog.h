// SPDX-License-Identifier: GPL-3.0-or-later
// The host's watchdog: the output goes off when the controlling program has
// sent no command for a set time. A trip is latched until cleared, and
// reported as a protection trip is. It lives in the program that drives the
// line: the module has none of its own, so if the PC itself stops, the
// output stays as it was.
#pragma once

#include <cstdint>

namespace seq {

// The longest delay: a day.
constexpr std::int64_t kMaxWatchdogMs = 24LL * 3600 * 1000;

class Watchdog {
public:
    // Armed with a delay (1 ms .. kMaxWatchdogMs), counted from nowMs;
    // a delay of 0 disarms it.
    void arm(std::int64_t delayMs, std::int64_t nowMs);
    void disarm() { delayMs_ = 0; }
    bool armed() const { return delayMs_ > 0; }
    std::int64_t delayMs() const { return delayMs_; }

    // A command from the controlling program.
    void feed(std::int64_t nowMs) { lastMs_ = nowMs; }
    // True exactly once: when the delay has passed since the last command
    // while armed and not yet tripped. The trip is latched.
    bool check(std::int64_t nowMs);
    bool tripped() const { return tripped_; }
    // Clears the latch and counts from nowMs again.
    void clear(std::int64_t nowMs);
    // When check would trip, or -1 when it cannot (disarmed or tripped).
    std::int64_t dueMs() const;

private:
    std::int64_t delayMs_ = 0;
    std::int64_t lastMs_ = 0;
    bool tripped_ = false;
};

}   // namespace seq
