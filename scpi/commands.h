// SPDX-License-Identifier: GPL-3.0-or-later
// The command table: one row per command form, its header pattern (with '?'
// for the query form, as the manuals write it) and its handler, in the way
//   {"SYSTem:ERRor[:NEXT]?", systemErrorNext, kOffLine}
// declares SYST:ERR?. A new command is one handler and one row in
// commands.cpp; nothing else names it. A handler that reads or writes the
// module is a coroutine (Task<Outcome>, co_await on the session's read or
// write); one that does not is a plain function.
#pragma once

#include "scpi/parser.h"
#include "scpi/task.h"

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
using ModuleHandler = Task<Outcome> (*)(Session& session, const Unit& unit);

// Whether a command may need the serial line. One that needs it waits for
// its turn on the line; one that reads or sets only the instrument's status,
// its error queue or the connection's own state (kOffLine) is answered even
// while another connection's request is on the line.
enum class LineUse { Needed, OffLine };
constexpr LineUse kOffLine = LineUse::OffLine;

struct CommandRow {
    std::string_view pattern;
    Handler handler = nullptr;   // the one of these two that is set runs
    ModuleHandler moduleHandler = nullptr;
    LineUse line = LineUse::Needed;

    constexpr CommandRow() = default;
    constexpr CommandRow(std::string_view p, Handler h, LineUse use = LineUse::Needed)
        : pattern(p), handler(h), line(use)
    {}
    constexpr CommandRow(std::string_view p, ModuleHandler h, LineUse use = LineUse::Needed)
        : pattern(p), moduleHandler(h), line(use)
    {}
};

// Every row, in the order they are tried.
std::span<const CommandRow> Commands();

// The row a unit names in the form it is given (set or query): nullptr when
// there is none (undefined header). A relative header is tried below the
// current path of the line first (set by the previous unit:
// "MEAS:VOLT?;CURR?" asks MEAS:CURR?), then from the root ("VOLT 5;OUTP ON").
// path is the current path, updated on success; a line starts with it empty,
// and common commands leave it alone.
// suffix, when given, gets the numeric suffix typed on the row's numbered
// node ("SOUR2:VOLT" 2), none when there is none.
const CommandRow* FindCommand(const Unit& unit, std::vector<std::string>& path,
                              std::optional<unsigned>* suffix = nullptr);

// One unit of a line as it arrived: parsed, and the row it names.
struct LineUnit {
    ParsedUnit parsed;                 // parsed.error: it does not read
    const CommandRow* row = nullptr;   // nullptr: it does not read, or names no command
};

// A line parsed once, when it arrives: its units (empty ones left out: ";;",
// the trailing ';' of "VOLT 5;") with their rows, and what they ask of the
// line, worked out here for the server and the session alike.
struct ParsedLine {
    std::vector<LineUnit> units;
    // Some unit names a command that may need the serial line
    // (LineUse::Needed). A unit that does not read or names no command only
    // puts an error in the queue: it needs nothing.
    bool needsLine = false;
    bool anyQuery = false;
};
ParsedLine ParseLine(std::string_view line);

}   // namespace scpi
