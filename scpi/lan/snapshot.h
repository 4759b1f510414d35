// SPDX-License-Identifier: GPL-3.0-or-later
// What the LAN front ends show of the instrument, as plain data: per
// channel the last reading the line gave (none before the first), the
// protection state, how many reads went well or failed and why, and the
// line's round trips; per server its clients and queued errors. Filled from
// what the server already saw (a scrape or a page never puts a frame on the
// line), rendered as Prometheus text, the identification document, the
// welcome page and the live page's JSON. No I/O, no Qt.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lan {

// Round trips of one request on the line, in seconds: cumulative buckets as Prometheus keeps them.
struct RoundTrips {
    static constexpr std::array<double, 10> kBounds{0.01, 0.02, 0.03, 0.05, 0.075, 0.1, 0.15, 0.2, 0.3, 0.5};
    std::array<std::uint64_t, kBounds.size()> counts{};   // requests at or below each bound
    std::uint64_t count = 0;
    double sum = 0;
    void observe(double seconds);
};

struct ChannelSnapshot {
    std::string name;   // "CH1"
    unsigned address = 1;
    // Hundredths, as the module gives them; empty before the first good read.
    struct Reading {
        std::uint16_t inputVoltage = 0;
        std::uint16_t outputVoltage = 0;
        std::uint16_t outputCurrent = 0;
        std::uint16_t currentSetpoint = 0;
        std::uint16_t voltageSetpoint = 0;
        bool outputOn = false;
        bool constantCurrent = false;   // output on and held below its voltage setpoint
        std::int64_t atMs = 0;          // when it was read (ms since the epoch)
        bool operator==(const Reading&) const = default;
    };
    std::optional<Reading> reading;
    bool noReply = false;   // its last request failed
    bool overVoltageOn = false;
    bool overCurrentOn = false;
    std::uint16_t overVoltageLevel = 0;   // hundredths
    std::uint16_t overCurrentLevel = 0;
    bool overVoltageTripped = false;   // latched
    bool overCurrentTripped = false;
    std::uint64_t overVoltageTrips = 0;   // since the server started
    std::uint64_t overCurrentTrips = 0;
    std::uint64_t reads = 0;                         // read requests answered well
    std::map<std::string, std::uint64_t> failures;   // requests failed, by reason ("no-reply", "bad-crc")
    RoundTrips roundTrips;
};

struct ServerSnapshot {
    std::string version;
    std::map<std::string, int> clients;   // per transport: "raw", "vxi11", "http"
    std::size_t errorsQueued = 0;
    std::vector<ChannelSnapshot> channels;
};

// Where the instrument is reached, for the pages and the identification document.
struct Identity {
    std::string manufacturer = "psu-panel";
    std::string model = "DC module 32V 5A";
    std::string firmware;   // the program's version
    std::string hostName;
    std::string address;         // the IP address clients use
    std::uint16_t rawPort = 0;   // 0: none
    bool vxi11 = false;
    std::uint16_t httpPort = 0;
    // The channels' slave addresses, "1,2,3": the serial number of a module is its address.
    std::string serialNumber;
};

}   // namespace lan
