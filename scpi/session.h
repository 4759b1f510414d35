// SPDX-License-Identifier: GPL-3.0-or-later
// One SCPI connection: runs the lines a client sends on the instrument that
// every connection shares (its modules, error queue and status), and keeps
// what belongs to the connection alone: the selected channel, its owner of
// requests on the line and the readings of the line that runs. Needs no
// socket and no serial port: the link is handed in, so a table test drives
// it with canned replies. What each command does is in the command table
// (scpi/commands.cpp); the session runs a parsed line's units through it and
// offers the handlers the selected module's reads and writes, which the
// handlers co_await.
#pragma once

#include "scpi/commands.h"
#include "scpi/errorqueue.h"
#include "scpi/instrument.h"
#include "scpi/modulelink.h"
#include "scpi/parser.h"
#include "scpi/task.h"

#include <cstdint>
#include <functional>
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
    // Its queued requests go with it; a line still running ends here.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Runs one parsed line. Its result is the answer line (without LF) when
    // the line held a query: one element per query, joined by ';'. A unit
    // that fails puts its error into the queue. After a command error (-1xx:
    // it does not parse, names no command, has the wrong parameters) nothing
    // more of the line runs, as IEEE 488.2 discards the rest of a message;
    // after any other error the line's later settings are skipped (so
    // "VOLT 50;OUTP ON" does not switch the output on at the old voltage) but
    // its queries still run ("VOLT 50;SYST:ERR?" answers the -222). A query
    // that fails or is not run answers 9.91E37, so the client always gets its
    // answer. A line's queries of one channel share one read of its module;
    // a write to it starts a new one.
    Task<std::optional<std::string>> execute(ParsedLine line);

    // For a transport: runs line (as execute) and calls done with its answer
    // once it has ended, which may be before run returns (a line that needs
    // no module, a module that answers at once). One line at a time: the
    // next run comes after done. done must not destroy the session.
    using Answered = std::function<void(std::optional<std::string> answer)>;
    void run(ParsedLine line, Answered done);
    // A line given to run has not ended yet.
    bool running() const { return line_.valid() && !line_.done(); }

    Instrument& instrument() { return instrument_; }
    ErrorQueue& errors() { return instrument_.errors(); }
    Owner owner() const { return owner_; }

    // For the command handlers: the selected channel (0 for CH1), its
    // module's registers read once per line (or the failure in out), a
    // write to it (its failure as the outcome), its address.
    std::size_t selected() const { return selected_; }
    void select(std::size_t ch) { selected_ = ch; }
    Task<std::optional<Registers>> read(Outcome& out) { return read(selected_, out); }
    Task<std::optional<Registers>> read(std::size_t ch, Outcome& out);
    Task<Outcome> write(protocol::Bytes frame) { return write(selected_, std::move(frame)); }
    Task<Outcome> write(std::size_t ch, protocol::Bytes frame)
    {
        return instrument_.write(owner_, ch, std::move(frame));
    }
    std::uint8_t address() const { return instrument_.channel(selected_).address; }
    std::string identity() const { return instrument_.identity(); }
    // True once the running line has answers waiting to be sent (MAV).
    bool messageAvailable() const { return messageAvailable_; }

private:
    struct Reading {
        std::uint64_t writes;   // the channel's write count when it was read
        Registers registers;
    };
    // The answer of the line that ended.
    std::optional<std::string> answerOf(Task<std::optional<std::string>>& line);

    std::unique_ptr<Instrument> own_;
    Instrument& instrument_;
    Owner owner_;
    std::size_t selected_ = 0;
    std::map<std::size_t, Reading> readings_;   // this line's readings, per channel
    bool messageAvailable_ = false;
    Task<std::optional<std::string>> line_;   // the line run() runs, kept until the next
};

}   // namespace scpi
