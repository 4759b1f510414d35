// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator's event loop: frames requests out of line silence, answers
// them through libmodbus with the module's register model, applies the
// fault mode, and takes commands from stdin.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <random>
#include <string>

#include <modbus.h>

#include "sim/faults.h"
#include "sim/frames.h"
#include "sim/line.h"
#include "sim/model.h"
#include "sim/options.h"

namespace sim {

using Clock = std::chrono::steady_clock;

class Simulator {
public:
    explicit Simulator(const Options &options);
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;
    ~Simulator();

    // Sets up libmodbus, the log files and the line. Prints the reason and
    // returns false on failure.
    bool start();
    // Runs until a signal, "quit" or the end of stdin. Returns the exit status.
    int run();

private:
    struct Pending {
        Clock::time_point due;
        Bytes bytes;
    };

    void announce();
    void readLine(Clock::time_point now);
    void peerGone();
    void probePeer(Clock::time_point now);
    void endBurst();
    void handleFrame(const Bytes &frame);
    Fault pickFault();
    Bytes buildReply(const Bytes &request, bool exception);
    void applyWrites(const Bytes &request);
    Bytes deliver(Bytes reply, Fault fault, int &delayMs);
    void schedule(Clock::time_point due, Bytes bytes);
    void writeDue(Clock::time_point now);
    void babble(Clock::time_point now);
    Bytes randomBytes(std::size_t count);
    void readStdin();
    void handleCommand(const std::string &line);
    std::string stateLine() const;
    int pollTimeoutMs(Clock::time_point now) const;

    Options options_;
    Line line_;
    ModuleModel model_;
    int address_;
    Fault fault_;
    int lateMs_;
    std::optional<std::uint32_t> randomSeed_;
    std::mt19937 faultRng_;
    std::mt19937 byteRng_;

    modbus_t *modbus_ = nullptr;
    modbus_mapping_t *mapping_ = nullptr;
    int replyPipe_[2] = {-1, -1};   // libmodbus writes its replies here

    std::FILE *log_ = nullptr;
    std::FILE *trace_ = nullptr;

    Bytes rx_;                       // the burst being received
    Clock::time_point lastRx_{};
    std::chrono::microseconds gap_;  // line silence that ends a frame
    bool peerClosed_ = false;
    Clock::time_point nextProbe_{};
    std::deque<Pending> pending_;    // reply bytes waiting for their time
    Clock::time_point lastBabble_{};
    double babbleCredit_ = 0;

    std::string stdinBuffer_;
    bool stdinOpen_ = true;
    bool quit_ = false;
};

} // namespace sim
