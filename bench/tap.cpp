// SPDX-License-Identifier: GPL-3.0-or-later
// bench-tap: a line tap between a Modbus master and psu-sim, for the
// benchmarks. Writes one line per chunk read, "M <ns> <bytes>" for what the
// master wrote and "S <ns> <bytes>" for what the simulator answered
// (CLOCK_MONOTONIC), and prints "bench-tap: ready /dev/pts/N" when the
// master may open that device.
//
//   bench-tap --upstream DEVICE --stamps FILE [--baud RATE]
//
// With --baud each byte takes the time an 8N1 line of that rate takes to
// carry it (9600: 1.04 ms), both ways; then "m <ns> <bytes>" says when the
// master's bytes reached the simulator and "s <ns> <bytes>" when the
// simulator's reached the master.
//
// Commands on stdin, one per line:
//   babble N    send N noise bytes to the master as fast as it reads them;
//               answered by "ok" once every byte has been read by the master
//   quit        (or end of stdin) ends the tap
#include "bench/ptytap.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    std::string upstream, stampsPath;
    long baud = 0;
    bool usage = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--upstream")
            upstream = argv[i + 1];
        else if (opt == "--stamps")
            stampsPath = argv[i + 1];
        else if (opt == "--baud")
            baud = std::strtol(argv[i + 1], nullptr, 10);
        else
            usage = true;
    }
    if (usage || upstream.empty() || stampsPath.empty() || baud < 0 || baud > 4000000) {
        std::fprintf(stderr, "usage: bench-tap --upstream DEVICE --stamps FILE [--baud RATE]\n");
        return 2;
    }
    std::FILE* stamps = std::fopen(stampsPath.c_str(), "w");
    if (!stamps) {
        std::perror(stampsPath.c_str());
        return 1;
    }
    bench::PtyTap tap;
    std::string error;
    if (!tap.open(upstream, error)) {
        std::fprintf(stderr, "bench-tap: %s\n", error.c_str());
        return 1;
    }
    if (baud > 0 && !tap.pace(int(baud)))
        std::fprintf(stderr, "bench-tap: no real-time priority: a busy machine may hold the paced bytes back\n");
    std::thread loop([&] {
        tap.run([&](const bench::Chunk& c) {
            const char side = c.fromMaster ? (c.delivered ? 'm' : 'M') : (c.delivered ? 's' : 'S');
            std::fprintf(stamps, "%c %lld %d\n", side, static_cast<long long>(c.ns), c.bytes);
            std::fflush(stamps);
        });
    });
    std::printf("bench-tap: ready %s\n", tap.clientName().c_str());
    std::fflush(stdout);

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "quit")
            break;
        if (line.rfind("babble ", 0) == 0) {
            const std::size_t n = std::strtoull(line.c_str() + 7, nullptr, 10);
            const std::int64_t start = bench::NowNs();
            tap.babble(n);
            // Done when every byte has left the tap and the master has read it.
            while (tap.babbleLeft() > 0 || tap.masterUnread() > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::printf("ok %lld\n", static_cast<long long>((bench::NowNs() - start) / 1000));
        } else {
            std::printf("error unknown command\n");
        }
        std::fflush(stdout);
    }
    tap.stop();
    loop.join();
    std::fclose(stamps);
    return 0;
}
