// SPDX-License-Identifier: GPL-3.0-or-later
// psuctl run: a sequence file or a charge profile on the module, through the
// sequencer (seq/), with its progress on stderr and a reading per poll on
// stdout.
#pragma once

#include "cli/psuctl.h"

#include <QByteArray>

#include <cstdint>
#include <optional>

namespace psuctl {

// The row of psuctl's command table.
CommandEntry RunCommand();

// "1:02:03": whole seconds of a duration in ms, hours unbounded.
QByteArray DurationText(std::int64_t ms);

// Where a run is, as its progress shows it.
struct RunProgress {
    int step = 0;   // from 0
    int steps = 1;
    std::int64_t pass = 0;     // from 0
    std::int64_t passes = 1;   // 0: for ever
    std::int64_t elapsedMs = 0;
    std::optional<std::int64_t> totalMs;   // empty: for ever (or a charge without a time limit)
};

// The terminal's progress line, without line end:
// "step 2/3  pass 1/2  0:00:02 elapsed  0:00:05 left  [######          ]"
QByteArray ProgressLine(const RunProgress& p, int barWidth);

}   // namespace psuctl
