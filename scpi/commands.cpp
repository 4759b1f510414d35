// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi/commands.h"

#include "scpi/channelrules.h"
#include "scpi/channeltargets.h"
#include "scpi/instrument.h"
#include "scpi/sequences.h"
#include "scpi/session.h"
#include "files/savedstates.h"
#include "psu/readfields.h"
#include "psu/requests.h"

#include <QFileInfo>

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <utility>

namespace scpi {

namespace {

// Carries out parsed SCPI commands on the session, the instrument and its modules. FindCommand
// matches a unit's mnemonics against the command table and returns the row; the row's handler
// takes the session and the unit and returns an Outcome with an error, an answer or neither.
// Handlers that take a parameter check the count before indexing it and parse it before they
// change anything. Setpoint, output and measurement handlers exchange frames with a module through
// the session, while protection settings, channel selection and status registers are kept in
// memory.
constexpr std::string_view kScpiVersion = "1999.0";

// Hundredths as the value a query answers: 5.00, 0.10.
std::string value(std::uint16_t hundredths) { return psu::FormatHundredths(hundredths); }

// An Outcome made here has an error and no answer; answer() makes the opposite. Handlers with
// neither to report return a default Outcome.
Outcome failure(int error, std::string detail = {}) { return {error, std::move(detail), std::nullopt}; }
Outcome answer(std::string text) { return {err::kNone, {}, std::move(text)}; }

// Checks a command's parameter count: exactly n.
bool countIs(const Unit& unit, std::size_t n, Outcome& out)
{
    // The error is left in out, so a caller whose check fails simply returns out. The result is
    // read back from out.error, so out has to arrive without an error: a leftover one would make a
    // correct count fail.
    if (unit.parameters.size() < n)
        out.error = err::kMissingParameter;
    else if (unit.parameters.size() > n)
        out.error = err::kParameterNotAllowed;
    return out.error == err::kNone;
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
    // The range is handed to the parser and set runs only on success, so a refused value leaves
    // the register as it was. The narrowing casts in the callers depend on the maximum: *ESE
    // passes 255, because 256 would wrap to 0 in a uint8_t.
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

Outcome cls(Session& s, const Unit& u)
{
    Outcome out;
    // A *CLS with a surplus parameter clears neither the errors nor the status.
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
    // Reading this register clears it under IEEE 488.2, so the count is checked first and a
    // refused query leaves the events for the next one.
    if (countIs(u, 0, out))
        out.answer = std::to_string(inst(s).status().takeEventStatus());
    return out;
}

Outcome sre(Session& s, const Unit& u)
{
    return setRegister(u, 255, [&](unsigned v) { inst(s).status().setServiceEnable(std::uint8_t(v)); });
}
Outcome sreQuery(Session& s, const Unit& u) { return number(u, inst(s).status().serviceEnable()); }

Outcome stbQuery(Session& s, const Unit& u)
{
    // The error queue and the waiting output are looked at when the query runs and passed in, so
    // those two facts are current in the status byte.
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
    // An entry is popped only when the count is right, so a malformed query does not use one up.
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

Outcome systemErrorCode(Session& s, const Unit& u)
{
    Outcome out;
    if (countIs(u, 0, out))
        out.answer = std::to_string(s.errors().popCode());
    return out;
}

// SYSTem:REMote, :LOCal, :RWLock: there is no front panel to lock; scripts that send them go on.
Outcome systemRemote(Session&, const Unit& u)
{
    Outcome out;
    countIs(u, 0, out);
    return out;
}

// ---- STATus ---------------------------------------------------------------

// The register a STATus unit names: the top one of its structure, the
// INSTrument one, or the ISUMmary of the channel its suffix names (1 when
// there is none).
enum class Level { Top, Instrument, Summary };

template <bool Questionable>
StatusStructure& structure(Session& s)
{
    return Questionable ? inst(s).status().questionableStructure() : inst(s).status().operationStructure();
}

template <bool Questionable, Level L>
EventRegister* registerOf(Session& s, const Unit& u, Outcome& out)
{
    StatusStructure& st = structure<Questionable>(s);
    if (L == Level::Top)
        return &st.top();
    if (L == Level::Instrument)
        return &st.instrument();
    const unsigned n = u.channelSuffix.value_or(1);
    if (n == 0 || n > st.channelCount()) {
        out = failure(err::kHeaderSuffixOutOfRange, u.header + " (1 to " + std::to_string(st.channelCount()) + ")");
        return nullptr;
    }
    return &st.channel(n - 1);
}

// The event register, cleared by the read (the summaries above it follow).
template <bool Questionable, Level L>
Outcome statusEvent(Session& s, const Unit& u)
{
    Outcome out;
    EventRegister* r = registerOf<Questionable, L>(s, u, out);
    if (!r || !countIs(u, 0, out))
        return out;
    out.answer = std::to_string(r->takeEvent());
    structure<Questionable>(s).refresh();
    return out;
}

// The condition as the last reads left it (the background poll keeps it current).
template <bool Questionable, Level L>
Outcome statusCondition(Session& s, const Unit& u)
{
    Outcome out;
    EventRegister* r = registerOf<Questionable, L>(s, u, out);
    if (r && countIs(u, 0, out))
        out.answer = std::to_string(r->condition);
    return out;
}

// ENABle, PTRansition, NTRansition: a whole number 0..32767; the summaries follow at once.
template <bool Questionable, Level L, std::uint16_t EventRegister::*Field>
Outcome statusSet(Session& s, const Unit& u)
{
    Outcome out;
    EventRegister* r = registerOf<Questionable, L>(s, u, out);
    if (!r)
        return out;
    out = setRegister(u, EventRegister::kMask, [&](unsigned v) { r->*Field = std::uint16_t(v); });
    structure<Questionable>(s).refresh();
    return out;
}

template <bool Questionable, Level L, std::uint16_t EventRegister::*Field>
Outcome statusGet(Session& s, const Unit& u)
{
    Outcome out;
    EventRegister* r = registerOf<Questionable, L>(s, u, out);
    return r ? number(u, r->*Field) : out;
}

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
    // The parameter must be character data and equal the channel name exactly; another kind is
    // refused even with the same text. When no name matches, the selection stays as it was.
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
    return setRegister(
        u, unsigned(inst(s).channelCount()), [&](unsigned n) { s.select(n - 1); }, 1);
}

Outcome instrumentNselectQuery(Session& s, const Unit& u) { return number(u, unsigned(s.selected() + 1)); }

Outcome instrumentCatalog(Session& s, const Unit& u)
{
    Outcome out;
    if (!countIs(u, 0, out))
        return out;
    std::string names;
    for (std::size_t ch = 0; ch < inst(s).channelCount(); ++ch) {
        // Every name after the first brings its own comma, so two channels give two quoted names
        // with one comma between them, and no channels give an empty answer.
        names += ch ? ",\"" : "\"";
        names += Instrument::channelName(ch);
        names += '"';
    }
    out.answer = std::move(names);
    return out;
}

Outcome instrumentCatalogFull(Session& s, const Unit& u)
{
    Outcome out;
    if (!countIs(u, 0, out))
        return out;
    std::string all;
    for (std::size_t ch = 0; ch < inst(s).channelCount(); ++ch) {
        all += ch ? ",\"" : "\"";
        all += Instrument::channelName(ch);
        all += "\",";
        all += std::to_string(ch + 1);
    }
    out.answer = std::move(all);
    return out;
}

// No options: IEEE 488.2's answer for none.
Outcome optQuery(Session&, const Unit& u) { return number(u, 0); }

// ---- Channels: what a channel-bound command acts on -----------------------

// The channels a channel-bound unit names: its channel list, its header's
// suffix, or the connection's channel (scpi/channeltargets.h).
ChannelTargets targetsOf(Session& s, const Unit& u)
{
    return ResolveChannels(u.parameters, u.channelSuffix, s.selected(), inst(s).channelCount(), u.header);
}

bool countIs(const std::vector<Parameter>& p, std::size_t n, Outcome& out)
{
    if (p.size() < n)
        out.error = err::kMissingParameter;
    else if (p.size() > n)
        out.error = err::kParameterNotAllowed;
    return out.error == err::kNone;
}

// What a setting does on one channel, decided before anything is sent: a
// refusal, or the instrument's own change and the frames for the module.
struct Plan {
    Outcome refusal;
    std::function<void()> apply;           // the instrument's part, before the frames
    std::vector<protocol::Bytes> frames;   // to the channel's module, in order
};
using Planner = Task<Plan> (*)(Session& s, std::size_t ch, const std::vector<Parameter>& p);
using ChannelQuery = Task<Outcome> (*)(Session& s, std::size_t ch, const std::vector<Parameter>& p);

Plan refuse(int error, std::string detail = {})
{
    Plan p;
    p.refusal = failure(error, std::move(detail));
    return p;
}

// Writes each channel's frames; the first failure is the outcome, later ones go to the queue.
Task<Outcome> send(Session& s, std::size_t ch, std::vector<protocol::Bytes> frames, Outcome out)
{
    for (const protocol::Bytes& frame : frames) {
        const Outcome w = co_await s.write(ch, frame);
        if (w.error == err::kNone)
            continue;
        if (out.error == err::kNone)
            out = w;
        else
            inst(s).pushError(w.error, w.detail);
        break;   // the rest of this channel's frames would build on the one that failed
    }
    co_return out;
}

// A setting on its channels: every channel is planned first, and nothing is
// done on any when one refuses; then each channel's change and frames.
template <Planner P>
Task<Outcome> setting(Session& s, const Unit& u)
{
    const ChannelTargets t = targetsOf(s, u);
    if (t.error != err::kNone)
        co_return failure(t.error, t.detail);
    std::vector<Plan> plans;
    for (const std::size_t ch : t.channels) {
        Plan p = co_await P(s, ch, t.parameters);
        if (p.refusal.error != err::kNone)
            co_return p.refusal;
        plans.push_back(std::move(p));
    }
    Outcome out;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        if (plans[i].apply)
            plans[i].apply();
        out = co_await send(s, t.channels[i], plans[i].frames, std::move(out));
    }
    inst(s).updateConditions();
    co_return out;
}

// A query on its channels, the answers comma-separated in list order.
template <ChannelQuery Q>
Task<Outcome> query(Session& s, const Unit& u)
{
    const ChannelTargets t = targetsOf(s, u);
    if (t.error != err::kNone)
        co_return failure(t.error, t.detail);
    std::vector<std::string> answers;
    for (const std::size_t ch : t.channels) {
        Outcome one = co_await Q(s, ch, t.parameters);
        if (one.error != err::kNone)
            co_return one;
        answers.push_back(one.answer.value_or(std::string()));
    }
    co_return answer(JoinAnswers(answers));
}

// A query of a value with MIN|MAX|DEF as its optional parameter: the
// answer for the parameter, or empty when there is none (the stored value
// is asked for).
std::optional<Outcome> limitedQuery(const std::vector<Parameter>& p, const SetpointLimits& limits)
{
    if (p.size() > 1)
        return failure(err::kParameterNotAllowed);
    if (p.size() == 1) {
        const auto bound = ReadBound(p[0]);
        if (!bound)
            return failure(err::kIllegalParameterValue, p[0].text);
        return answer(value(BoundValue(*bound, limits)));
    }
    return std::nullopt;
}

// The one ON|OFF|number parameter of a setting; empty with the error in out.
std::optional<bool> onOff(const std::vector<Parameter>& p, Outcome& out)
{
    if (!countIs(p, 1, out))
        return std::nullopt;
    const BooleanValue b = ReadBoolean(p[0]);
    if (b.error != err::kNone) {
        out = failure(b.error, p[0].kind == Parameter::Kind::Character ? p[0].text : "");
        return std::nullopt;
    }
    return b.on;
}

Channel& channel(Session& s, std::size_t ch) { return inst(s).channel(ch); }
std::uint8_t addressOf(Session& s, std::size_t ch) { return inst(s).channel(ch).address; }

// A -221 naming the channel when setpoints and protections conflict (why not empty), or nothing.
std::optional<Plan> conflictRefusal(Session& s, std::size_t ch, const std::string& why)
{
    if (why.empty())
        return std::nullopt;
    return refuse(err::kSettingsConflict, inst(s).detailFor(ch, why));
}

// A -221 for a channel's setpoints against its protections, or nothing.
std::optional<Plan> conflictOf(Session& s, std::size_t ch, std::uint16_t voltage, std::uint16_t current)
{
    return conflictRefusal(s, ch, channel(s, ch).conflict(voltage, current));
}

// ---- SOURce: setpoints and output -----------------------------------------

// VOLT <V>|MIN|MAX|DEF|UP|DOWN: the stored pair is read (the module takes
// both setpoints in one write), the new one checked against the protections.
template <bool Voltage>
Task<Plan> planSetpoint(Session& s, std::size_t ch, const std::vector<Parameter>& p)
{
    Outcome out;
    if (!countIs(p, 1, out))
        co_return Plan{out, {}, {}};
    const SetpointLimits& limits = Voltage ? kVoltageLimits : kCurrentLimits;
    const bool step = p[0].kind == Parameter::Kind::Character && (p[0].text == "UP" || p[0].text == "DOWN");
    SetpointValue v = step ? SetpointValue{} : ReadSetpoint(p[0], limits);
    if (v.error != err::kNone)
        co_return refuse(v.error, v.detail);
    // Guard: the module takes both setpoints in one write: keep the stored other one.
    const auto regs = co_await s.read(ch, out);
    if (!regs)
        co_return Plan{out, {}, {}};
    if (step) {
        const std::uint16_t present = Voltage ? regs->voltageSetpoint() : regs->currentSetpoint();
        const Channel& c = channel(s, ch);
        v = StepSetpoint(present, Voltage ? c.voltageStep : c.currentStep, p[0].text == "UP", limits);
        if (v.error != err::kNone)
            co_return refuse(v.error, v.detail);
    }
    const std::uint16_t cc = Voltage ? regs->currentSetpoint() : v.hundredths;
    const std::uint16_t cv = Voltage ? v.hundredths : regs->voltageSetpoint();
    // Guard: a setpoint above an active protection level is refused before anything is sent.
    if (auto conflict = conflictOf(s, ch, cv, cc))
        co_return std::move(*conflict);
    Plan plan;
    plan.frames.push_back(psu::BuildSetpointFrame(addressOf(s, ch), cc, cv));
    co_return plan;
}

template <bool Voltage>
Task<Outcome> querySetpoint(Session& s, std::size_t ch, const std::vector<Parameter>& p)
{
    if (auto limited = limitedQuery(p, Voltage ? kVoltageLimits : kCurrentLimits))
        co_return std::move(*limited);
    Outcome out;
    const auto regs = co_await s.read(ch, out);
    if (regs)
        out.answer = value(Voltage ? regs->voltageSetpoint() : regs->currentSetpoint());
    co_return out;
}

Task<Plan> planApply(Session& s, std::size_t ch, const std::vector<Parameter>& p)
{
    Outcome out;
    if (!countIs(p, 2, out))
        co_return Plan{out, {}, {}};
    const SetpointValue v = ReadSetpoint(p[0], kVoltageLimits);
    const SetpointValue c = ReadSetpoint(p[1], kCurrentLimits);
    for (const SetpointValue* x : {&v, &c})
        if (x->error != err::kNone)
            co_return refuse(x->error, x->detail);
    if (auto conflict = conflictOf(s, ch, v.hundredths, c.hundredths))
        co_return std::move(*conflict);
    Plan plan;
    plan.frames.push_back(psu::BuildSetpointFrame(addressOf(s, ch), c.hundredths, v.hundredths));
    co_return plan;
}

Task<Outcome> queryApply(Session& s, std::size_t ch, const std::vector<Parameter>& p)
{
    Outcome out;
    if (!countIs(p, 0, out))
        co_return out;
    const auto regs = co_await s.read(ch, out);
    if (regs)
        out.answer = value(regs->voltageSetpoint()) + "," + value(regs->currentSetpoint());
    co_return out;
}

// VOLT:TRIG and CURR:TRIG: the level the next trigger sets; nothing is sent now.
template <bool Voltage>
Task<Plan> planTriggered(Session& s, std::size_t ch, const std::vector<Parameter>& p)
{
    Outcome out;
    if (!countIs(p, 1, out))
        co_return Plan{out, {}, {}};
    const SetpointValue v = ReadSetpoint(p[0], Voltage ? kVoltageLimits : kCurrentLimits);
    if (v.error != err::kNone)
        co_return refuse(v.error, v.detail);
    Trigger& t = inst(s).trigger();
    co_return Plan{{},
                   [&t, ch, level = v.hundredths] {
                       TriggeredLevels& l = t.levels(ch);
                       (Voltage ? l.voltage : l.current) = level;
                   },
                   {}};
}

// The level waiting for the trigger, else the setpoint the module keeps.
template <bool Voltage>
Task<Outcome> queryTriggered(Session& s, std::size_t ch, const std::vector<Parameter>& p)
{
    if (auto limited = limitedQuery(p, Voltage ? kVoltageLimits : kCurrentLimits))
        co_return std::move(*limited);
    const TriggeredLevels& l = inst(s).trigger().levels(ch);
    if (const auto& level = Voltage ? l.voltage : l.current)
        co_return answer(value(*level));
    co_return co_await querySetpoint<Voltage>(s, ch, p);
}

template <bool Voltage>
Task<Plan> planStep(Session& s, std::size_t ch, const std::vector<Parameter>& p)
{
    Outcome out;
    if (!countIs(p, 1, out))
        co_return Plan{out, {}, {}};
    const SetpointValue v = ReadSetpoint(p[0], Voltage ? kVoltageStepLimits : kCurrentStepLimits);
    if (v.error != err::kNone)
        co_return refuse(v.error, v.detail);
    Channel& c = channel(s, ch);
    co_return Plan{{}, [&c, step = v.hundredths] { (Voltage ? c.voltageStep : c.currentStep) = step; }, {}};
}

template <bool Voltage>
Task<Outcome> queryStep(Session& s, std::size_t ch, const std::vector<Parameter>& p)
{
    if (auto limited = limitedQuery(p, Voltage ? kVoltageStepLimits : kCurrentStepLimits))
        co_return std::move(*limited);
    const Channel& c = channel(s, ch);
    co_return answer(value(Voltage ? c.voltageStep : c.currentStep));
}

Task<Plan> planOutput(Session& s, std::size_t ch, const std::vector<Parameter>& p)
{
    Outcome out;
    const auto on = onOff(p, out);
    if (!on)
        co_return Plan{out, {}, {}};
    // Guard: a tripped protection keeps the output off until it is cleared.
    if (*on && (channel(s, ch).tripped() || inst(s).sequences().watchdogTripped()))
        co_return refuse(err::kSettingsConflict, inst(s).detailFor(ch, "protection tripped, OUTP:PROT:CLE first"));
    Plan plan;
    plan.frames.push_back(psu::BuildOutputFrame(addressOf(s, ch), *on));
    co_return plan;
}

Task<Outcome> queryOutput(Session& s, std::size_t ch, const std::vector<Parameter>& p)
{
    Outcome out;
    if (!countIs(p, 0, out))
        co_return out;
    const auto regs = co_await s.read(ch, out);
    if (regs)
        out.answer = psu::FieldText(*regs, psu::FieldOf(psu::ReadSlot::OutputState), psu::Front::Scpi);
    co_return out;
}

Task<Plan> planClearProtection(Session& s, std::size_t ch, const std::vector<Parameter>& p)
{
    Outcome out;
    if (!countIs(p, 0, out))
        co_return Plan{out, {}, {}};
    Channel& c = channel(s, ch);
    co_return Plan{{},
                   [&s, &c] {
                       c.overVoltage.tripped = c.overCurrent.tripped = false;
                       c.overVoltage.aboveSinceMs.reset();
                       c.overCurrent.aboveSinceMs.reset();
                       inst(s).sequences().clearWatchdog();   // updates the conditions
                   },
                   {}};
}

Task<Plan> planProtectionDelay(Session& s, std::size_t ch, const std::vector<Parameter>& p)
{
    Outcome out;
    if (!countIs(p, 1, out))
        co_return Plan{out, {}, {}};
    const IntegerValue v = ReadDelay(p[0]);
    if (v.error != err::kNone)
        co_return refuse(v.error, v.detail);
    Channel& c = channel(s, ch);
    co_return Plan{{}, [&c, ms = v.value] { c.protectionDelayMs = ms; }, {}};
}

Task<Outcome> queryProtectionDelay(Session& s, std::size_t ch, const std::vector<Parameter>& p)
{
    if (p.size() > 1)
        co_return failure(err::kParameterNotAllowed);
    if (p.size() == 1) {
        const IntegerValue v = ReadDelay(p[0]);
        if (v.error != err::kNone || p[0].kind != Parameter::Kind::Character)
            co_return failure(err::kIllegalParameterValue, p[0].text);
        co_return answer(DelayText(v.value));
    }
    co_return answer(DelayText(channel(s, ch).protectionDelayMs));
}

// ---- [SOURce:]VOLTage|CURRent:PROTection ----------------------------------

template <bool Voltage>
Protection& protection(Session& s, std::size_t ch)
{
    Channel& c = channel(s, ch);
    return Voltage ? c.overVoltage : c.overCurrent;
}

// A level, or a protection switched on, that would be below the present
// setpoint is refused (-221): the setpoint is read when the protection is on.
template <bool Voltage>
Task<std::optional<Plan>> levelConflict(Session& s, std::size_t ch, bool on, std::uint16_t level)
{
    if (!on)
        co_return std::nullopt;
    Outcome out;
    const auto regs = co_await s.read(ch, out);
    if (!regs)
        co_return Plan{out, {}, {}};
    ProtectionSetting ovp = channel(s, ch).overVoltage.setting(), ocp = channel(s, ch).overCurrent.setting();
    (Voltage ? ovp : ocp) = {true, level};
    co_return conflictRefusal(s, ch, ProtectionConflict(regs->voltageSetpoint(), regs->currentSetpoint(), ovp, ocp));
}

template <bool Voltage>
Task<Plan> planProtectionLevel(Session& s, std::size_t ch, const std::vector<Parameter>& p)
{
    Outcome out;
    if (!countIs(p, 1, out))
        co_return Plan{out, {}, {}};
    const SetpointValue v = ReadSetpoint(p[0], Voltage ? kOverVoltageLimits : kOverCurrentLimits);
    if (v.error != err::kNone)
        co_return refuse(v.error, v.detail);
    Protection& pr = protection<Voltage>(s, ch);
    if (auto conflict = co_await levelConflict<Voltage>(s, ch, pr.on, v.hundredths))
        co_return std::move(*conflict);
    co_return Plan{{}, [&pr, level = v.hundredths] { pr.level = level; }, {}};
}

template <bool Voltage>
Task<Outcome> queryProtectionLevel(Session& s, std::size_t ch, const std::vector<Parameter>& p)
{
    if (auto limited = limitedQuery(p, Voltage ? kOverVoltageLimits : kOverCurrentLimits))
        co_return std::move(*limited);
    co_return answer(value(protection<Voltage>(s, ch).level));
}

template <bool Voltage>
Task<Plan> planProtectionState(Session& s, std::size_t ch, const std::vector<Parameter>& p)
{
    Outcome out;
    const auto on = onOff(p, out);
    if (!on)
        co_return Plan{out, {}, {}};
    Protection& pr = protection<Voltage>(s, ch);
    if (auto conflict = co_await levelConflict<Voltage>(s, ch, *on && !pr.on, pr.level))
        co_return std::move(*conflict);
    co_return Plan{{},
                   [&pr, on = *on] {
                       pr.on = on;
                       pr.aboveSinceMs.reset();
                   },
                   {}};
}

Outcome bit(const std::vector<Parameter>& p, bool set)
{
    Outcome out;
    if (countIs(p, 0, out))
        out.answer = std::string(1, set ? '1' : '0');
    return out;
}

template <bool Voltage>
Task<Outcome> queryProtectionState(Session& s, std::size_t ch, const std::vector<Parameter>& p)
{
    co_return bit(p, protection<Voltage>(s, ch).on);
}

template <bool Voltage>
Task<Outcome> queryProtectionTripped(Session& s, std::size_t ch, const std::vector<Parameter>& p)
{
    co_return bit(p, protection<Voltage>(s, ch).tripped);
}

// ---- MEASure, READ (a fresh read) and FETCh (the last reading) ------------

enum class Quantity { OutputVoltage, OutputCurrent, InputVoltage, Power, All };

std::string readingText(const Registers& r, Quantity q)
{
    switch (q) {
    case Quantity::OutputVoltage: return value(r.outputVoltage());
    case Quantity::OutputCurrent: return value(r.outputCurrent());
    case Quantity::InputVoltage: return value(r.inputVoltage());
    case Quantity::Power: return PowerText(r);
    case Quantity::All: break;
    }
    return AllMeasurementsText(r);
}

// The MEASure query of read-back field I (psu::kReadFields[I]), as that row spells it.
template <std::size_t I>
Task<Outcome> measureField(Session& s, std::size_t ch, const std::vector<Parameter>& p)
{
    Outcome out;
    if (!countIs(p, 0, out))
        co_return out;
    const auto regs = co_await s.read(ch, out);
    if (regs)
        out.answer = psu::FieldText(*regs, psu::kReadFields[I], psu::Front::Scpi);
    co_return out;
}

template <Quantity Q>
Task<Outcome> measure(Session& s, std::size_t ch, const std::vector<Parameter>& p)
{
    Outcome out;
    if (!countIs(p, 0, out))
        co_return out;
    const auto regs = co_await s.read(ch, out);
    if (regs)
        out.answer = readingText(*regs, Q);
    co_return out;
}

// Guard: FETCh never goes on the line; no reading, or a failed last read, is no value.
template <Quantity Q>
Task<Outcome> fetch(Session& s, std::size_t ch, const std::vector<Parameter>& p)
{
    Outcome out;
    if (!countIs(p, 0, out))
        co_return out;
    const Channel& c = channel(s, ch);
    if (!c.last)
        co_return failure(err::kDataStale,
                          inst(s).detailFor(ch, c.noReply ? "its last read failed" : "no reading yet"));
    co_return answer(readingText(*c.last, Q));
}

// ---- *RST, *SAV, *RCL ------------------------------------------------------

// Every channel: output off first, then both setpoints to DEF, the
// protections off at MAX with their trips cleared; the trigger idle; this
// connection selects CH1. A module that fails is named, the others go on.
Task<Outcome> rst(Session& s, const Unit& u)
{
    Outcome out;
    if (!countIs(u, 0, out))
        co_return out;
    s.select(0);
    inst(s).sequences().abortAll(QStringLiteral("*RST"));
    inst(s).trigger().reset(inst(s).channelCount());
    for (std::size_t ch = 0; ch < inst(s).channelCount(); ++ch) {
        channel(s, ch).reset();
        std::vector<protocol::Bytes> frames;
        frames.push_back(psu::BuildOutputFrame(addressOf(s, ch), false));
        frames.push_back(psu::BuildSetpointFrame(addressOf(s, ch), reset::kCurrent, reset::kVoltage));
        out = co_await send(s, ch, std::move(frames), std::move(out));
    }
    inst(s).updateConditions();
    co_return out;
}

// The one whole number 0..9 of *SAV and *RCL.
std::optional<int> stateNumber(const Unit& u, Outcome& out)
{
    if (!countIs(u, 1, out))
        return std::nullopt;
    const IntegerValue v = ReadInteger(u.parameters[0], 0, files::kSavedStateSlots - 1);
    if (v.error != err::kNone) {
        out = failure(v.error, v.detail);
        return std::nullopt;
    }
    return int(v.value);
}

// The saved states, or -253 naming the file and what is wrong with it.
std::optional<files::SavedStates> readStates(Session& s, Outcome& out)
{
    files::SavedStatesRead r = files::ReadSavedStates(inst(s).statesFile());
    if (!r.states) {
        // The file's own name, not its folder: the detail stays short enough to be read whole.
        QString why = r.error;
        if (why.startsWith(inst(s).statesFile()))
            why.replace(0, inst(s).statesFile().size(), QFileInfo(inst(s).statesFile()).fileName());
        out = failure(err::kCorruptMedia, why.toStdString());
    }
    return std::move(r.states);
}

std::string addressesOf(const std::vector<std::uint8_t>& a)
{
    std::string out;
    for (const std::uint8_t x : a) {
        if (!out.empty())
            out += '/';
        out += std::to_string(x);
    }
    return out;
}

// *SAV n: every channel's setpoints and output as its module has them, and
// its protections, kept as state n; the file is written whole or not at all.
Task<Outcome> sav(Session& s, const Unit& u)
{
    Outcome out;
    const auto n = stateNumber(u, out);
    if (!n)
        co_return out;
    files::SavedState state;
    for (std::size_t ch = 0; ch < inst(s).channelCount(); ++ch) {
        const auto regs = co_await s.read(ch, out);
        if (!regs)
            co_return out;
        const Channel& c = channel(s, ch);
        state.channels.push_back({c.address, regs->voltageSetpoint(), regs->currentSetpoint(), regs->outputOn(),
                                  c.overVoltage.on, c.overVoltage.level, c.overCurrent.on, c.overCurrent.level});
    }
    // Guard: a damaged file is left for a person to look at, not overwritten.
    auto states = readStates(s, out);
    if (!states)
        co_return out;
    states->saved[std::size_t(*n)] = std::move(state);
    QString why;
    if (!files::WriteSavedStates(inst(s).statesFile(), *states, &why))
        co_return failure(err::kMassStorage, why.toStdString());
    co_return out;
}

// *RCL n: each channel's protections and setpoints as saved; its output on
// only if it was on then and nothing conflicts (a setpoint above an active
// level, a trip): such a channel is named in the queue and stays off.
Task<Outcome> rcl(Session& s, const Unit& u)
{
    Outcome out;
    const auto n = stateNumber(u, out);
    if (!n)
        co_return out;
    const auto states = readStates(s, out);
    if (!states)
        co_return out;
    const auto& state = states->saved[std::size_t(*n)];
    if (!state)
        co_return failure(err::kIllegalParameterValue, "no state saved as " + std::to_string(*n));
    std::vector<std::uint8_t> saved, present;
    for (const auto& c : state->channels)
        saved.push_back(c.address);
    for (std::size_t ch = 0; ch < inst(s).channelCount(); ++ch)
        present.push_back(addressOf(s, ch));
    if (saved != present)
        co_return failure(err::kSettingsConflict,
                          "state " + std::to_string(*n) + " was saved for addresses " + addressesOf(saved)
                              + ", these are " + addressesOf(present));
    for (std::size_t ch = 0; ch < present.size(); ++ch) {
        const files::SavedChannel& kept = state->channels[ch];
        Channel& c = channel(s, ch);
        c.overVoltage = {kept.overVoltageOn, kept.overVoltageLevel, false, {}};
        c.overCurrent = {kept.overCurrentOn, kept.overCurrentLevel, false, {}};
        std::vector<protocol::Bytes> frames;
        const std::string why = c.conflict(kept.voltage, kept.current);
        if (!kept.output || !why.empty())
            frames.push_back(psu::BuildOutputFrame(c.address, false));
        if (why.empty())
            frames.push_back(psu::BuildSetpointFrame(c.address, kept.current, kept.voltage));
        else
            inst(s).pushError(err::kSettingsConflict, inst(s).detailFor(ch, why + ", its output stays off"));
        if (kept.output && why.empty())
            frames.push_back(psu::BuildOutputFrame(c.address, true));
        out = co_await send(s, ch, std::move(frames), std::move(out));
    }
    inst(s).updateConditions();
    co_return out;
}

// ---- Triggers ---------------------------------------------------------------

// The triggered levels to their modules: each channel's checked against its
// protections (one that conflicts is named in the queue and left as it is).
Task<Outcome> fire(Session& s)
{
    Outcome out;
    const std::vector<TriggeredLevels> levels = inst(s).trigger().take();
    for (std::size_t ch = 0; ch < levels.size(); ++ch) {
        if (!levels[ch].pending())
            continue;
        Outcome r;
        const auto regs = co_await s.read(ch, r);
        if (!regs) {
            inst(s).pushError(r.error, r.detail);
            continue;
        }
        const std::uint16_t cv = levels[ch].voltage.value_or(regs->voltageSetpoint());
        const std::uint16_t cc = levels[ch].current.value_or(regs->currentSetpoint());
        if (const std::string why = channel(s, ch).conflict(cv, cc); !why.empty()) {
            inst(s).pushError(err::kSettingsConflict, inst(s).detailFor(ch, why));
            continue;
        }
        std::vector<protocol::Bytes> frames;
        frames.push_back(psu::BuildSetpointFrame(addressOf(s, ch), cc, cv));
        out = co_await send(s, ch, std::move(frames), std::move(out));
    }
    co_return out;
}

// INITiate: the selected channel's list when LIST:VOLT or LIST:CURR gave it
// one, else the trigger system for the triggered levels.
Task<Outcome> initiate(Session& s, const Unit& u)
{
    Outcome out;
    if (!countIs(u, 0, out))
        co_return out;
    const ChannelList& list = inst(s).sequences().list(s.selected());
    if (!list.voltages.empty() || !list.currents.empty())
        co_return inst(s).sequences().initiate(s.selected());
    bool fires = false;
    if (const int e = inst(s).trigger().initiate(fires); e != err::kNone)
        co_return failure(e);
    if (fires)
        co_return co_await fire(s);
    co_return out;
}

template <bool Bus>
Task<Outcome> triggerNow(Session& s, const Unit& u)
{
    Outcome out;
    if (!countIs(u, 0, out))
        co_return out;
    // Every list that steps ONCE takes its next step; the triggered levels
    // go out when the trigger system was initiated.
    const bool listsRun = inst(s).sequences().anyRunning();
    inst(s).sequences().trigger();
    if (const int e = inst(s).trigger().trigger(Bus); e != err::kNone)
        co_return listsRun ? out : failure(e);
    co_return co_await fire(s);
}

Outcome triggerSource(Session& s, const Unit& u)
{
    Outcome out;
    if (!countIs(u, 1, out))
        return out;
    const Parameter& p = u.parameters[0];
    if (p.kind == Parameter::Kind::Character && p.text == "BUS")
        inst(s).trigger().setSource(Trigger::Source::Bus);
    else if (p.kind == Parameter::Kind::Character && (p.text == "IMM" || p.text == "IMMEDIATE"))
        inst(s).trigger().setSource(Trigger::Source::Immediate);
    else
        return failure(err::kIllegalParameterValue, p.text);
    return out;
}

Outcome triggerSourceQuery(Session& s, const Unit& u)
{
    Outcome out;
    if (countIs(u, 0, out))
        out.answer = inst(s).trigger().source() == Trigger::Source::Bus ? "BUS" : "IMM";
    return out;
}

// The eight rows of one status register: its event, condition, enable and filters.
// One row a line, as in the table below.
// clang-format off
#define PSU_STATUS_ROWS(prefix, Questionable, L)                                                      \
    {prefix "[:EVENt]?", statusEvent<Questionable, L>, kOffLine},                                     \
    {prefix ":CONDition?", statusCondition<Questionable, L>, kOffLine},                               \
    {prefix ":ENABle", statusSet<Questionable, L, &EventRegister::enable>, kOffLine},                 \
    {prefix ":ENABle?", statusGet<Questionable, L, &EventRegister::enable>, kOffLine},                \
    {prefix ":PTRansition", statusSet<Questionable, L, &EventRegister::positive>, kOffLine},          \
    {prefix ":PTRansition?", statusGet<Questionable, L, &EventRegister::positive>, kOffLine},         \
    {prefix ":NTRansition", statusSet<Questionable, L, &EventRegister::negative>, kOffLine},          \
    {prefix ":NTRansition?", statusGet<Questionable, L, &EventRegister::negative>, kOffLine}
// clang-format on

// Guard: no command changes the module's address (a broadcast retargets every module on the line).
constexpr CommandRow kFirstCommands[] = {
    {"*IDN?", idn, kOffLine},
    {"*RST", rst},
    {"*CLS", cls, kOffLine},
    {"*ESE", ese, kOffLine},
    {"*ESE?", eseQuery, kOffLine},
    {"*ESR?", esrQuery, kOffLine},
    {"*OPT?", optQuery, kOffLine},
    {"*SRE", sre, kOffLine},
    {"*SRE?", sreQuery, kOffLine},
    {"*STB?", stbQuery, kOffLine},
    {"*TST?", tstQuery},
    {"*SAV", sav},
    {"*RCL", rcl},
    {"*TRG", triggerNow<true>},
    {"SYSTem:ERRor[:NEXT]?", systemErrorNext, kOffLine},
    {"SYSTem:ERRor:CODE[:NEXT]?", systemErrorCode, kOffLine},
    {"SYSTem:ERRor:COUNt?", systemErrorCount, kOffLine},
    {"SYSTem:ERRor:ALL?", systemErrorAll, kOffLine},
    {"SYSTem:VERSion?", systemVersion, kOffLine},
    {"SYSTem:REMote", systemRemote, kOffLine},
    {"SYSTem:LOCal", systemRemote, kOffLine},
    {"SYSTem:RWLock", systemRemote, kOffLine},
    PSU_STATUS_ROWS("STATus:OPERation", false, Level::Top),
    PSU_STATUS_ROWS("STATus:OPERation:INSTrument", false, Level::Instrument),
    PSU_STATUS_ROWS("STATus:OPERation:INSTrument:ISUMmary#", false, Level::Summary),
    PSU_STATUS_ROWS("STATus:QUEStionable", true, Level::Top),
    PSU_STATUS_ROWS("STATus:QUEStionable:INSTrument", true, Level::Instrument),
    PSU_STATUS_ROWS("STATus:QUEStionable:INSTrument:ISUMmary#", true, Level::Summary),
    {"STATus:PRESet", statusPreset, kOffLine},
    {"INSTrument[:SELect]", instrumentSelect, kOffLine},
    {"INSTrument[:SELect]?", instrumentSelectQuery, kOffLine},
    {"INSTrument:NSELect", instrumentNselect, kOffLine},
    {"INSTrument:NSELect?", instrumentNselectQuery, kOffLine},
    {"INSTrument:CATalog?", instrumentCatalog, kOffLine},
    {"INSTrument:CATalog:FULL?", instrumentCatalogFull, kOffLine},
    {"[SOURce#:]VOLTage[:LEVel][:IMMediate][:AMPLitude]", setting<planSetpoint<true>>},
    {"[SOURce#:]VOLTage[:LEVel][:IMMediate][:AMPLitude]?", query<querySetpoint<true>>},
    {"[SOURce#:]CURRent[:LEVel][:IMMediate][:AMPLitude]", setting<planSetpoint<false>>},
    {"[SOURce#:]CURRent[:LEVel][:IMMediate][:AMPLitude]?", query<querySetpoint<false>>},
    {"[SOURce#:]VOLTage[:LEVel]:TRIGgered[:AMPLitude]", setting<planTriggered<true>>, kOffLine},
    {"[SOURce#:]VOLTage[:LEVel]:TRIGgered[:AMPLitude]?", query<queryTriggered<true>>},
    {"[SOURce#:]CURRent[:LEVel]:TRIGgered[:AMPLitude]", setting<planTriggered<false>>, kOffLine},
    {"[SOURce#:]CURRent[:LEVel]:TRIGgered[:AMPLitude]?", query<queryTriggered<false>>},
    {"[SOURce#:]VOLTage:STEP[:INCRement]", setting<planStep<true>>, kOffLine},
    {"[SOURce#:]VOLTage:STEP[:INCRement]?", query<queryStep<true>>, kOffLine},
    {"[SOURce#:]CURRent:STEP[:INCRement]", setting<planStep<false>>, kOffLine},
    {"[SOURce#:]CURRent:STEP[:INCRement]?", query<queryStep<false>>, kOffLine},
    {"[SOURce#:]VOLTage:PROTection[:LEVel]", setting<planProtectionLevel<true>>},
    {"[SOURce#:]VOLTage:PROTection[:LEVel]?", query<queryProtectionLevel<true>>, kOffLine},
    {"[SOURce#:]VOLTage:PROTection:STATe", setting<planProtectionState<true>>},
    {"[SOURce#:]VOLTage:PROTection:STATe?", query<queryProtectionState<true>>, kOffLine},
    {"[SOURce#:]VOLTage:PROTection:TRIPped?", query<queryProtectionTripped<true>>, kOffLine},
    {"[SOURce#:]CURRent:PROTection[:LEVel]", setting<planProtectionLevel<false>>},
    {"[SOURce#:]CURRent:PROTection[:LEVel]?", query<queryProtectionLevel<false>>, kOffLine},
    {"[SOURce#:]CURRent:PROTection:STATe", setting<planProtectionState<false>>},
    {"[SOURce#:]CURRent:PROTection:STATe?", query<queryProtectionState<false>>, kOffLine},
    {"[SOURce#:]CURRent:PROTection:TRIPped?", query<queryProtectionTripped<false>>, kOffLine},
    {"APPLy", setting<planApply>},
    {"APPLy?", query<queryApply>},
    {"OUTPut#[:STATe]", setting<planOutput>},
    {"OUTPut#[:STATe]?", query<queryOutput>},
    {"OUTPut#:PROTection:CLEar", setting<planClearProtection>, kOffLine},
    {"OUTPut#:PROTection:DELay", setting<planProtectionDelay>, kOffLine},
    {"OUTPut#:PROTection:DELay?", query<queryProtectionDelay>, kOffLine},
};
// Then one MEASure query per read-back field that names one (measureRows),
// then these; READ and FETCh take the forms of the MEASure queries.
constexpr CommandRow kLastCommands[] = {
    {"MEASure#[:SCALar]:POWer[:DC]?", query<measure<Quantity::Power>>},
    {"MEASure#[:SCALar]:ALL[:DC]?", query<measure<Quantity::All>>},
    {"READ#[:SCALar]:VOLTage[:DC]?", query<measure<Quantity::OutputVoltage>>},
    {"READ#[:SCALar]:CURRent[:DC]?", query<measure<Quantity::OutputCurrent>>},
    {"READ#[:SCALar]:VOLTage:INPut?", query<measure<Quantity::InputVoltage>>},
    {"READ#[:SCALar]:POWer[:DC]?", query<measure<Quantity::Power>>},
    {"READ#[:SCALar]:ALL[:DC]?", query<measure<Quantity::All>>},
    {"FETCh#[:SCALar]:VOLTage[:DC]?", query<fetch<Quantity::OutputVoltage>>, kOffLine},
    {"FETCh#[:SCALar]:CURRent[:DC]?", query<fetch<Quantity::OutputCurrent>>, kOffLine},
    {"FETCh#[:SCALar]:VOLTage:INPut?", query<fetch<Quantity::InputVoltage>>, kOffLine},
    {"FETCh#[:SCALar]:POWer[:DC]?", query<fetch<Quantity::Power>>, kOffLine},
    {"FETCh#[:SCALar]:ALL[:DC]?", query<fetch<Quantity::All>>, kOffLine},
    {"INITiate[:IMMediate]", initiate},
    {"TRIGger[:IMMediate]", triggerNow<false>},
    {"TRIGger:SOURce", triggerSource, kOffLine},
    {"TRIGger:SOURce?", triggerSourceQuery, kOffLine},
};
#undef PSU_STATUS_ROWS

constexpr std::size_t kMeasureCount = std::count_if(std::begin(psu::kReadFields), std::end(psu::kReadFields),
                                                    [](const psu::ReadField& f) { return f.scpiQuery != nullptr; });

template <std::size_t... I>
constexpr std::array<CommandRow, kMeasureCount> measureRows(std::index_sequence<I...>)
{
    const CommandRow all[] = {
        CommandRow{psu::kReadFields[I].scpiQuery ? psu::kReadFields[I].scpiQuery : "", query<measureField<I>>}...};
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

constexpr auto kCommands = joined(kFirstCommands, measureRows(std::make_index_sequence<std::size(psu::kReadFields)>{}),
                                  kLastCommands);

// Every row: the lists' and the watchdog's (scpi/sequences.cpp), then the rest.
const std::vector<CommandRow>& rows()
{
    static const std::vector<CommandRow> all = [] {
        const auto lists = SequenceCommands();
        std::vector<CommandRow> out(lists.begin(), lists.end());
        out.insert(out.end(), std::begin(kCommands), std::end(kCommands));
        return out;
    }();
    return all;
}

// The rows' patterns, parsed once.
const std::vector<Pattern>& patterns()
{
    static const std::vector<Pattern> parsed = [] {
        std::vector<Pattern> out;
        for (const CommandRow& row : rows())
            out.push_back(ParsePattern(row.pattern));
        return out;
    }();
    return parsed;
}

// The row the mnemonics name, and the suffix typed on its numbered node.
const CommandRow* findFrom(const std::vector<std::string>& mnemonics, bool common, bool query,
                           std::optional<unsigned>* suffix)
{
    const auto& all = patterns();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].common != common || all[i].query != query)
            continue;
        const auto suffixes = MatchSuffixes(all[i], mnemonics);
        if (!suffixes)
            continue;
        if (suffix) {
            suffix->reset();
            for (const auto& typed : *suffixes)
                if (typed)
                    *suffix = typed;
        }
        return &rows()[i];
    }
    return nullptr;
}

}   // namespace

std::span<const CommandRow> Commands() { return rows(); }

const CommandRow* FindCommand(const Unit& unit, std::vector<std::string>& path, std::optional<unsigned>* suffix)
{
    if (unit.common)
        return findFrom(unit.mnemonics, true, unit.query, suffix);
    if (!unit.absolute && !path.empty()) {
        std::vector<std::string> below = path;
        below.insert(below.end(), unit.mnemonics.begin(), unit.mnemonics.end());
        if (const CommandRow* row = findFrom(below, false, unit.query, suffix)) {
            below.pop_back();
            path = std::move(below);
            return row;
        }
    }
    if (const CommandRow* row = findFrom(unit.mnemonics, false, unit.query, suffix)) {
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
            unit.row = FindCommand(unit.parsed.unit, path, &unit.parsed.unit.channelSuffix);
        out.needsLine = out.needsLine || (unit.row && unit.row->line == LineUse::Needed);
        out.anyQuery = out.anyQuery || unit.parsed.unit.query;
        out.units.push_back(std::move(unit));
    }
    return out;
}

}   // namespace scpi
