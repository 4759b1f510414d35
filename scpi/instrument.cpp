// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi/instrument.h"

#include "files/savedstates.h"
#include "psu/requests.h"
#include "scpi/sequences.h"

#include <chrono>

namespace scpi {

namespace {

// Carries module traffic for the channels and turns each result into channel state, errors and
// status bits. A read waits on the link, stores its reading, checks it against the protection
// levels, which may send a switch-off write, and then rebuilds the conditions. read and write hand
// a failure back to their caller, while the polls and the protection check queue theirs through
// pushError. Conditions are recomputed from the channels' fields, so code that changes those
// fields must call updateConditions for the status to follow.
constexpr std::string_view kIdentityPrefix = "psu-panel,DC module 32V 5A,";
// A module in constant-voltage mode measures its setpoint to within a few
// hundredths; below that, its current limit holds the voltage down.
constexpr std::uint16_t kRegulationSlack = 5;

std::uint16_t operationOf(const Registers& r)
{
    if (!r.outputOn())
        return 0;
    // With a setpoint of 1200, a measured 1195 still counts as constant voltage (1200 < 1200 is
    // false), while 1194 counts as constant current. The sum is made in int, so it cannot wrap at
    // 16 bits.
    return r.outputVoltage() + kRegulationSlack < r.voltageSetpoint() ? oper::kConstantCurrent : oper::kConstantVoltage;
}

}   // namespace

Instrument::Instrument(ModuleLink& link, std::vector<std::uint8_t> addresses, std::string version)
    : link_(link), pollOwner_(link.newOwner()), version_(std::move(version))
{
    for (std::uint8_t a : addresses) {
        Channel c;
        c.address = a;
        channels_.push_back(c);
    }
    // An empty address list still gives one channel, at the default address 1. The status and
    // trigger are sized after this, so they count it too.
    if (channels_.empty())
        channels_.push_back(Channel{});
    status_.setChannelCount(channels_.size());
    trigger_.reset(channels_.size());
    statesFile_ = files::SavedStatesFile();
    nowMs_ = [] {
        return std::int64_t(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    };
    sequences_ = std::make_unique<Sequences>(*this, link_);   // last: it uses the rest
}

// Also drops a running delay. Address, writes, noReply, operation and last stay, and the
// conditions are not rebuilt here.
void Channel::reset()
{
    overVoltage = {false, reset::kOverVoltageLevel, false, {}};
    overCurrent = {false, reset::kOverCurrentLevel, false, {}};
    protectionDelayMs = reset::kProtectionDelayMs;
    voltageStep = reset::kVoltageStep;
    currentStep = reset::kCurrentStep;
}

// Defined here because the header only forward-declares Sequences, and unique_ptr needs the
// complete type to delete it.
Instrument::~Instrument() = default;

std::string Instrument::channelName(std::size_t ch)
{
    std::string name = "CH";   // appended, not "CH" + ... (-Wrestrict: see cmake/common.cmake)
    name += std::to_string(ch + 1);
    return name;
}

std::string Instrument::detailFor(std::size_t ch, std::string_view what) const
{
    if (channels_.size() == 1)
        return std::string(what);
    return channelName(ch) + " " + std::string(what);
}

Task<std::optional<Registers>> Instrument::read(Owner owner, std::size_t ch, Outcome& out)
{
    const Exchange x = co_await link_.request(owner, psu::BuildReadFrame(channels_[ch].address));
    Channel& c = channels_[ch];
    std::string reason = x.ok() ? std::string() : ReasonOf(x);
    // The six registers, and nothing else, are what a read of six gives.
    const std::optional<Registers> reading = x.ok() ? x.reading : std::nullopt;
    // An exchange that succeeded but carries no reading is treated as a failure from here on, with
    // a wrong-length reason.
    if (x.ok() && !reading)
        reason = protocol::ReasonKey({protocol::ReplyVerdict::WrongLength});
    c.noReply = !reason.empty();
    if (c.noReply) {
        c.last.reset();
        updateConditions();
        // Returned, not queued, so the caller decides whether this failure is worth an entry.
        out.error = err::kHardware;
        out.detail = detailFor(ch, reason);
        co_return std::nullopt;
    }
    const Registers r = *reading;
    c.last = r;
    c.operation = operationOf(r);
    // May wait for a second exchange that switches the output off. The registers returned below
    // are still those read before it.
    co_await checkProtection(owner, ch, r);
    updateConditions();
    co_return r;
}

Task<Outcome> Instrument::write(Owner owner, std::size_t ch, protocol::Bytes frame)
{
    // Counted before the wait, so a reading taken earlier is already stale while the write is in
    // flight.
    ++channels_[ch].writes;   // tried is enough: the module may have taken it
    const Exchange x = co_await link_.request(owner, std::move(frame));
    Channel& c = channels_[ch];
    c.noReply = !x.ok();
    updateConditions();
    Outcome out;
    if (!x.ok()) {
        out.error = err::kHardware;
        out.detail = detailFor(ch, ReasonOf(x));
    }
    co_return out;
}

Task<> Instrument::checkProtection(Owner owner, std::size_t ch, Registers r)
{
    Channel& c = channels_[ch];
    if (!r.outputOn())
        co_return;
    const struct {
        Protection& p;
        std::uint16_t measured;
        int code;
        const char* unit;
    } checks[] = {{c.overVoltage, r.outputVoltage(), err::kOverVoltageTripped, "V"},
                  {c.overCurrent, r.outputCurrent(), err::kOverCurrentTripped, "A"}};
    const std::int64_t now = nowMs_();
    for (const auto& k : checks) {
        // A value equal to the level does not trip. A protection that has tripped is skipped, so
        // its error is queued once and not on every read.
        if (!k.p.on || k.p.tripped || k.measured <= k.p.level) {
            k.p.aboveSinceMs.reset();
            continue;
        }
        // Guard: with a delay, a value must stay above its level that long (every read between above it).
        if (!k.p.aboveSinceMs)
            k.p.aboveSinceMs = now;
        // With a delay of 100 ms and a first high reading at 1000, a read at 1050 does not trip
        // and one at 1100 does. With a delay of 0 the first high reading trips, as the difference
        // is 0.
        if (now - *k.p.aboveSinceMs >= std::int64_t(c.protectionDelayMs)) {
            k.p.tripped = true;
            pushError(k.code,
                      detailFor(ch,
                                psu::FormatHundredths(k.measured) + " " + k.unit + " above "
                                    + psu::FormatHundredths(k.p.level) + " " + k.unit));
        }
    }
    // Guard: a tripped channel's output goes off at once, and again whenever it is found on.
    if (c.tripped()) {
        // Goes through write, which does not check protection, so this cannot recurse. Its failure
        // is queued here because this coroutine returns no outcome.
        const Outcome off = co_await write(owner, ch, psu::BuildOutputFrame(c.address, false));
        if (off.error != err::kNone)
            pushError(off.error, off.detail);
    }
}

void Instrument::pushError(int code, std::string_view detail)
{
    // Tested before the push, since a full queue keeps its size and shows no overflow afterwards.
    if (errors_.size() >= ErrorQueue::kDepth)
        status_.setEvent(esr::kDeviceError);   // the queue overflows
    errors_.push(code, detail);
    status_.setEvent(Status::EventOf(code));
    statusTouched();
}

void Instrument::updateConditions()
{
    std::vector<std::uint16_t> questionable, operation;
    for (const Channel& c : channels_) {
        std::uint16_t q = 0;
        if (c.overVoltage.tripped)
            q |= ques::kOverVoltage;
        if (c.overCurrent.tripped)
            q |= ques::kOverCurrent;
        if (c.noReply)
            q |= ques::kNoReply;
        questionable.push_back(q);
        operation.push_back(c.operation);
    }
    // The pointer is null until the constructor's last step, so a call before then uses the
    // channels' own bits alone.
    if (sequences_) {
        // A list's bits are its channel's; the watchdog switched every output off.
        for (std::size_t ch = 0; ch < channels_.size(); ++ch) {
            operation[ch] = std::uint16_t(operation[ch] | sequences_->operationBits(ch));
            if (sequences_->watchdogTripped())
                questionable[ch] = std::uint16_t(questionable[ch] | ques::kWatchdog);
        }
    }
    status_.questionableStructure().setChannelConditions(questionable);
    status_.operationStructure().setChannelConditions(operation);
    statusTouched();
}

std::string Instrument::identity() const
{
    // Addresses 1 and 2 are written as "1/2", in channel order, so the comma-separated fields stay
    // the same in number.
    std::string addresses;
    for (const Channel& c : channels_) {
        if (!addresses.empty())
            addresses += '/';
        addresses += std::to_string(c.address);
    }
    return std::string(kIdentityPrefix) + addresses + "," + version_;
}

bool Instrument::wantsPolling() const
{
    for (const Channel& c : channels_)
        if (c.protectionOn())
            return true;
    return false;
}

Task<> Instrument::pollChannel(std::size_t ch)
{
    // Taken before the read, which overwrites noReply. The first failure is queued, later ones are
    // silent, and a successful read or write arms it again. A failure that a session's request has
    // already met is not queued here.
    const bool answered = !channels_[ch].noReply;
    Outcome out;
    const auto r = co_await read(pollOwner_, ch, out);
    if (!r && answered)
        pushError(out.error, out.detail);
}

Task<> Instrument::poll()
{
    for (std::size_t ch = 0; ch < channels_.size(); ++ch) {
        // Looked up when the channel's turn comes, after the earlier reads have finished, so a
        // protection switched meanwhile counts in this round.
        if (!channels_[ch].protectionOn())
            continue;
        const bool answered = !channels_[ch].noReply;
        Outcome out;
        const auto r = co_await read(pollOwner_, ch, out);
        if (!r && answered)
            pushError(out.error, out.detail);
    }
}

}   // namespace scpi
