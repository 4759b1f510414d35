// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/scpisession.h"

#include "protocol/reply.h"

namespace scpi {

namespace {

// Turns one line of SCPI text into exchanges with the module and, when the line held a query, into
// one answer line. execute splits the line into units, parses and matches them in order, and hands
// a match to run, which picks the handler. A handler checks its parameters first, reaches the
// module through readRegisters or write, and gives back a Result. Only execute puts a Result's
// error into the queue. No register value is kept between commands: a handler that needs a stored
// one reads the module again.
constexpr std::string_view kIdentityPrefix = "psu-panel,DC module 32V 5A,";
constexpr std::string_view kScpiVersion = "1999.0";
// Three bytes before the registers, two for each of the six, and the two CRC bytes: 3 + 12 + 2 =
// 17.
constexpr std::size_t kReadReplySize = 5 + 2 * protocol::kReadCount;   // 17 bytes

// Joins a register's two bytes, high byte first, behind the reply's three leading bytes. Slot 1 is
// bytes 5 and 6: 0x01 0xF4 gives 500, which value() prints as 5.00. The slot is not checked here,
// so the reply's size must be, as readRegisters does.
std::uint16_t reg(const protocol::Bytes& reply, std::size_t slot)
{
    return static_cast<std::uint16_t>(reply[3 + 2 * slot] << 8 | reply[4 + 2 * slot]);
}

// Hundredths as the value a query answers: 5.00, 0.10.
std::string value(std::uint16_t hundredths) { return protocol::FormatHundredths(hundredths); }

// Checks a command's parameter count: exactly n, or (optional) n or none.
bool countIs(const Unit& unit, std::size_t n, int& error)
{
    // error is written only on a mismatch, so the caller must pass it in as kNone; the handlers
    // pass the one of a fresh Result.
    if (unit.parameters.size() < n)
        error = err::kMissingParameter;
    else if (unit.parameters.size() > n)
        error = err::kParameterNotAllowed;
    return error == err::kNone;
}

} // namespace

// Keeps a reference to link, which must outlive the session.
Session::Session(ModuleLink& link, std::uint8_t address, std::string version)
    : link_(link), address_(address), version_(std::move(version))
{
}

std::optional<std::string> Session::execute(std::string_view line)
{
    bool unterminated = false;
    const auto units = SplitUnits(line, &unterminated);
    // Starts empty for each line, so no header path carries over from the line before.
    std::vector<std::string> path;
    std::vector<std::string> answers;
    bool anyQuery = false;
    bool failed = false;
    for (std::size_t k = 0; k < units.size(); ++k) {
        if (units[k].empty())
            continue;   // an empty line, or "VOLT 5;" with its trailing ';'
        // Parsed even after a failure, because the query flag decides whether the unit still owes
        // an answer.
        ParsedUnit parsed = ParseUnit(units[k]);
        // The flag stands for the whole line and is charged to its last unit. An error ParseUnit
        // found there itself is kept.
        if (k + 1 == units.size() && unterminated && parsed.error == err::kNone) {
            parsed.error = err::kSyntax;
            parsed.detail = "unterminated string";
        }
        const bool query = parsed.unit.query;
        anyQuery = anyQuery || query;
        // Guard: after a failed unit nothing more of the line runs, and a query still answers.
        if (failed) {
            if (query)
                answers.emplace_back(kNotANumber);
            continue;
        }
        Result result;
        if (parsed.error != err::kNone) {
            result.error = parsed.error;
            result.detail = parsed.detail;
        } else if (auto command = MatchCommand(parsed.unit, path)) {
            result = run(*command, parsed.unit);
        } else {
            result.error = err::kUndefinedHeader;
            result.detail = parsed.unit.header;
        }
        if (result.error != err::kNone) {
            // At most one error per line gets here, as failed stops the rest. A SYST:ERR? later in
            // the same line is not run either, so the error stays queued for a later line.
            errors_.push(result.error, result.detail);
            failed = true;
        }
        // A query that succeeds without setting an answer also gives the not-a-number, so the
        // elements always match the queries in number and order. An answer set by a unit that is
        // no query is dropped here.
        if (query)
            answers.push_back(result.error == err::kNone && result.answer ? *result.answer
                                                                          : std::string(kNotANumber));
    }
    if (!anyQuery)
        return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        if (i)
            out.push_back(';');
        out += answers[i];
    }
    return out;
}

// Works in two stages: commands whose handlers count their own parameters return from the first
// switch, and the rest must have none before the second switch acts. A new command that takes
// parameters belongs in the first.
Session::Result Session::run(Command command, const Unit& unit)
{
    Result r;
    switch (command) {
    case Command::Voltage:
    case Command::Current:
        return unit.query ? querySetpoint(unit, command == Command::Voltage)
                          : setSetpoint(unit, command == Command::Voltage);
    case Command::Apply:
        return apply(unit);
    case Command::Output:
        return output(unit);
    case Command::MeasureVoltage:
    case Command::MeasureCurrent:
    case Command::MeasureInputVoltage:
        return measure(command, unit);
    default:
        break;
    }
    if (!countIs(unit, 0, r.error))
        return r;
    switch (command) {
    case Command::Idn: r.answer = identity(); break;
    // Writes only the output register's frame, with off; the stored setpoints are not touched.
    case Command::Rst: return write(protocol::BuildOutputFrame(address_, false));
    case Command::Cls: errors_.clear(); break;
    case Command::Opc: r.answer = "1"; break;   // every earlier command is done by now
    case Command::Wai: break;
    case Command::SystemError: r.answer = errors_.pop(); break;
    case Command::SystemVersion: r.answer = std::string(kScpiVersion); break;
    default: break;
    }
    return r;
}

// Checks the value before any exchange, so a bad parameter never reaches the module. Then it
// reads, replaces one setpoint and writes both. With cc stored as 100, VOLT 5 writes 1.00 A and
// 5.00 V; if the read fails, nothing is written.
Session::Result Session::setSetpoint(const Unit& unit, bool voltage)
{
    Result r;
    if (!countIs(unit, 1, r.error))
        return r;
    const SetpointValue v = ReadSetpoint(unit.parameters[0], voltage ? kVoltageLimits : kCurrentLimits);
    if (v.error != err::kNone) {
        r.error = v.error;
        r.detail = v.detail;
        return r;
    }
    // Guard: the module takes both setpoints in one write: keep the stored other one.
    const auto regs = readRegisters(r);
    if (!regs)
        return r;
    const std::uint16_t cc = voltage ? regs->cc : v.hundredths;
    const std::uint16_t cv = voltage ? v.hundredths : regs->cv;
    // The frame takes the current first, then the voltage, in units rather than hundredths.
    const auto frame = protocol::BuildSetpointFrame(address_, cc / 100.0, cv / 100.0);
    return write(*frame);   // hundredths always encode
}

Session::Result Session::querySetpoint(const Unit& unit, bool voltage)
{
    Result r;
    const SetpointLimits& limits = voltage ? kVoltageLimits : kCurrentLimits;
    if (unit.parameters.size() > 1) {
        r.error = err::kParameterNotAllowed;
        return r;
    }
    // A bound such as MIN or MAX is answered from the limits table, without an exchange with the
    // module.
    if (unit.parameters.size() == 1) {
        const auto bound = ReadBound(unit.parameters[0]);
        if (!bound) {
            r.error = err::kIllegalParameterValue;
            r.detail = unit.parameters[0].text;
            return r;
        }
        r.answer = value(*bound == Bound::Min ? limits.min : limits.max);
        return r;
    }
    if (const auto regs = readRegisters(r))
        r.answer = value(voltage ? regs->cv : regs->cc);
    return r;
}

// Needs no read before the write, as both setpoints are given. Parameters come voltage first, but
// the frame wants the current first. Both are checked before the write, and if both are bad the
// voltage's error is reported.
Session::Result Session::apply(const Unit& unit)
{
    Result r;
    if (unit.query) {
        if (!countIs(unit, 0, r.error))
            return r;
        if (const auto regs = readRegisters(r))
            r.answer = value(regs->cv) + "," + value(regs->cc);
        return r;
    }
    if (!countIs(unit, 2, r.error))
        return r;
    const SetpointValue v = ReadSetpoint(unit.parameters[0], kVoltageLimits);
    const SetpointValue c = ReadSetpoint(unit.parameters[1], kCurrentLimits);
    for (const SetpointValue* s : {&v, &c}) {
        if (s->error != err::kNone) {
            r.error = s->error;
            r.detail = s->detail;
            return r;
        }
    }
    return write(*protocol::BuildSetpointFrame(address_, c.hundredths / 100.0, v.hundredths / 100.0));
}

Session::Result Session::output(const Unit& unit)
{
    Result r;
    if (unit.query) {
        if (!countIs(unit, 0, r.error))
            return r;
        // Only a register value of exactly 1 reads as on.
        if (const auto regs = readRegisters(r))
            r.answer = std::string(1, regs->output == 1 ? '1' : '0');   // not = "1": GCC 12 -O3 -Wrestrict
        return r;
    }
    if (!countIs(unit, 1, r.error))
        return r;
    const BooleanValue b = ReadBoolean(unit.parameters[0]);
    if (b.error != err::kNone) {
        r.error = b.error;
        r.detail = unit.parameters[0].kind == Parameter::Kind::Character ? unit.parameters[0].text : "";
        return r;
    }
    return write(protocol::BuildOutputFrame(address_, b.on));
}

Session::Result Session::measure(Command command, const Unit& unit)
{
    Result r;
    if (!countIs(unit, 0, r.error))
        return r;
    if (const auto regs = readRegisters(r)) {
        switch (command) {
        case Command::MeasureVoltage: r.answer = value(regs->vout); break;
        case Command::MeasureCurrent: r.answer = value(regs->iout); break;
        default: r.answer = value(regs->vin); break;
        }
    }
    return r;
}

std::optional<Session::Registers> Session::readRegisters(Result& result)
{
    const Exchange x = link_.exchange(protocol::BuildReadFrame(address_));
    if (!x.ok()) {
        result.error = err::kHardware;
        result.detail = x.reason;
        return std::nullopt;
    }
    // The six registers, and nothing else, are what a read of six gives.
    if (x.reply.size() != kReadReplySize || x.reply[2] != 2 * protocol::kReadCount) {
        result.error = err::kHardware;
        result.detail = "wrong-length";
        return std::nullopt;
    }
    // The slots fill Registers in the order its fields are declared; reordering the fields would
    // silently swap values.
    return Registers{reg(x.reply, 0), reg(x.reply, 1), reg(x.reply, 2),
                     reg(x.reply, 3), reg(x.reply, 4), reg(x.reply, 5)};
}

Session::Result Session::write(const protocol::Bytes& frame)
{
    Result r;
    const Exchange x = link_.exchange(frame);
    if (!x.ok()) {
        r.error = err::kHardware;
        r.detail = x.reason;
    }
    return r;
}

// Builds the four comma-separated fields of an *IDN? answer, with the slave address in the serial
// number's place.
std::string Session::identity() const
{
    return std::string(kIdentityPrefix) + std::to_string(address_) + "," + version_;
}

} // namespace scpi
