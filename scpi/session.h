// SPDX-License-Identifier: GPL-3.0-or-later
// One SCPI connection's view of the module: runs the lines a client sends,
// one request at a time on the module link, and keeps the connection's
// error queue. Needs no socket and no serial port: the link is handed in,
// so a table test drives it with canned replies. What each command does is
// in the command table (scpi/commands.cpp); the session runs a line's units
// through it and offers the handlers the module's reads and writes.
#pragma once

#include "scpi/commands.h"
#include "scpi/errorqueue.h"
#include "scpi/modulelink.h"
#include "scpi/parser.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scpi {

// The six registers of a read, in the order the module gives them.
struct Registers {
    std::uint16_t vin, vout, iout, cc, cv, output;
};

class Session {
public:
    // address: the module's slave address; version: the program's version.
    Session(ModuleLink& link, std::uint8_t address, std::string version);

    // Runs one line (without its LF). Returns the answer line (without LF)
    // when the line held a query: one element per query, joined by ';'.
    // The first unit that fails puts its error into the queue, and no later
    // unit of the line is run (so "VOLT 50;OUTP ON" does not switch the
    // output on at the old voltage); a query that fails or is not run
    // answers 9.91E37, so the client always gets its answer at once.
    std::optional<std::string> execute(std::string_view line);

    ErrorQueue& errors() { return errors_; }

    // For the command handlers: the module's six registers (or the failure
    // in out), one write (its failure as the outcome), its address, and what
    // *IDN? says.
    std::optional<Registers> read(Outcome& out);
    Outcome write(const protocol::Bytes& frame);
    std::uint8_t address() const { return address_; }
    std::string identity() const;

private:
    ModuleLink& link_;
    std::uint8_t address_;
    std::string version_;
    ErrorQueue errors_;
};

} // namespace scpi
