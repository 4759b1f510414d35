// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi/sequences.h"

#include "psu/requests.h"
#include "scpi/instrument.h"
#include "scpi/session.h"

#include <chrono>
#include <cmath>

namespace scpi {

namespace {

constexpr std::int64_t kDefaultWatchdogMs = 10'000;
// Goes with the divisor 1000 in secondsText: a remainder below 1000 has at most three digits, so
// the number of padding zeros there does not go below zero.
constexpr int kMsDecimals = 3;
// What SCPI answers for an infinite count.
constexpr std::string_view kInfinity = "9.9E37";

// The module link as the sequencer's line: one owner of its own; results
// always come on a later turn of the event loop, as the sequencer expects.
class LinkLine : public seq::LineOwner {
public:
    explicit LinkLine(ModuleLink& link) : link_(link), owner_(link.newOwner()) {}
    // The callbacks handed to the link hold a pointer to this object, so the owner's exchanges are
    // cancelled before it goes.
    ~LinkLine() override { link_.cancel(owner_); }

    // Turns a link result into the sequencer's own form and hands it over in two stages: the
    // link's callback builds the result, a zero timer then delivers it. The generation is taken at
    // submission, so a result is matched against the state in which its request was made.
    void submit(const protocol::Bytes& request, Done done) override
    {
        link_.exchange(owner_, request, [this, gen = generation_, done = std::move(done)](Exchange x) {
            seq::ExchangeResult r;
            r.accepted = x.ok();
            r.reasonKey = r.accepted ? QString() : QString::fromStdString(ReasonOf(x));
            r.portLost = x.link != comlink::LinkError::None;
            r.reply = QByteArray(reinterpret_cast<const char*>(x.reply.data()), qsizetype(x.reply.size()));
            // After a link error the check that came with the exchange is not used: the sequencer
            // sees NoReply whatever it held.
            r.check = r.portLost ? protocol::ReplyCheck{protocol::ReplyVerdict::NoReply, 0} : x.check;
            // The zero timer makes done run after submit has returned, even if the link calls back
            // at once. With context_ as the timer's context, Qt drops the pending call when this
            // object is destroyed, so the captured pointer is not used afterwards.
            QTimer::singleShot(0, &context_, [this, gen, done, r] {
                if (gen == generation_)   // not dropped meanwhile
                    done(r);
            });
        });
    }
    void dropQueued() override
    {
        // Cancelling deals with what the link still holds; the new generation deals with results
        // already waiting in a zero timer. A request submitted at generation 0 whose result is in
        // the timer finds 1 here and is dropped.
        link_.cancel(owner_);
        ++generation_;
    }

private:
    ModuleLink& link_;
    Owner owner_;
    unsigned generation_ = 0;   // results on their way when it was dropped are not delivered
    QObject context_;
};

Outcome failure(int error, std::string detail = {}) { return {error, std::move(detail), std::nullopt}; }

// The steady clock does not jump when the system time is set. Its zero point has no meaning, so
// these values serve only for comparison with each other, as the watchdog uses them.
std::int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}   // namespace

// What one channel keeps between commands. The line is made at the first start and then kept,
// while the runner is replaced at each start. The runner refers to the line, so line stands before
// runner: members are destroyed in reverse order.
struct Sequences::Slot {
    ChannelList list;
    std::unique_ptr<LinkLine> line;
    std::unique_ptr<seq::Runner> runner;
};

// Builds the steps from the three lists, whose lengths must be equal or 1. With 3 voltages, 1
// current and 3 dwells n is 3 and the one current serves all three steps; with 3 voltages and 2
// currents the answer is kListsNotSameLength. Empty lists are refused first, as a length of 0 has
// no point to repeat. out is left alone by these length errors, but is already filled when
// CheckSequence refuses it.
Outcome ListSequence(const ChannelList& l, seq::Sequence& out)
{
    const std::size_t sizes[] = {l.voltages.size(), l.currents.size(), l.dwellsMs.size()};
    const char* names[] = {"LIST:VOLT", "LIST:CURR", "LIST:DWEL"};
    std::size_t n = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (sizes[i] == 0)
            return failure(err::kSettingsConflict, std::string(names[i]) + " empty");
        n = std::max(n, sizes[i]);
    }
    for (std::size_t i = 0; i < 3; ++i)
        if (sizes[i] != n && sizes[i] != 1)
            return failure(err::kListsNotSameLength,
                           std::string(names[i]) + " has " + std::to_string(sizes[i]) + " points, another "
                               + std::to_string(n));
    // The lengths were checked above to be n or 1, so v[k] stays in range for each k below n.
    const auto at = [](const auto& v, std::size_t k) { return v.size() == 1 ? v[0] : v[k]; };
    out = {};
    for (std::size_t k = 0; k < n; ++k)
        out.steps.push_back(seq::Step{at(l.voltages, k), at(l.currents, k), at(l.dwellsMs, k), true, false});
    out.repeats = l.count;
    out.end = seq::EndState::OutputOff;
    if (const std::string why = seq::CheckSequence(out); !why.empty())
        return failure(err::kSettingsConflict, why);
    return {};
}

// Makes one slot for each channel; the methods that take a channel index use it unchecked, so it
// must be below channelCount(). The watchdog gets a link owner of its own, apart from those of the
// lists' lines.
Sequences::Sequences(Instrument& instrument, ModuleLink& link)
    : instrument_(instrument), link_(link), watchdogOwner_(link.newOwner())
{
    for (std::size_t ch = 0; ch < instrument.channelCount(); ++ch)
        slots_.push_back(std::make_unique<Slot>());
    watchdog_.arm(0, 0);
    watchdogDelayMs_ = kDefaultWatchdogMs;
    watchdogTimer_.setSingleShot(true);
    // Qt's default coarse timer may be off by 5 percent, which would be half a second on a delay
    // of 10 s.
    watchdogTimer_.setTimerType(Qt::PreciseTimer);
    connect(&watchdogTimer_, &QTimer::timeout, this, &Sequences::watchdogDue);
}

Sequences::~Sequences()
{
    for (auto& s : slots_)
        s->runner.reset();   // before the lines they use
}

// Hands out the list itself, not a copy. Callers change it only while the channel is idle: the
// steps are copied at the start, but trigger() reads the once flag from here during the run.
ChannelList& Sequences::list(std::size_t ch) { return slots_[ch]->list; }

// False before the first start, when there is no runner yet. A finished runner stays in its slot
// until the next start, so its presence alone does not mean that a list runs.
bool Sequences::running(std::size_t ch) const { return slots_[ch]->runner && slots_[ch]->runner->isRunning(); }

bool Sequences::anyRunning() const
{
    for (std::size_t ch = 0; ch < slots_.size(); ++ch)
        if (running(ch))
            return true;
    return false;
}

std::uint16_t Sequences::operationBits(std::size_t ch) const
{
    if (!running(ch))
        return 0;
    return oper::kSweeping | (slots_[ch]->runner->waitingForTrigger() ? oper::kWaitingForTrigger : 0);
}

// Starts the channel's list. The refusals come first, so a running list, a tripped protection or a
// list that does not fit together leaves the slot's previous runner in place.
Outcome Sequences::initiate(std::size_t ch)
{
    if (running(ch))
        return failure(err::kInitIgnored, instrument_.detailFor(ch, "a list runs"));
    if (watchdog_.tripped() || instrument_.channel(ch).tripped())
        return failure(err::kSettingsConflict, instrument_.detailFor(ch, "protection tripped, OUTP:PROT:CLE first"));
    seq::Sequence s;
    if (const Outcome o = ListSequence(slots_[ch]->list, s); o.error != err::kNone)
        return failure(o.error, instrument_.detailFor(ch, o.detail));
    Slot& slot = *slots_[ch];
    if (!slot.line)
        slot.line = std::make_unique<LinkLine>(link_);
    // The old runner lives on until the event loop deletes it and still refers to the slot's line,
    // which is why the line is kept and not made anew with the runner.
    if (slot.runner)
        slot.runner.release()->deleteLater();   // it may be inside its own signal
    slot.runner = std::make_unique<seq::Runner>(*slot.line, instrument_.channel(ch).address);
    slot.runner->setPollPeriodMs(psu::kPollPeriodMs);
    slot.runner->setTriggeredSteps(slot.list.once);
    seq::Runner* r = slot.runner.get();
    // The signals are connected before start(), so that one sent from within it is not lost. The
    // comparison with r ignores an outcome from a runner that has since been replaced in the slot.
    connect(r, &seq::Runner::finished, this, [this, ch, r](const seq::Outcome& o) {
        if (slots_[ch]->runner.get() == r)
            finished(ch, o);
    });
    connect(r, &seq::Runner::stepStarted, this, [this] { updateBits(); });
    connect(r, &seq::Runner::triggerAwaited, this, [this] { updateBits(); });
    QString why;
    if (!r->start(s, &why))
        return failure(err::kSettingsConflict, instrument_.detailFor(ch, why.toStdString()));
    updateBits();
    return {};
}

// Only asks the runner to stop, and does nothing on an idle channel. Reporting, condition bits and
// waiting commands are dealt with in finished(), when the runner signals its outcome.
void Sequences::abort(std::size_t ch, const QString& why)
{
    if (running(ch))
        slots_[ch]->runner->stop(seq::StopReason::Stopped, why);
}

void Sequences::abortAll(const QString& why)
{
    for (std::size_t ch = 0; ch < slots_.size(); ++ch)
        abort(ch, why);
}

// Reaches the running lists of all channels that step by trigger; a list in AUTO steps on by its
// dwell times and is passed over.
void Sequences::trigger()
{
    for (std::size_t ch = 0; ch < slots_.size(); ++ch)
        if (running(ch) && slots_[ch]->list.once)
            slots_[ch]->runner->trigger();
    updateBits();
}

// Handles the end of one channel's list, then, if it was the last one running, completes what
// waited for all of them. When channel 1 ends while channel 2 still runs, the error and the bits
// are updated but a pending *OPC and the waiting coroutines stay as they are. Errors are queued
// before waiters resume, so a command that follows *WAI can already read them.
void Sequences::finished(std::size_t ch, const seq::Outcome& o)
{
    if (o.failed()) {
        // o.step counts from 0 and the message from 1: index 2 reads "at step 3".
        std::string detail = "list " + std::string(seq::StopReasonKey(o.reason)) + " at step "
            + std::to_string(o.step + 1);
        if (!o.detail.isEmpty())
            detail += ": " + o.detail.toStdString();
        if (!o.outputOff)
            detail += "; output off not confirmed";
        instrument_.pushError(o.reason == seq::StopReason::Watchdog ? err::kWatchdogTripped : err::kSequenceStopped,
                              instrument_.detailFor(ch, detail));
    }
    updateBits();
    // This relies on the runner no longer reporting itself as running when it signals its end;
    // otherwise the last list would return here and its waiters would not be resumed.
    if (anyRunning())
        return;
    // One flag stands for any number of *OPC commands sent during a run, so together they set the
    // event once.
    if (opcPending_) {
        opcPending_ = false;
        instrument_.status().setEvent(esr::kOperationComplete);
        instrument_.statusTouched();
    }
    // The waiters are moved out first, since a resumed coroutine may start a list and wait again,
    // which would change waiting_ during the loop. A waiter that no longer exists fails to lock
    // and is skipped.
    const auto waiting = std::exchange(waiting_, {});
    for (const auto& w : waiting)
        if (const auto h = w.lock())
            h->resume();
}

// Sets the operation complete event at once when nothing runs; otherwise finished() sets it after
// the last list.
void Sequences::completeWhenIdle()
{
    if (anyRunning())
        opcPending_ = true;
    else
        instrument_.status().setEvent(esr::kOperationComplete);
}

void Sequences::updateBits() { instrument_.updateConditions(); }

std::int64_t Sequences::nowMs() const { return steadyMs(); }

// While the watchdog is off the delay is only stored for the next switch-on. While it is armed it
// is armed anew with the new delay and the present time.
void Sequences::setWatchdogDelay(std::int64_t ms)
{
    watchdogDelayMs_ = ms;
    if (watchdog_.armed())
        watchdog_.arm(ms, nowMs());
    armWatchdog();
}

void Sequences::setWatchdogOn(bool on)
{
    if (on)
        watchdog_.arm(watchdogDelayMs_, nowMs());
    else
        watchdog_.disarm();
    armWatchdog();
}

void Sequences::clearWatchdog()
{
    watchdog_.clear(nowMs());
    instrument_.updateConditions();
    armWatchdog();
}

// Leaves the timer alone, so that a command costs no timer restart. With a delay of 10 s and a
// command at 4 s the timer still fires at 10 s; watchdogDue() then finds nothing due and starts it
// again for the remaining 4 s.
void Sequences::feed() { watchdog_.feed(nowMs()); }

// Brings the timer in line with the watchdog's due time, and so must follow each change of its
// state. A negative due time means there is nothing to wait for.
void Sequences::armWatchdog()
{
    const std::int64_t due = watchdog_.dueMs();
    if (due < 0) {
        watchdogTimer_.stop();
        return;
    }
    // A due time already past gives 0, which fires on the next turn of the event loop. The upper
    // bound keeps the value within an int: 86400 s is 86,400,000 ms.
    watchdogTimer_.start(int(std::clamp<std::int64_t>(due - nowMs(), 0, seq::kMaxWatchdogMs)));
}

// Runs when the timer fires. Running lists are stopped first, with the watchdog as the reason;
// then the channels without a running list are sent an output-off frame directly.
void Sequences::watchdogDue()
{
    if (!watchdog_.check(nowMs())) {
        armWatchdog();   // fed meanwhile
        return;
    }
    for (std::size_t ch = 0; ch < slots_.size(); ++ch)
        if (running(ch))
            slots_[ch]->runner->stop(seq::StopReason::Watchdog,
                                     QStringLiteral("no command for %1 s").arg(watchdogDelayMs_ / 1000.0));
    for (std::size_t ch = 0; ch < instrument_.channelCount(); ++ch) {
        if (running(ch))
            continue;   // its list switches it off
        // The frames are not waited for: a failed exchange queues a hardware error for its own
        // channel, separate from the trip error queued below.
        link_.exchange(watchdogOwner_, psu::BuildOutputFrame(instrument_.channel(ch).address, false),
                       [this, ch](Exchange x) {
                           if (!x.ok())
                               instrument_.pushError(err::kHardware,
                                                     instrument_.detailFor(ch, "watchdog: output off: " + ReasonOf(x)));
                       });
    }
    instrument_.pushError(err::kWatchdogTripped,
                          "no command for " + QString::number(watchdogDelayMs_ / 1000.0).toStdString()
                              + " s: every output off");
    instrument_.updateConditions();
}

// ---- the commands ------------------------------------------------------------

namespace {

Sequences& seqs(Session& s) { return s.instrument().sequences(); }

// Leaves out untouched when there are no parameters, so the caller can go on filling it. An error
// already in out also gives false.
bool noParameters(const Unit& u, Outcome& out)
{
    if (!u.parameters.empty())
        out.error = err::kParameterNotAllowed;
    return out.error == err::kNone;
}

// A time parameter in ms: seconds, or with the suffix S or MS; empty with
// the error in out.
std::optional<double> milliseconds(const Parameter& p, Outcome& out)
{
    // "1.5" and "1.5 S" give 1500, "250 MS" gives 250. The range is not checked here: the result
    // may be negative or infinite, and the callers test it before rounding.
    if (p.kind != Parameter::Kind::Numeric || (p.suffix != "" && p.suffix != "S" && p.suffix != "MS")) {
        out = failure(err::kIllegalParameterValue, p.text);
        return std::nullopt;
    }
    return p.number * (p.suffix == "MS" ? 1.0 : 1000.0);
}

// "1.500": ms as seconds with three decimals, as a query answers a time.
std::string secondsText(std::int64_t ms)
{
    // The remainder is padded on the left: 1005 ms has the remainder "5", which becomes "005" and
    // gives "1.005". ms must not be negative.
    const std::string frac = std::to_string(ms % 1000);
    return std::to_string(ms / 1000) + "." + std::string(kMsDecimals - frac.size(), '0') + frac;
}

// The one parameter of a command; nullptr with the error in out.
const Parameter* oneParameter(const Unit& u, Outcome& out)
{
    // The pointer leads into the unit's own parameters and is good only as long as the unit is.
    if (u.parameters.size() == 1)
        return &u.parameters[0];
    out = failure(u.parameters.empty() ? err::kMissingParameter : err::kParameterNotAllowed);
    return nullptr;
}

// A list may change only while it does not run.
bool idleList(Session& s, Outcome& out)
{
    // Looks at the session's selected channel only, so one channel's list can be edited while
    // another's runs.
    if (!seqs(s).running(s.selected()))
        return true;
    out = failure(err::kSettingsConflict, s.instrument().detailFor(s.selected(), "a list runs, ABOR first"));
    return false;
}

// The one parameter of a command that changes a list, which must be idle.
const Parameter* listParameter(Session& s, const Unit& u, Outcome& out)
{
    return idleList(s, out) ? oneParameter(u, out) : nullptr;
}

// Replaces the whole voltage or current list. The values are gathered apart and moved in only when
// all have been read, so an error in the third one leaves the old list as it was.
template <bool Voltage>
Outcome setLevels(Session& s, const Unit& u)
{
    Outcome out;
    if (!idleList(s, out))
        return out;
    if (u.parameters.empty())
        return failure(err::kMissingParameter);
    std::vector<std::uint16_t> values;
    for (const Parameter& p : u.parameters) {
        const SetpointValue v = ReadSetpoint(p, Voltage ? kVoltageLimits : kCurrentLimits);
        if (v.error != err::kNone)
            return failure(v.error, v.detail);
        values.push_back(v.hundredths);
    }
    ChannelList& l = seqs(s).list(s.selected());
    (Voltage ? l.voltages : l.currents) = std::move(values);
    return out;
}

template <bool Voltage>
Outcome queryLevels(Session& s, const Unit& u)
{
    Outcome out;
    if (!noParameters(u, out))
        return out;
    const ChannelList& l = seqs(s).list(s.selected());
    std::string text;   // appended: GCC 12 at -O3 warns on ("" or ",") + string (-Wrestrict)
    for (std::uint16_t v : Voltage ? l.voltages : l.currents)
        text.append(text.empty() ? "" : ",").append(psu::FormatHundredths(v));
    // An empty list sets an empty answer, which is not the same as a command that gives no answer.
    out.answer = text;
    return out;
}

Outcome setDwells(Session& s, const Unit& u)
{
    Outcome out;
    if (!idleList(s, out))
        return out;
    if (u.parameters.empty())
        return failure(err::kMissingParameter);
    std::vector<std::int64_t> values;
    for (const Parameter& p : u.parameters) {
        const auto ms = milliseconds(p, out);
        if (!ms)
            return out;
        // The range is tested before rounding, which also keeps infinities away from llround.
        // 0.0996 s is 99.6 ms and is refused, although it would round to 100.
        if (!std::isfinite(*ms) || *ms < double(seq::kMinDwellMs) || *ms > double(seq::kMaxDwellMs))
            return failure(err::kDataOutOfRange, "dwell 0.1 s to 864000 s");
        values.push_back(std::llround(*ms));
    }
    seqs(s).list(s.selected()).dwellsMs = std::move(values);
    return out;
}

Outcome queryDwells(Session& s, const Unit& u)
{
    Outcome out;
    if (!noParameters(u, out))
        return out;
    std::string text;
    for (std::int64_t ms : seqs(s).list(s.selected()).dwellsMs)
        text.append(text.empty() ? "" : ",").append(secondsText(ms));
    out.answer = text;
    return out;
}

Outcome setCount(Session& s, const Unit& u)
{
    Outcome out;
    const Parameter* one = listParameter(s, u, out);
    if (!one)
        return out;
    const Parameter& p = *one;
    ChannelList& l = seqs(s).list(s.selected());
    // Infinity may arrive as a number or as a word, and both are taken before ReadInteger, which
    // accepts only finite counts. A negative infinity is not caught here and goes on to
    // ReadInteger.
    if ((p.kind == Parameter::Kind::Numeric && p.decimal.infinite && !p.decimal.negative)
        || (p.kind == Parameter::Kind::Character && (p.text == "INF" || p.text == "INFINITY"))) {
        l.count = seq::kRepeatForever;
        return out;
    }
    const IntegerValue v = ReadInteger(p, 1, unsigned(seq::kMaxRepeats));
    if (v.error != err::kNone)
        return failure(v.error, v.detail);
    l.count = v.value;
    return out;
}

Outcome queryCount(Session& s, const Unit& u)
{
    Outcome out;
    if (!noParameters(u, out))
        return out;
    const std::int64_t c = seqs(s).list(s.selected()).count;
    out.answer = c == seq::kRepeatForever ? std::string(kInfinity) : std::to_string(c);
    return out;
}

Outcome setStep(Session& s, const Unit& u)
{
    Outcome out;
    const Parameter* p = listParameter(s, u, out);
    if (!p)
        return out;
    if (p->kind != Parameter::Kind::Character || (p->text != "AUTO" && p->text != "ONCE"))
        return failure(err::kIllegalParameterValue, p->text);
    // The runner is given this flag at the next start, through setTriggeredSteps.
    seqs(s).list(s.selected()).once = p->text == "ONCE";
    return out;
}

Outcome queryStep(Session& s, const Unit& u)
{
    Outcome out;
    if (noParameters(u, out))
        out.answer = seqs(s).list(s.selected()).once ? "ONCE" : "AUTO";
    return out;
}

Outcome abortList(Session& s, const Unit& u)
{
    Outcome out;
    if (noParameters(u, out))
        seqs(s).abort(s.selected(), QStringLiteral("ABORt"));
    return out;
}

// The operations a command starts (a list) are complete when no list runs.
Outcome opc(Session& s, const Unit& u)
{
    Outcome out;
    if (noParameters(u, out))
        seqs(s).completeWhenIdle();
    return out;
}

Task<Outcome> opcQuery(Session& s, const Unit& u)
{
    Outcome out;
    if (!noParameters(u, out))
        co_return out;
    // Suspends the command until no list runs; finished() resumes it. After the wait only the
    // local outcome is used, not the session or the unit.
    co_await seqs(s).idle();
    out.answer = "1";
    co_return out;
}

Task<Outcome> wai(Session& s, const Unit& u)
{
    Outcome out;
    if (!noParameters(u, out))
        co_return out;
    co_await seqs(s).idle();
    co_return out;
}

Outcome setWatchdog(Session& s, const Unit& u)
{
    Outcome out;
    const Parameter* p = oneParameter(u, out);
    if (!p)
        return out;
    const BooleanValue b = ReadBoolean(*p);
    if (b.error != err::kNone)
        return failure(b.error, p->text);
    seqs(s).setWatchdogOn(b.on);
    return out;
}

Outcome queryWatchdog(Session& s, const Unit& u)
{
    Outcome out;
    if (noParameters(u, out))
        out.answer = seqs(s).watchdogOn() ? "1" : "0";
    return out;
}

Outcome setWatchdogDelay(Session& s, const Unit& u)
{
    Outcome out;
    const Parameter* p = oneParameter(u, out);
    if (!p)
        return out;
    const auto ms = milliseconds(*p, out);
    if (!ms)
        return out;
    // A delay below 1 ms is refused before rounding, so 0.0004 s does not become a delay of 0.
    if (!std::isfinite(*ms) || *ms < 1.0 || *ms > double(seq::kMaxWatchdogMs))
        return failure(err::kDataOutOfRange, "watchdog delay 0.001 s to 86400 s");
    seqs(s).setWatchdogDelay(std::llround(*ms));
    return out;
}

Outcome queryWatchdogDelay(Session& s, const Unit& u)
{
    Outcome out;
    if (noParameters(u, out))
        out.answer = secondsText(seqs(s).watchdogDelayMs());
    return out;
}

// The set and query forms of a command are separate rows, told apart by the '?' at the pattern's
// end. The level handlers are templates: true stands for voltage, false for current.
const CommandRow kRows[] = {
    {"[SOURce:]LIST:VOLTage[:LEVel]", setLevels<true>, kOffLine},
    {"[SOURce:]LIST:VOLTage[:LEVel]?", queryLevels<true>, kOffLine},
    {"[SOURce:]LIST:CURRent[:LEVel]", setLevels<false>, kOffLine},
    {"[SOURce:]LIST:CURRent[:LEVel]?", queryLevels<false>, kOffLine},
    {"[SOURce:]LIST:DWELl", setDwells, kOffLine},
    {"[SOURce:]LIST:DWELl?", queryDwells, kOffLine},
    {"[SOURce:]LIST:COUNt", setCount, kOffLine},
    {"[SOURce:]LIST:COUNt?", queryCount, kOffLine},
    {"[SOURce:]LIST:STEP", setStep, kOffLine},
    {"[SOURce:]LIST:STEP?", queryStep, kOffLine},
    // These start or stop a list's traffic (of its own owner) on the line.
    {"ABORt", abortList},
    {"*OPC", opc},
    // Waiting for a list does not hold the line: other connections go on.
    {"*OPC?", opcQuery, kOffLine},
    {"*WAI", wai, kOffLine},
    {"OUTPut:PROTection:WDOG[:STATe]", setWatchdog, kOffLine},
    {"OUTPut:PROTection:WDOG[:STATe]?", queryWatchdog, kOffLine},
    {"OUTPut:PROTection:WDOG:DELay", setWatchdogDelay, kOffLine},
    {"OUTPut:PROTection:WDOG:DELay?", queryWatchdogDelay, kOffLine},
};

}   // namespace

std::span<const CommandRow> SequenceCommands() { return kRows; }

}   // namespace scpi
