// SPDX-License-Identifier: GPL-3.0-or-later
// The poll period, held from the start time: reading k is due at
// start + k * interval, whatever each round trip took, so the period does
// not drift. A round trip longer than the interval skips the slots it
// overran instead of sending a burst to catch up.
#pragma once

#include <cstdint>

namespace psuctl {

// The slot after slot `last`, given the time elapsed since the start (same
// unit as interval, interval > 0): last + 1, or the first slot not yet
// begun when the round trip ran past it.
constexpr std::int64_t NextSlot(std::int64_t last, std::int64_t elapsed, std::int64_t interval)
{
    const std::int64_t firstAhead = elapsed <= 0 ? 0 : (elapsed + interval - 1) / interval;
    return firstAhead > last + 1 ? firstAhead : last + 1;
}

}   // namespace psuctl
