// SPDX-License-Identifier: GPL-3.0-or-later
// Command line of psu-sim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/faults.h"
#include "sim/model.h"

namespace sim {

constexpr int kDefaultAddress = 1;
constexpr int kMinAddress = 1;
constexpr int kMaxAddress = 255;
constexpr int kMaxLateMs = 60000;
constexpr int kDefaultBaud = 9600;
constexpr int kDefaultLateMs = 400;

struct Options {
    std::string link;                              // --link PATH: a new pseudo-terminal linked here
    std::string device;                            // --device DEV: an existing serial device
    std::vector<int> addresses{kDefaultAddress};   // one slave on the line per address
    int baud = kDefaultBaud;
    double load = kDefaultLoad;   // ohms
    std::string logPath;          // --log FILE: every received request, in hex
    bool logTimes = false;        // --log-times: each logged request after its arrival time
    std::string tracePath;        // --trace FILE: what was done with each one
    Fault fault = Fault::None;
    int lateMs = kDefaultLateMs;
    std::optional<std::uint32_t> randomSeed;
    bool useStdin = true;   // false with --no-stdin
    bool help = false;
    bool version = false;
};

// The --help text, the console's commands included.
std::string usage();

// Fills options from argv. Returns an error text, empty when all is well.
std::string parseOptions(int argc, char** argv, Options& options);

// Strict number parsing shared with the stdin commands.
bool parseInt(const std::string& text, long min, long max, long& value);
bool parseLoad(const std::string& text, double& value);

}   // namespace sim
