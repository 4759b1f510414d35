// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator's event loop: frames requests out of line silence, hands each
// to the responder (the slaves' answers through libmodbus and the fault
// shaper), writes the shaped bytes when they are due, babbles, watches the
// peer come and go, and runs the console's commands from stdin.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/console.h"
#include "sim/frames.h"
#include "sim/line.h"
#include "sim/options.h"
#include "sim/responder.h"
#include "sim/shaping.h"
#include "sim/slave.h"

namespace sim {

class Simulator {
public:
    explicit Simulator(const Options& options);
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;
    ~Simulator();

    // Sets up libmodbus, the log files and the line. Prints the reason and
    // returns false on failure.
    bool start();
    // Runs until a signal, "quit" or the end of stdin. Returns the exit status.
    int run();

    // What the console acts on.
    std::vector<Slave>& slaves() { return slaves_; }
    // Hangup makes the device vanish for the whole line; babble starts
    // owing the line bytes now.
    void setFault(Slave& slave, Fault fault);
    // The line again at the same place, after a hangup.
    bool reopen(std::string& error);
    std::optional<std::uint32_t> randomSeed() const { return shaper_.randomSeed(); }
    void setRandomSeed(std::optional<std::uint32_t> seed) { shaper_.setRandomSeed(seed); }
    // "closed" (hung up), "idle" (nobody has the device open) or "open".
    std::string_view lineState() const;
    void quit() { quit_ = true; }
    bool quitting() const { return quit_; }

private:
    void announce();
    bool babbling() const;
    int pollTimeoutMs(Clock::time_point now) const;
    void readLine(Clock::time_point now);
    void peerGone();
    void probePeer(Clock::time_point now);
    void endBurst();
    void handleFrame(const Bytes& frame);
    void writeDue(Clock::time_point now);

    Options options_;
    std::vector<Slave> slaves_;
    Line line_;
    Responder responder_;
    Shaper shaper_;
    Console console_;

    std::FILE* log_ = nullptr;
    std::FILE* trace_ = nullptr;

    Bytes rx_;   // the burst being received
    Clock::time_point lastRx_{};
    Clock::time_point firstRx_{};     // the burst's first byte
    std::chrono::microseconds gap_;   // line silence that ends a frame
    bool peerClosed_ = false;
    Clock::time_point nextProbe_{};
    bool quit_ = false;
};

}   // namespace sim
