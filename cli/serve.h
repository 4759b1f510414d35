// SPDX-License-Identifier: GPL-3.0-or-later
// psuctl serve: the module as a SCPI instrument on a TCP raw socket.
#pragma once

#include "cli/psuctl.h"

#include <QHostAddress>

#include <optional>

namespace psuctl {

constexpr quint16 kScpiPort = 5025;   // the raw-socket port of SCPI instruments
// Guard: loopback by default: nobody else on the network can switch the supply.
constexpr const char* kDefaultListen = "127.0.0.1:5025";

// The row of psuctl's command table.
CommandEntry ServeCommand();

struct ListenAddress {
    QHostAddress host;
    quint16 port = kScpiPort;
};
// "HOST:PORT", "[V6]:PORT" or "localhost:PORT"; HOST an IP address, PORT
// 0..65535 (0: any free port). Empty when the text is anything else.
std::optional<ListenAddress> ParseListenAddress(const QString& text);

}   // namespace psuctl
