// SPDX-License-Identifier: GPL-3.0-or-later
// psu-sim: a stand-in for the power-supply module on a serial line, so the
// panel, its tests and the demo run without hardware.
#include <cstdio>

#include "sim/options.h"
#include "sim/simulator.h"
#include "version.h"

int main(int argc, char** argv)
{
    sim::Options options;
    const std::string error = sim::parseOptions(argc, argv, options);
    if (!error.empty()) {
        std::fprintf(stderr, "psu-sim: %s\n\n%s", error.c_str(), sim::usage().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(sim::usage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("psu-sim %s\n", PSU_VERSION);
        return 0;
    }
    sim::Simulator simulator(options);
    if (!simulator.start())
        return 1;
    return simulator.run();
}
