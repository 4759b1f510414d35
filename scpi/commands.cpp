// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi/commands.h"

#include "scpi/instrument.h"
#include "scpi/session.h"
#include "psu/readfields.h"
#include "psu/requests.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

namespace scpi {

namespace {

constexpr std::string_view kScpiVersion = "1999.0";

// Hundredths as the value a query answers: 5.00, 0.10.
std::string value(std::uint16_t hundredths) { return psu::FormatHundredths(hundredths); }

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

// The one ON|OFF|1|0 parameter of a command; empty with the error in out.
std::optional<bool> onOff(const Unit& u, Outcome& out)
{
    if (!countIs(u, 1, out))
        return std::nullopt;
    const BooleanValue b = ReadBoolean(u.parameters[0]);
    if (b.error != err::kNone) {
        out = failure(b.error, u.parameters[0].kind == Parameter::Kind::Character ? u.parameters[0].text : "");
        return std::nullopt;
    }
    return b.on;
}

// A channel's module or its status: the instrument behind the session.
Instrument& inst(Session& s) { return s.instrument(); }

// A query with no parameter answering a number.
Outcome number(const Unit& u, unsigned n)
{
    Outcome out;
    if (countIs(u, 0, out))
        out.answer = std::to_string(n);
    return out;
}

// A command setting a register from its one whole-number parameter.
template <typename Set>
Outcome setRegister(const Unit& u, unsigned max, Set set, unsigned min = 0)
{
    Outcome out;
    if (!countIs(u, 1, out))
        return out;
    const IntegerValue v = ReadInteger(u.parameters[0], min, max);
    if (v.error != err::kNone)
        return failure(v.error, v.detail);
    set(v.value);
    return out;
}

// ---- IEEE 488.2 common commands -------------------------------------------

Outcome idn(Session& s, const Unit& u)
{
    Outcome out;
    if (countIs(u, 0, out))
        out.answer = s.identity();
    return out;
}

// Every channel's output off; a module that fails is named, the others still go off.
Task<Outcome> rst(Session& s, const Unit& u)
{
    Outcome out;
    if (!countIs(u, 0, out))
        co_return out;
    s.select(0);
    for (std::size_t ch = 0; ch < inst(s).channelCount(); ++ch) {
        const Outcome off = co_await s.write(ch, psu::BuildOutputFrame(inst(s).channel(ch).address, false));
        if (off.error == err::kNone)
            continue;
        if (out.error == err::kNone)
            out = off;   // the unit's own error
        else
            inst(s).pushError(off.error, off.detail);
    }
    co_return out;
}

Outcome cls(Session& s, const Unit& u)
{
    Outcome out;
    if (countIs(u, 0, out)) {
        inst(s).errors().clear();
        inst(s).status().clear();
    }
    return out;
}

Outcome ese(Session& s, const Unit& u)
{
    return setRegister(u, 255, [&](unsigned v) { inst(s).status().setEventEnable(std::uint8_t(v)); });
}
Outcome eseQuery(Session& s, const Unit& u) { return number(u, inst(s).status().eventEnable()); }

Outcome esrQuery(Session& s, const Unit& u)
{
    Outcome out;
    if (countIs(u, 0, out))
        out.answer = std::to_string(inst(s).status().takeEventStatus());
    return out;
}

// Every command is done when the next one runs: the operation is complete at once.
Outcome opc(Session& s, const Unit& u)
{
    Outcome out;
    if (countIs(u, 0, out))
        inst(s).status().setEvent(esr::kOperationComplete);
    return out;
}

Outcome opcQuery(Session&, const Unit& u) { return number(u, 1); }

Outcome wai(Session&, const Unit& u)
{
    Outcome out;
    countIs(u, 0, out);
    return out;
}

Outcome sre(Session& s, const Unit& u)
{
    return setRegister(u, 255, [&](unsigned v) { inst(s).status().setServiceEnable(std::uint8_t(v)); });
}
Outcome sreQuery(Session& s, const Unit& u) { return number(u, inst(s).status().serviceEnable()); }

Outcome stbQuery(Session& s, const Unit& u)
{
    return number(u, inst(s).status().statusByte(!inst(s).errors().empty(), s.messageAvailable()));
}

// A read of every module: 0 when each answers, else how many do not (each named in the queue).
Task<Outcome> tstQuery(Session& s, const Unit& u)
{
    Outcome out;
    if (!countIs(u, 0, out))
        co_return out;
    unsigned failed = 0;
    for (std::size_t ch = 0; ch < inst(s).channelCount(); ++ch) {
        Outcome r;
        const auto regs = co_await s.read(ch, r);
        if (!regs) {
            inst(s).pushError(r.error, r.detail);
            ++failed;
        }
    }
    out.answer = std::to_string(failed);
    co_return out;
}

// ---- SYSTem ---------------------------------------------------------------

Outcome systemErrorNext(Session& s, const Unit& u)
{
    Outcome out;
    if (countIs(u, 0, out))
        out.answer = s.errors().pop();
    return out;
}

Outcome systemErrorCount(Session& s, const Unit& u) { return number(u, unsigned(s.errors().size())); }

Outcome systemErrorAll(Session& s, const Unit& u)
{
    Outcome out;
    if (!countIs(u, 0, out))
        return out;
    std::string all = s.errors().pop();   // 0,"No error" when empty
    while (!s.errors().empty()) {
        all += ',';   // appended, not "," + ... (-Wrestrict: see cmake/common.cmake)
        all += s.errors().pop();
    }
    out.answer = std::move(all);
    return out;
}

Outcome systemVersion(Session&, const Unit& u)
{
    Outcome out;
    if (countIs(u, 0, out))
        out.answer = std::string(kScpiVersion);
    return out;
}

// ---- STATus ---------------------------------------------------------------

template <EventRegister& (Status::*Register)()>
Outcome statusEvent(Session& s, const Unit& u) { return number(u, (inst(s).status().*Register)().takeEvent()); }

// The condition now: every module is read first (one that does not answer shows as such).
template <EventRegister& (Status::*Register)()>
Task<Outcome> statusCondition(Session& s, const Unit& u)
{
    Outcome out;
    if (!countIs(u, 0, out))
        co_return out;
    for (std::size_t ch = 0; ch < inst(s).channelCount(); ++ch) {
        Outcome ignored;
        co_await s.read(ch, ignored);
    }
    out.answer = std::to_string((inst(s).status().*Register)().condition);
    co_return out;
}

template <EventRegister& (Status::*Register)()>
Outcome statusEnable(Session& s, const Unit& u)
{
    return setRegister(u, EventRegister::kMask, [&](unsigned v) { (inst(s).status().*Register)().enable = std::uint16_t(v); });
}

template <EventRegister& (Status::*Register)()>
Outcome statusEnableQuery(Session& s, const Unit& u) { return number(u, (inst(s).status().*Register)().enable); }

Outcome statusPreset(Session& s, const Unit& u)
{
    Outcome out;
    if (countIs(u, 0, out))
        inst(s).status().preset();
    return out;
}

// ---- INSTrument: the channel of this connection ----------------------------

Outcome instrumentSelect(Session& s, const Unit& u)
{
    Outcome out;
    if (!countIs(u, 1, out))
        return out;
    const Parameter& p = u.parameters[0];
    for (std::size_t ch = 0; ch < inst(s).channelCount(); ++ch) {
        if (p.kind == Parameter::Kind::Character && p.text == Instrument::channelName(ch)) {
            s.select(ch);
            return out;
        }
    }
    return failure(err::kIllegalParameterValue, p.text);
}

Outcome instrumentSelectQuery(Session& s, const Unit& u)
{
    Outcome out;
    if (countIs(u, 0, out))
        out.answer = Instrument::channelName(s.selected());
    return out;
}

Outcome instrumentNselect(Session& s, const Unit& u)
{
    return setRegister(u, unsigned(inst(s).channelCount()), [&](unsigned n) { s.select(n - 1); }, 1);
}

Outcome instrumentNselectQuery(Session& s, const Unit& u) { return number(u, unsigned(s.selected() + 1)); }

Outcome instrumentCatalog(Session& s, const Unit& u)
{
    Outcome out;
    if (!countIs(u, 0, out))
        return out;
    std::string names;
    for (std::size_t ch = 0; ch < inst(s).channelCount(); ++ch) {
        names += ch ? ",\"" : "\"";
        names += Instrument::channelName(ch);
        names += '"';
    }
    out.answer = std::move(names);
    return out;
}

// ---- SOURce: setpoints and output -----------------------------------------

Task<Outcome> setSetpoint(Session& s, const Unit& u, bool voltage)
{
    Outcome out;
    if (!countIs(u, 1, out))
        co_return out;
    const SetpointValue v = ReadSetpoint(u.parameters[0], voltage ? kVoltageLimits : kCurrentLimits);
    if (v.error != err::kNone)
        co_return failure(v.error, v.detail);
    // Guard: the module takes both setpoints in one write: keep the stored other one.
    const auto regs = co_await s.read(out);
    if (!regs)
        co_return out;
    const std::uint16_t cc = voltage ? regs->currentSetpoint() : v.hundredths;
    const std::uint16_t cv = voltage ? v.hundredths : regs->voltageSetpoint();
    co_return co_await s.write(psu::BuildSetpointFrame(s.address(), cc, cv));
}

// A query of a value with MIN|MAX|DEF as its optional parameter: the
// answer for the parameter, or empty when there is none (the stored value
// is asked for).
std::optional<Outcome> limitedQuery(const Unit& u, const SetpointLimits& limits)
{
    if (u.parameters.size() > 1)
        return failure(err::kParameterNotAllowed);
    if (u.parameters.size() == 1) {
        const auto bound = ReadBound(u.parameters[0]);
        if (!bound)
            return failure(err::kIllegalParameterValue, u.parameters[0].text);
        return answer(value(BoundValue(*bound, limits)));
    }
    return std::nullopt;
}

Task<Outcome> querySetpoint(Session& s, const Unit& u, bool voltage)
{
    if (auto limited = limitedQuery(u, voltage ? kVoltageLimits : kCurrentLimits))
        co_return std::move(*limited);
    Outcome out;
    const auto regs = co_await s.read(out);
    if (regs)
        out.answer = value(voltage ? regs->voltageSetpoint() : regs->currentSetpoint());
    co_return out;
}

Task<Outcome> setVoltage(Session& s, const Unit& u) { return setSetpoint(s, u, true); }
Task<Outcome> queryVoltage(Session& s, const Unit& u) { return querySetpoint(s, u, true); }
Task<Outcome> setCurrent(Session& s, const Unit& u) { return setSetpoint(s, u, false); }
Task<Outcome> queryCurrent(Session& s, const Unit& u) { return querySetpoint(s, u, false); }

Task<Outcome> setApply(Session& s, const Unit& u)
{
    Outcome out;
    if (!countIs(u, 2, out))
        co_return out;
    const SetpointValue v = ReadSetpoint(u.parameters[0], kVoltageLimits);
    const SetpointValue c = ReadSetpoint(u.parameters[1], kCurrentLimits);
    for (const SetpointValue* x : {&v, &c})
        if (x->error != err::kNone)
            co_return failure(x->error, x->detail);
    co_return co_await s.write(psu::BuildSetpointFrame(s.address(), c.hundredths, v.hundredths));
}

Task<Outcome> queryApply(Session& s, const Unit& u)
{
    Outcome out;
    if (!countIs(u, 0, out))
        co_return out;
    const auto regs = co_await s.read(out);
    if (regs)
        out.answer = value(regs->voltageSetpoint()) + "," + value(regs->currentSetpoint());
    co_return out;
}

Task<Outcome> setOutput(Session& s, const Unit& u)
{
    Outcome out;
    const auto on = onOff(u, out);
    if (!on)
        co_return out;
    // Guard: a tripped protection keeps the output off until it is cleared.
    if (*on && inst(s).channel(s.selected()).tripped())
        co_return failure(err::kSettingsConflict, inst(s).detailFor(s.selected(), "protection tripped, OUTP:PROT:CLE first"));
    co_return co_await s.write(psu::BuildOutputFrame(s.address(), *on));
}

Task<Outcome> queryOutput(Session& s, const Unit& u)
{
    Outcome out;
    if (!countIs(u, 0, out))
        co_return out;
    const auto regs = co_await s.read(out);
    if (regs)
        out.answer = psu::FieldText(*regs, psu::FieldOf(psu::ReadSlot::OutputState), psu::Front::Scpi);
    co_return out;
}

Outcome clearProtection(Session& s, const Unit& u)
{
    Outcome out;
    if (!countIs(u, 0, out))
        return out;
    Channel& c = inst(s).channel(s.selected());
    c.overVoltage.tripped = false;
    c.overCurrent.tripped = false;
    inst(s).updateConditions();
    return out;
}

// ---- [SOURce:]VOLTage|CURRent:PROTection ----------------------------------

template <bool Voltage>
Protection& protection(Session& s)
{
    Channel& c = inst(s).channel(s.selected());
    return Voltage ? c.overVoltage : c.overCurrent;
}

template <bool Voltage>
Outcome setProtectionLevel(Session& s, const Unit& u)
{
    Outcome out;
    if (!countIs(u, 1, out))
        return out;
    const SetpointValue v = ReadSetpoint(u.parameters[0], Voltage ? kOverVoltageLimits : kOverCurrentLimits);
    if (v.error != err::kNone)
        return failure(v.error, v.detail);
    protection<Voltage>(s).level = v.hundredths;
    return out;
}

template <bool Voltage>
Outcome queryProtectionLevel(Session& s, const Unit& u)
{
    if (auto limited = limitedQuery(u, Voltage ? kOverVoltageLimits : kOverCurrentLimits))
        return std::move(*limited);
    return answer(value(protection<Voltage>(s).level));
}

template <bool Voltage>
Outcome setProtectionState(Session& s, const Unit& u)
{
    Outcome out;
    if (const auto on = onOff(u, out))
        protection<Voltage>(s).on = *on;
    return out;
}

template <bool Voltage>
Outcome queryProtectionState(Session& s, const Unit& u) { return number(u, protection<Voltage>(s).on ? 1 : 0); }

template <bool Voltage>
Outcome queryProtectionTripped(Session& s, const Unit& u) { return number(u, protection<Voltage>(s).tripped ? 1 : 0); }

// ---- MEASure --------------------------------------------------------------

// The query of read-back field I (psu::kReadFields[I]), as that row spells it.
template <std::size_t I>
Task<Outcome> measureField(Session& s, const Unit& u)
{
    Outcome out;
    if (!countIs(u, 0, out))
        co_return out;
    const auto regs = co_await s.read(out);
    if (regs)
        out.answer = psu::FieldText(*regs, psu::kReadFields[I], psu::Front::Scpi);
    co_return out;
}

// Output voltage x current from the one read, exactly: hundredths x hundredths, four decimals.
Task<Outcome> measurePower(Session& s, const Unit& u)
{
    Outcome out;
    if (!countIs(u, 0, out))
        co_return out;
    const auto regs = co_await s.read(out);
    if (regs) {
        const std::uint32_t p = std::uint32_t(regs->outputVoltage()) * regs->outputCurrent();
        std::string fraction = std::to_string(p % 10000);
        out.answer = std::to_string(p / 10000) + "." + std::string(4 - fraction.size(), '0') + fraction;
    }
    co_return out;
}

// Guard: no command changes the module's address (a broadcast retargets every module on the line).
constexpr CommandRow kFirstCommands[] = {
    {"*IDN?", idn, kOffLine},
    {"*RST", rst},
    {"*CLS", cls, kOffLine},
    {"*ESE", ese, kOffLine},
    {"*ESE?", eseQuery, kOffLine},
    {"*ESR?", esrQuery, kOffLine},
    {"*OPC", opc},
    {"*OPC?", opcQuery},
    {"*SRE", sre, kOffLine},
    {"*SRE?", sreQuery, kOffLine},
    {"*STB?", stbQuery, kOffLine},
    {"*TST?", tstQuery},
    {"*WAI", wai},
    {"SYSTem:ERRor[:NEXT]?", systemErrorNext, kOffLine},
    {"SYSTem:ERRor:COUNt?", systemErrorCount, kOffLine},
    {"SYSTem:ERRor:ALL?", systemErrorAll, kOffLine},
    {"SYSTem:VERSion?", systemVersion, kOffLine},
    {"STATus:OPERation[:EVENt]?", statusEvent<&Status::operation>, kOffLine},
    {"STATus:OPERation:CONDition?", statusCondition<&Status::operation>},   // reads every module
    {"STATus:OPERation:ENABle", statusEnable<&Status::operation>, kOffLine},
    {"STATus:OPERation:ENABle?", statusEnableQuery<&Status::operation>, kOffLine},
    {"STATus:QUEStionable[:EVENt]?", statusEvent<&Status::questionable>, kOffLine},
    {"STATus:QUEStionable:CONDition?", statusCondition<&Status::questionable>},   // reads every module
    {"STATus:QUEStionable:ENABle", statusEnable<&Status::questionable>, kOffLine},
    {"STATus:QUEStionable:ENABle?", statusEnableQuery<&Status::questionable>, kOffLine},
    {"STATus:PRESet", statusPreset, kOffLine},
    {"INSTrument[:SELect]", instrumentSelect, kOffLine},
    {"INSTrument[:SELect]?", instrumentSelectQuery, kOffLine},
    {"INSTrument:NSELect", instrumentNselect, kOffLine},
    {"INSTrument:NSELect?", instrumentNselectQuery, kOffLine},
    {"INSTrument:CATalog?", instrumentCatalog, kOffLine},
    {"[SOURce:]VOLTage[:LEVel][:IMMediate][:AMPLitude]", setVoltage},
    {"[SOURce:]VOLTage[:LEVel][:IMMediate][:AMPLitude]?", queryVoltage},
    {"[SOURce:]CURRent[:LEVel][:IMMediate][:AMPLitude]", setCurrent},
    {"[SOURce:]CURRent[:LEVel][:IMMediate][:AMPLitude]?", queryCurrent},
    {"[SOURce:]VOLTage:PROTection[:LEVel]", setProtectionLevel<true>},
    {"[SOURce:]VOLTage:PROTection[:LEVel]?", queryProtectionLevel<true>, kOffLine},
    {"[SOURce:]VOLTage:PROTection:STATe", setProtectionState<true>},
    {"[SOURce:]VOLTage:PROTection:STATe?", queryProtectionState<true>, kOffLine},
    {"[SOURce:]VOLTage:PROTection:TRIPped?", queryProtectionTripped<true>, kOffLine},
    {"[SOURce:]CURRent:PROTection[:LEVel]", setProtectionLevel<false>},
    {"[SOURce:]CURRent:PROTection[:LEVel]?", queryProtectionLevel<false>, kOffLine},
    {"[SOURce:]CURRent:PROTection:STATe", setProtectionState<false>},
    {"[SOURce:]CURRent:PROTection:STATe?", queryProtectionState<false>, kOffLine},
    {"[SOURce:]CURRent:PROTection:TRIPped?", queryProtectionTripped<false>, kOffLine},
    {"APPLy", setApply},
    {"APPLy?", queryApply},
    {"OUTPut[:STATe]", setOutput},
    {"OUTPut[:STATe]?", queryOutput},
    {"OUTPut:PROTection:CLEar", clearProtection},
};
// Then one MEASure query per read-back field that names one (measureRows), then these.
constexpr CommandRow kLastCommands[] = {
    {"MEASure[:SCALar]:POWer[:DC]?", measurePower},
};

constexpr std::size_t kMeasureCount = std::count_if(std::begin(psu::kReadFields), std::end(psu::kReadFields),
                                                    [](const psu::ReadField& f) { return f.scpiQuery != nullptr; });

template <std::size_t... I>
constexpr std::array<CommandRow, kMeasureCount> measureRows(std::index_sequence<I...>)
{
    const CommandRow all[] = {
        CommandRow{psu::kReadFields[I].scpiQuery ? psu::kReadFields[I].scpiQuery : "", measureField<I>}...};
    std::array<CommandRow, kMeasureCount> rows{};
    std::size_t n = 0;
    for (const CommandRow& row : all)
        if (!row.pattern.empty())
            rows[n++] = row;
    return rows;
}

template <std::size_t A, std::size_t B, std::size_t C>
constexpr std::array<CommandRow, A + B + C> joined(const CommandRow (&a)[A], const std::array<CommandRow, B>& b,
                                                    const CommandRow (&c)[C])
{
    std::array<CommandRow, A + B + C> out{};
    std::copy(std::begin(a), std::end(a), out.begin());
    std::copy(b.begin(), b.end(), out.begin() + A);
    std::copy(std::begin(c), std::end(c), out.begin() + A + B);
    return out;
}

constexpr auto kCommands =
    joined(kFirstCommands, measureRows(std::make_index_sequence<std::size(psu::kReadFields)>{}), kLastCommands);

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

ParsedLine ParseLine(std::string_view line)
{
    bool unterminated = false;
    const auto texts = SplitUnits(line, &unterminated);
    ParsedLine out;
    // The path each unit's header is found from: the one the units before it
    // left, as when they run one after another (a unit that does not read
    // leaves it alone).
    std::vector<std::string> path;
    for (std::size_t k = 0; k < texts.size(); ++k) {
        if (texts[k].empty())
            continue;   // an empty line, or "VOLT 5;" with its trailing ';'
        LineUnit unit{ParseUnit(texts[k]), nullptr};
        if (k + 1 == texts.size() && unterminated && unit.parsed.error == err::kNone) {
            unit.parsed.error = err::kSyntax;
            unit.parsed.detail = "unterminated string";
        }
        if (unit.parsed.error == err::kNone)
            unit.row = FindCommand(unit.parsed.unit, path);
        out.needsLine = out.needsLine || (unit.row && unit.row->line == LineUse::Needed);
        out.anyQuery = out.anyQuery || unit.parsed.unit.query;
        out.units.push_back(std::move(unit));
    }
    return out;
}

} // namespace scpi
