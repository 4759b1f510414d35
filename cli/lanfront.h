// SPDX-License-Identifier: GPL-3.0-or-later
// psuctl serve on the LAN: beside the raw socket, VXI-11 (and the
// portmapper that finds it), the web server (pages, identification,
// metrics, the live page) and the mDNS announcements, all on the same
// instrument. serve.cpp adds LanOptions() to its options, puts a Telemetry
// between its serial link and the instrument, and starts a LanFront once
// its raw socket listens.
#pragma once

#include "cli/psuctl.h"
#include "cli/serve.h"

#include <QList>
#include <QCommandLineOption>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace scpi {
class Instrument;
class Server;
}   // namespace scpi

namespace lan {
class Telemetry;
}

namespace psuctl {

QList<QCommandLineOption> LanOptions();

// serve --show-token: prints the token (made now when there is none); its exit status.
int ShowToken();
bool ShowTokenAsked(const Invocation& inv);

// What the options ask for.
struct LanConfig {
    QHostAddress rawHost;
    std::optional<ListenAddress> vxi11;
    std::optional<ListenAddress> http;
    bool httpDefault = true;   // not asked for: a port in use only turns it off
    bool portmap = true;
    bool announce = true;
};
// Reads the options (before the port is opened); a usage error's text when they are wrong.
std::optional<QString> ParseLanConfig(const Invocation& inv, const ListenAddress& listen, LanConfig& out);

class LanFront {
public:
    LanFront(scpi::Instrument& instrument, lan::Telemetry& telemetry, scpi::Server& raw,
             std::vector<std::uint8_t> addresses, LanConfig config);
    ~LanFront();
    // Starts what the options ask for; false (with the reason on stderr) when an asked-for part cannot listen.
    bool start();

private:
    struct Parts;
    std::unique_ptr<Parts> p_;
};

}   // namespace psuctl
