// SPDX-License-Identifier: GPL-3.0-or-later
// What the web server sends, made from a snapshot: /metrics in the
// Prometheus text format (version 0.0.4), the LXI identification document,
// the welcome page and the live page's state as JSON. Every text that comes
// from outside the program (a host name, a failure reason) is escaped for
// where it goes. No I/O, no Qt.
#pragma once

#include "scpi/lan/snapshot.h"

#include <string>
#include <string_view>

namespace lan {

std::string RenderMetrics(const ServerSnapshot& s);
std::string RenderIdentification(const Identity& id, const ServerSnapshot& s);
// One channel as a connected device: /lxi/identification/CH2.
std::string RenderChannelIdentification(const Identity& id, const ChannelSnapshot& c);
std::string RenderWelcome(const Identity& id, const ServerSnapshot& s);
std::string RenderStateJson(const ServerSnapshot& s);

// The VISA resource strings of the instrument.
std::string RawResource(const Identity& id);
std::string Vxi11Resource(const Identity& id);

std::string EscapeXml(std::string_view s);   // also right for HTML text and attributes
std::string EscapeJson(std::string_view s);
std::string EscapeLabel(std::string_view s);   // a Prometheus label value

}   // namespace lan
