// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/stdinwatch.h"

#include <cstdio>
#include <thread>

namespace psuctl {

void StdinWatch::start()
{
    lastLine_ = Clock::now().time_since_epoch().count();
    // Detached: blocked in a read, it must not hold up the end of the program.
    std::thread([this] {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, stdin))
            lastLine_ = Clock::now().time_since_epoch().count();
        ended_ = true;
    }).detach();
}

}   // namespace psuctl
