// SPDX-License-Identifier: GPL-3.0-or-later
// Fault shaping: what a fault mode does to a proper reply on its way to the
// line (spoilt, reshaped, cut, delayed, preceded by noise, never sent), the
// reply bytes waiting for their time, babbling at line rate, and the random
// fault of --random-faults. No I/O: the event loop writes what is due.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <vector>

#include "sim/faults.h"
#include "sim/frames.h"

namespace sim {

using Clock = std::chrono::steady_clock;

// A reply of the wrong shape with its CRC right (ShortRead, LongRead,
// WrongEcho); any other fault or reply passes as it is.
Bytes reshape(Bytes reply, Fault fault);

class Shaper {
public:
    Shaper(int baud, std::optional<std::uint32_t> randomSeed);

    // The fault for the next reply of a slave whose own mode is own: that
    // mode, or with random faults on and own none, a random one.
    Fault pickFault(Fault own);
    // Shapes reply by fault and queues its bytes from now on. Returns the
    // bytes as they go on the line (empty when none do); delayMs is set for
    // a late reply.
    Bytes deliver(Bytes reply, Fault fault, int lateMs, Clock::time_point now, int& delayMs);
    // When the first waiting bytes are due; none when nothing waits.
    std::optional<Clock::time_point> nextDue() const;
    // Takes the bytes due by now, in the order they go on the line.
    std::vector<Bytes> takeDue(Clock::time_point now);
    // Drops every waiting reply (the peer went away, the line closed).
    void clear() { pending_.clear(); }

    // Babbling starts owing the line bytes from now on.
    void startBabble(Clock::time_point now);
    Clock::time_point nextBabble() const;
    // The random bytes the line owes since the last call, at line rate;
    // none are drawn while nobody hears them (heard false).
    Bytes babble(Clock::time_point now, bool heard);

    std::optional<std::uint32_t> randomSeed() const { return randomSeed_; }
    // A seed restarts the random faults' sequence; none turns them off.
    void setRandomSeed(std::optional<std::uint32_t> seed);

private:
    struct Pending {
        Clock::time_point due;
        Bytes bytes;
    };

    void schedule(Clock::time_point due, Bytes bytes);
    Bytes randomBytes(std::size_t count);

    int baud_;
    std::optional<std::uint32_t> randomSeed_;
    std::mt19937 faultRng_;
    std::mt19937 byteRng_;
    std::deque<Pending> pending_;   // sorted by due time
    Clock::time_point lastBabble_{};
    double babbleCredit_ = 0;
};

}   // namespace sim
