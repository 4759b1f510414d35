// SPDX-License-Identifier: GPL-3.0-or-later
// The command table: one row per command form, its header pattern (with '?'
// for the query form, as the manuals write it) and its handler, in the way
//   {"SYSTem:ERRor[:NEXT]?", systemErrorNext, kOffLine}
// declares SYST:ERR?. A new command is one handler and one row in
// commands.cpp; nothing else names it.
#pragma once

#include "scpi/parser.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scpi {

class Session;

// What a handler gives back: an error (the queue gets it, the rest of the
// line does not run), or success with the answer of a query.
struct Outcome {
    int error = err::kNone;
    std::string detail;
    std::optional<std::string> answer;
};

using Handler = Outcome (*)(Session& session, const Unit& unit);

// Whether a command may need the serial line. One that needs it waits for
// its turn on the line; one that reads or sets only the instrument's status,
// its error queue or the connection's own state (kOffLine) is answered even
// while another connection's request is on the line.
enum class LineUse { Needed, OffLine };
constexpr LineUse kOffLine = LineUse::OffLine;

struct CommandRow {
    std::string_view pattern;
    Handler handler;
    LineUse line = LineUse::Needed;
};

// Every row, in the order they are tried.
std::span<const CommandRow> Commands();

// The row a unit names in the form it is given (set or query): nullptr when
// there is none (undefined header). A relative header is tried below the
// current path of the line first (set by the previous unit:
// "MEAS:VOLT?;CURR?" asks MEAS:CURR?), then from the root ("VOLT 5;OUTP ON").
// path is the current path, updated on success; a line starts with it empty,
// and common commands leave it alone.
const CommandRow* FindCommand(const Unit& unit, std::vector<std::string>& path);

} // namespace scpi
