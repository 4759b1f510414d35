// SPDX-License-Identifier: GPL-3.0-or-later
// The schedule of a sequence: for any time since its start, what should be on
// the wire. Pure: every boundary is a sum of dwells from the start, never a
// sum of waits, so a run of hours does not drift by the time its exchanges
// took.
#pragma once

#include "protocol/modbus.h"
#include "seq/sequence.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace seq {

// Why a sequence cannot run; empty when it can. Checks the steps' values and
// dwells against their limits, the repeat count and the ramp step.
std::string CheckSequence(const Sequence& s);

// The length of one pass through the steps, and of the whole run; the whole
// run is empty for a sequence repeated for ever.
std::int64_t CycleMs(const Sequence& s);
std::optional<std::int64_t> TotalMs(const Sequence& s);

// The time a setpoint write with its echo and one read with its reply take on
// a line of this rate (8N1), in whole ms rounded up: the shortest ramp step.
std::int64_t MinRampStepMs(std::int64_t baud);

struct Moment {
    bool ended = false;       // past the last step: setting is the end state
    std::int64_t cycle = 0;   // the pass, from 0
    int step = 0;             // the step, from 0
    int tick = 0;             // a ramp's increment, from 0 (0 for a hold)
    int ticks = 1;            // a ramp's increments in all (1 for a hold)
    std::int64_t stepStartMs = 0;
    std::int64_t stepEndMs = 0;
    Setting setting;            // what should be on the wire now
    std::int64_t nextMs = -1;   // when that changes next (a tick or a step), -1 once ended
};

// What should be on the wire elapsedMs after the start (elapsedMs >= 0) of a
// sequence that CheckSequence accepts. initial is what the module had before
// the start: a first step that ramps starts from it.
Moment ScheduleAt(const Sequence& s, const Setting& initial, std::int64_t elapsedMs);

// The setpoints of a run as a staircase for a plot: a point at the start and
// at every change (a step, a ramp's increment), each holding until the next;
// the last point at the end (or at limitMs for a run without end). At most
// maxPoints: a ramp's increments are thinned out beyond that (its steps never
// are, up to maxPoints steps).
struct ProfilePoint {
    std::int64_t ms;
    Setting setting;
};
std::vector<ProfilePoint> ProfileOf(const Sequence& s, const Setting& initial, std::int64_t limitMs,
                                    std::size_t maxPoints);

// The frames that take the module from what it has to what it should have,
// in the order they go on the wire: an output going off first, then the
// setpoints, then an output coming on, so that the output never carries
// values of the step before. The setpoint write is sent when the values
// differ, or always at a step's start (a step is seen on the wire, and values
// changed by hand meanwhile are set again).
std::vector<protocol::Bytes> FramesFor(std::uint8_t address, const Setting& onWire, const Setting& wanted,
                                       bool stepStart);

}   // namespace seq
