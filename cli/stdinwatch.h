// SPDX-License-Identifier: GPL-3.0-or-later
// The controlling program's sign of life for psuctl poll --watchdog: every
// line it writes to psuctl's standard input, read on a thread of its own so
// that the poll never waits for it. The end of the input (the program went
// away, its pipe closed) is a sign too: the last one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace psuctl {

class StdinWatch {
public:
    using Clock = std::chrono::steady_clock;

    // Starts reading standard input; the thread ends with the input or the program.
    void start();
    // When the last line came (the start before the first).
    Clock::time_point lastLine() const { return Clock::time_point(Clock::duration(lastLine_.load())); }
    bool ended() const { return ended_.load(); }

private:
    std::atomic<Clock::rep> lastLine_{0};
    std::atomic<bool> ended_{false};
};

}   // namespace psuctl
