// SPDX-License-Identifier: GPL-3.0-or-later
// One SCPI connection's view of the module: runs the lines a client sends,
// one request at a time on the module link, and keeps the connection's
// error queue. Needs no socket and no serial port: the link is handed in,
// so a table test drives it with canned replies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/scpierrorqueue.h"
#include "cli/scpiparser.h"
#include "protocol/modbus.h"

namespace scpi {

// The outcome of one request on the line: the accepted reply, or why there
// is none, as the panel's reason key ("no-reply", "bad-crc", "exception-02").
struct Exchange {
    std::string reason;
    protocol::Bytes reply;
    bool ok() const { return reason.empty(); }
};

class ModuleLink {
public:
    virtual ~ModuleLink() = default;
    // Sends one request frame and waits for its reply.
    virtual Exchange exchange(const protocol::Bytes& request) = 0;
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

private:
    struct Result {
        int error = err::kNone;
        std::string detail;
        std::optional<std::string> answer;
    };
    struct Registers {
        std::uint16_t vin, vout, iout, cc, cv, output;
    };

    Result run(Command command, const Unit& unit);
    Result setSetpoint(const Unit& unit, bool voltage);
    Result querySetpoint(const Unit& unit, bool voltage);
    Result apply(const Unit& unit);
    Result output(const Unit& unit);
    Result measure(Command command, const Unit& unit);
    // The six registers of a read, or the failure's reason in result.
    std::optional<Registers> readRegisters(Result& result);
    Result write(const protocol::Bytes& frame);
    std::string identity() const;

    ModuleLink& link_;
    std::uint8_t address_;
    std::string version_;
    ErrorQueue errors_;
};

} // namespace scpi
