// SPDX-License-Identifier: GPL-3.0-or-later
// One SCPI connection: runs the lines a client sends on the instrument that
// every connection shares (its modules, error queue and status), and keeps
// what belongs to the connection alone: the selected channel and the
// readings of the line that runs. Needs no socket and no serial port: the
// link is handed in, so a table test drives it with canned replies. What
// each command does is in the command table (scpi/commands.cpp); the
// session runs a line's units through it and offers the handlers the
// selected module's reads and writes.
#pragma once

#include "scpi/commands.h"
#include "scpi/errorqueue.h"
#include "scpi/instrument.h"
#include "scpi/modulelink.h"
#include "scpi/parser.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace scpi {

class Session {
public:
    explicit Session(Instrument& instrument);
    // A session with an instrument of its own, one module at address.
    Session(ModuleLink& link, std::uint8_t address, std::string version);

    // Runs one line (without its LF). Returns the answer line (without LF)
    // when the line held a query: one element per query, joined by ';'.
    // The first unit that fails puts its error into the queue, and no later
    // unit of the line is run (so "VOLT 50;OUTP ON" does not switch the
    // output on at the old voltage); a query that fails or is not run
    // answers 9.91E37, so the client always gets its answer at once. A
    // line's queries of one channel share one read of its module; a write
    // to it starts a new one.
    std::optional<std::string> execute(std::string_view line);

    // False when every unit of line names a command that needs no serial
    // line (LineUse::OffLine): then it may run while another connection's
    // request is on the line. A unit that does not parse or names no
    // command counts as off the line (it only puts an error in the queue).
    static bool needsLine(std::string_view line);

    Instrument& instrument() { return instrument_; }
    ErrorQueue& errors() { return instrument_.errors(); }

    // For the command handlers: the selected channel (0 for CH1), its
    // module's registers read once per line (or the failure in out), a
    // write to it (its failure as the outcome), its address.
    std::size_t selected() const { return selected_; }
    void select(std::size_t ch) { selected_ = ch; }
    std::optional<Registers> read(Outcome& out) { return read(selected_, out); }
    std::optional<Registers> read(std::size_t ch, Outcome& out);
    Outcome write(const protocol::Bytes& frame) { return instrument_.write(selected_, frame); }
    std::uint8_t address() const { return instrument_.channel(selected_).address; }
    std::string identity() const { return instrument_.identity(); }
    // True once the running line has answers waiting to be sent (MAV).
    bool messageAvailable() const { return messageAvailable_; }

private:
    struct Reading {
        std::uint64_t writes;   // the channel's write count when it was read
        Registers registers;
    };

    std::unique_ptr<Instrument> own_;
    Instrument& instrument_;
    std::size_t selected_ = 0;
    std::map<std::size_t, Reading> line_;   // this line's readings, per channel
    bool messageAvailable_ = false;
};

} // namespace scpi
