// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi/commands.h"

#include "scpi/session.h"
#include "protocol/reply.h"

namespace scpi {

namespace {

constexpr std::string_view kScpiVersion = "1999.0";

// Hundredths as the value a query answers: 5.00, 0.10.
std::string value(std::uint16_t hundredths) { return protocol::FormatHundredths(hundredths); }

Outcome failure(int error, std::string detail = {}) { return {error, std::move(detail), std::nullopt}; }
Outcome answer(std::string text) { return {err::kNone, {}, std::move(text)}; }

// Checks a command's parameter count: exactly n.
bool countIs(const Unit& unit, std::size_t n, Outcome& out)
{
    if (unit.parameters.size() < n)
        out.error = err::kMissingParameter;
    else if (unit.parameters.size() > n)
        out.error = err::kParameterNotAllowed;
    return out.error == err::kNone;
}

// ---- IEEE 488.2 common commands -------------------------------------------

Outcome idn(Session& s, const Unit& u)
{
    Outcome out;
    if (countIs(u, 0, out))
        out.answer = s.identity();
    return out;
}

Outcome rst(Session& s, const Unit& u)
{
    Outcome out;
    return countIs(u, 0, out) ? s.write(protocol::BuildOutputFrame(s.address(), false)) : out;
}

Outcome cls(Session& s, const Unit& u)
{
    Outcome out;
    if (countIs(u, 0, out))
        s.errors().clear();
    return out;
}

Outcome opcQuery(Session&, const Unit& u)
{
    Outcome out;
    if (countIs(u, 0, out))
        out.answer = "1";   // every earlier command is done by now
    return out;
}

Outcome wai(Session&, const Unit& u)
{
    Outcome out;
    countIs(u, 0, out);
    return out;
}

// ---- SYSTem ---------------------------------------------------------------

Outcome systemErrorNext(Session& s, const Unit& u)
{
    Outcome out;
    if (countIs(u, 0, out))
        out.answer = s.errors().pop();
    return out;
}

Outcome systemVersion(Session&, const Unit& u)
{
    Outcome out;
    if (countIs(u, 0, out))
        out.answer = std::string(kScpiVersion);
    return out;
}

// ---- SOURce: setpoints and output -----------------------------------------

Outcome setSetpoint(Session& s, const Unit& u, bool voltage)
{
    Outcome out;
    if (!countIs(u, 1, out))
        return out;
    const SetpointValue v = ReadSetpoint(u.parameters[0], voltage ? kVoltageLimits : kCurrentLimits);
    if (v.error != err::kNone)
        return failure(v.error, v.detail);
    // Guard: the module takes both setpoints in one write: keep the stored other one.
    const auto regs = s.read(out);
    if (!regs)
        return out;
    const std::uint16_t cc = voltage ? regs->cc : v.hundredths;
    const std::uint16_t cv = voltage ? v.hundredths : regs->cv;
    return s.write(*protocol::BuildSetpointFrame(s.address(), cc / 100.0, cv / 100.0));   // hundredths always encode
}

Outcome querySetpoint(Session& s, const Unit& u, bool voltage)
{
    const SetpointLimits& limits = voltage ? kVoltageLimits : kCurrentLimits;
    if (u.parameters.size() > 1)
        return failure(err::kParameterNotAllowed);
    if (u.parameters.size() == 1) {
        const auto bound = ReadBound(u.parameters[0]);
        if (!bound)
            return failure(err::kIllegalParameterValue, u.parameters[0].text);
        return answer(value(*bound == Bound::Min ? limits.min : limits.max));
    }
    Outcome out;
    if (const auto regs = s.read(out))
        out.answer = value(voltage ? regs->cv : regs->cc);
    return out;
}

Outcome setVoltage(Session& s, const Unit& u) { return setSetpoint(s, u, true); }
Outcome queryVoltage(Session& s, const Unit& u) { return querySetpoint(s, u, true); }
Outcome setCurrent(Session& s, const Unit& u) { return setSetpoint(s, u, false); }
Outcome queryCurrent(Session& s, const Unit& u) { return querySetpoint(s, u, false); }

Outcome setApply(Session& s, const Unit& u)
{
    Outcome out;
    if (!countIs(u, 2, out))
        return out;
    const SetpointValue v = ReadSetpoint(u.parameters[0], kVoltageLimits);
    const SetpointValue c = ReadSetpoint(u.parameters[1], kCurrentLimits);
    for (const SetpointValue* x : {&v, &c})
        if (x->error != err::kNone)
            return failure(x->error, x->detail);
    return s.write(*protocol::BuildSetpointFrame(s.address(), c.hundredths / 100.0, v.hundredths / 100.0));
}

Outcome queryApply(Session& s, const Unit& u)
{
    Outcome out;
    if (!countIs(u, 0, out))
        return out;
    if (const auto regs = s.read(out))
        out.answer = value(regs->cv) + "," + value(regs->cc);
    return out;
}

Outcome setOutput(Session& s, const Unit& u)
{
    Outcome out;
    if (!countIs(u, 1, out))
        return out;
    const BooleanValue b = ReadBoolean(u.parameters[0]);
    if (b.error != err::kNone)
        return failure(b.error, u.parameters[0].kind == Parameter::Kind::Character ? u.parameters[0].text : "");
    return s.write(protocol::BuildOutputFrame(s.address(), b.on));
}

Outcome queryOutput(Session& s, const Unit& u)
{
    Outcome out;
    if (!countIs(u, 0, out))
        return out;
    if (const auto regs = s.read(out))
        out.answer = std::string(1, regs->output == 1 ? '1' : '0');   // not = "1": GCC 12 -O3 -Wrestrict
    return out;
}

// ---- MEASure --------------------------------------------------------------

template <std::uint16_t Registers::*Field>
Outcome measure(Session& s, const Unit& u)
{
    Outcome out;
    if (!countIs(u, 0, out))
        return out;
    if (const auto regs = s.read(out))
        out.answer = value((*regs).*Field);
    return out;
}

// Guard: no command changes the module's address (a broadcast retargets every module on the line).
constexpr CommandRow kCommands[] = {
    {"*IDN?", idn},
    {"*RST", rst},
    {"*CLS", cls},
    {"*OPC?", opcQuery},
    {"*WAI", wai},
    {"SYSTem:ERRor[:NEXT]?", systemErrorNext},
    {"SYSTem:VERSion?", systemVersion},
    {"[SOURce:]VOLTage[:LEVel][:IMMediate][:AMPLitude]", setVoltage},
    {"[SOURce:]VOLTage[:LEVel][:IMMediate][:AMPLitude]?", queryVoltage},
    {"[SOURce:]CURRent[:LEVel][:IMMediate][:AMPLitude]", setCurrent},
    {"[SOURce:]CURRent[:LEVel][:IMMediate][:AMPLitude]?", queryCurrent},
    {"APPLy", setApply},
    {"APPLy?", queryApply},
    {"OUTPut[:STATe]", setOutput},
    {"OUTPut[:STATe]?", queryOutput},
    {"MEASure[:SCALar]:VOLTage[:DC]?", measure<&Registers::vout>},
    {"MEASure[:SCALar]:CURRent[:DC]?", measure<&Registers::iout>},
    {"MEASure[:SCALar]:VOLTage:INPut?", measure<&Registers::vin>},
};

// The rows' patterns, parsed once.
const std::vector<Pattern>& patterns()
{
    static const std::vector<Pattern> parsed = [] {
        std::vector<Pattern> out;
        for (const CommandRow& row : kCommands)
            out.push_back(ParsePattern(row.pattern));
        return out;
    }();
    return parsed;
}

const CommandRow* findFrom(const std::vector<std::string>& mnemonics, bool common, bool query)
{
    const auto& all = patterns();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].common == common && all[i].query == query && MatchesPattern(all[i], mnemonics))
            return &kCommands[i];
    return nullptr;
}

} // namespace

std::span<const CommandRow> Commands() { return kCommands; }

const CommandRow* FindCommand(const Unit& unit, std::vector<std::string>& path)
{
    if (unit.common)
        return findFrom(unit.mnemonics, true, unit.query);
    if (!unit.absolute && !path.empty()) {
        std::vector<std::string> below = path;
        below.insert(below.end(), unit.mnemonics.begin(), unit.mnemonics.end());
        if (const CommandRow* row = findFrom(below, false, unit.query)) {
            below.pop_back();
            path = std::move(below);
            return row;
        }
    }
    if (const CommandRow* row = findFrom(unit.mnemonics, false, unit.query)) {
        path.assign(unit.mnemonics.begin(), unit.mnemonics.end() - 1);
        return row;
    }
    return nullptr;
}

} // namespace scpi
