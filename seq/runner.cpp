// SPDX-License-Identifier: GPL-3.0-or-later
#include "seq/runner.h"

#include "psu/requests.h"

#include <QLoggingCategory>

#include <chrono>

// Runs a sequence, or a charge as a sequence of one step, on one module over a queued line. begin
// sends a first read, whose result starts the schedule; from then on one timer, set by arm, drives
// both the frames that runDue sends and the reads that pollDue starts. onWire_ holds the setting
// last queued, and later reads are compared with it. Every ending goes through finish, which in
// most cases switches the output off before emitFinished reports and returns to Idle. Callbacks
// carry the run's generation, so results of an earlier run are ignored.
Q_LOGGING_CATEGORY(lcSeq, "psu.seq")

namespace seq {

namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;
// A read is not started this close before a step or ramp frame is due, so
// that the frame finds the line free: a read and its reply at 9600 baud
// take 26 ms, the reply check's wait at most kReplyWindowMs.
constexpr std::int64_t kReadGuardMs = 40;
// How often the output-off write at the end is tried before giving up.
constexpr int kOutputOffAttempts = 3;

QString stepName(std::int64_t cycle, int step)
{
    return QStringLiteral("step %1 of pass %2").arg(step + 1).arg(cycle + 1);
}

}   // namespace

const char* StopReasonKey(StopReason reason)
{
    switch (reason) {
    case StopReason::Completed: return "completed";
    case StopReason::Stopped: return "stopped";
    case StopReason::ExchangeFailed: return "exchange-failed";
    case StopReason::PortLost: return "port-lost";
    case StopReason::ProtectionTrip: return "protection-trip";
    case StopReason::SetpointRefused: return "setpoint-refused";
    case StopReason::Late: return "late";
    case StopReason::Watchdog: return "watchdog";
    }
    return "unknown";
}

Runner::Runner(LineOwner& line, std::uint8_t address, QObject* parent) : QObject(parent), line_(line), address_(address)
{
    connect(&timer_, &DeadlineTimer::timeout, this, &Runner::onTimer);
}

Runner::~Runner()
{
    // Results that come after this are never delivered to it.
    if (state_ != State::Idle)
        line_.dropQueued();
    ++generation_;
}

// clock_, when set, replaces the steady clock. It must not be exchanged during a run: startNs_ and
// pollBaseNs_ are absolute times on it.
std::int64_t Runner::nowNs() const
{
    if (clock_)
        return clock_();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Run time is derived from startNs_, so moving startNs_ shifts the whole schedule. While frozen it
// stands at frozenMs_; while idle or waiting for the first read, the outcome's figure is returned.
std::int64_t Runner::elapsedMs() const
{
    if (state_ == State::Idle || state_ == State::Starting)
        return outcome_.elapsedMs;
    if (frozen_)
        return frozenMs_;
    return (nowNs() - startNs_) / kNsPerMs;
}

Moment Runner::moment() const
{
    if (sequence_.steps.empty())
        return {};
    return ScheduleAt(sequence_, initial_, std::max<std::int64_t>(0, elapsedMs()));
}

bool Runner::start(const Sequence& sequence, QString* why)
{
    charge_.reset();
    return begin(sequence, why);
}

bool Runner::startCharge(const ChargeSpec& profile, QString* why)
{
    Sequence s;
    s.steps = {Step{profile.voltage, profile.current, profile.maxMs.value_or(kMaxDwellMs), true, false}};
    s.repeats = 1;
    s.end = EndState::OutputOff;
    if (!begin(s, why))
        return false;
    // Still in time for the first read, as submit never calls done before it returns.
    charge_.emplace(profile);
    return true;
}

bool Runner::begin(const Sequence& sequence, QString* why)
{
    if (state_ != State::Idle) {
        if (why)
            *why = QStringLiteral("a sequence is running");
        return false;
    }
    if (const std::string fault = CheckSequence(sequence); !fault.empty()) {
        if (why)
            *why = QString::fromStdString(fault);
        return false;
    }
    sequence_ = sequence;
    // Callbacks that captured an older generation now return at once, so a late result cannot
    // disturb the counters reset below.
    ++generation_;
    outcome_ = {};
    state_ = State::Starting;
    readInFlight_ = readDeferred_ = offPending_ = false;
    inFlight_ = 0;
    const unsigned gen = generation_;
    const protocol::Bytes frame = psu::BuildReadFrame(address_);
    ++inFlight_;
    line_.submit(frame, [this, gen, frame](const ExchangeResult& r) {
        if (gen != generation_)
            return;
        --inFlight_;
        emit exchanged(frame, r);
        onInitialRead(r);
    });
    return true;
}

void Runner::onInitialRead(const ExchangeResult& r)
{
    // A stop while this read was out has already begun the finish; its result must not start the
    // schedule.
    if (state_ != State::Starting)
        return;
    const auto reading = r.accepted ? psu::DecodeReading(r.replyBytes()) : std::nullopt;
    if (!reading) {
        finish(r.portLost ? StopReason::PortLost : StopReason::ExchangeFailed,
               QStringLiteral("the first read: ") + failureText(r));
        return;
    }
    initial_ = {reading->voltageSetpoint(), reading->currentSetpoint(), reading->outputOn()};
    onWire_ = initial_;
    // Both clocks start when the first read is answered, not when the run was requested, so the
    // time that read took does not make the first step late.
    startNs_ = pollBaseNs_ = nowNs();
    frozen_ = paused_ = held_ = triggered_ = false;
    pendingMs_ = 0;
    // No real key is negative, so the first step counts as new and does not wait for a trigger.
    lastStepKey_ = -1;
    pollSlot_ = 0;
    state_ = State::Running;
    qCDebug(lcSeq) << "start: cv" << initial_.voltage << "cc" << initial_.current << "output" << initial_.output;
    runDue();
    arm();
}

// Frames go before the poll so that a read does not delay a step. runDue may end the run or freeze
// it, which is why the state is tested again before each later part.
void Runner::onTimer()
{
    if (state_ != State::Running)
        return;
    const std::int64_t now = elapsedMs();
    if (!frozen_ && pendingMs_ <= now)
        runDue();
    if (state_ == State::Running && (pollSlot_ + 1) * pollMs_ <= pollElapsedMs())
        pollDue();
    if (state_ == State::Running && charge_) {
        const ChargeEnd end = charge_->atTime(now);
        if (end != ChargeEnd::None) {
            outcome_.chargeEnd = end;
            finish(StopReason::Completed, QStringLiteral("charge ended: %1").arg(QLatin1String(ChargeEndKey(end))));
        }
    }
    arm();
}

// Looks up the schedule at pendingMs_, the time that was due, and not at now, so a late wake-up
// still meets the steps in order. Each turn queues one moment's frames and moves pendingMs_ on to
// the next.
void Runner::runDue()
{
    const std::int64_t now = elapsedMs();
    while (state_ == State::Running && !frozen_ && pendingMs_ <= now) {
        Moment m = ScheduleAt(sequence_, initial_, pendingMs_);
        // Triggered steps: each step after the first, and the end, waits
        // for its trigger, holding the step before.
        if (triggeredSteps_ && (m.ended || m.cycle * std::int64_t(sequence_.steps.size()) + m.step != lastStepKey_)
            && lastStepKey_ >= 0) {
            if (!triggered_) {
                held_ = frozen_ = true;
                // One millisecond before the boundary, so that moment() still reports the step
                // being held and not the one that waits.
                frozenMs_ = pendingMs_ - 1;
                qCDebug(lcSeq) << "waiting for a trigger at" << pendingMs_;
                emit triggerAwaited();
                return;
            }
            triggered_ = false;
        }
        // Behind time inside a ramp: its latest due increment stands for the
        // ones before it (the ramp is a function of time); a step never is.
        while (!m.ended && m.nextMs <= now && m.nextMs < m.stepEndMs)
            m = ScheduleAt(sequence_, initial_, m.nextMs);
        if (m.ended) {
            // A charge's single step lasts max-s or the longest dwell, so reaching its end means
            // that the time ran out.
            if (charge_)
                outcome_.chargeEnd = ChargeEnd::Time;
            finish(StopReason::Completed, {});
            return;
        }
        // Numbers the steps across passes: with 3 steps, step 1 of cycle 2 (both from zero) gets 2
        // * 3 + 1 = 7. submitWrite divides it back into cycle and step.
        const std::int64_t key = m.cycle * std::int64_t(sequence_.steps.size()) + m.step;
        const bool stepStart = key != lastStepKey_;
        // A step that has wholly passed ends the run instead of being skipped. For a step from
        // 1000 to 1200 ms, a wake-up at 1199 still sends it and one at 1200 is late.
        if (stepStart && m.stepEndMs <= now) {
            finish(StopReason::Late,
                   QStringLiteral("%1 was due at %2 ms and could not start before its end at %3 ms")
                       .arg(stepName(m.cycle, m.step))
                       .arg(m.stepStartMs)
                       .arg(m.stepEndMs));
            return;
        }
        const auto frames = FramesFor(address_, onWire_, m.setting, stepStart);
        // Only a step's first frame carries the key, so stepExchanged comes at most once for a
        // step, however many frames it takes.
        for (std::size_t i = 0; i < frames.size(); ++i)
            submitWrite(frames[i], stepStart && i == 0 ? key : -1);
        // Changed on queueing, not on the reply: a read queued from here on follows these frames
        // and must show their values.
        onWire_ = m.setting;
        lastStepKey_ = key;
        pendingMs_ = m.nextMs;
        if (stepStart) {
            qCDebug(lcSeq) << "step" << m.step + 1 << "pass" << m.cycle + 1 << "due" << m.stepStartMs << "at" << now;
            emit stepStarted(m.cycle, m.step, m.stepStartMs, now);
        }
        if (readDeferred_) {
            readDeferred_ = false;
            submitRead();
        }
    }
}

// With pollMs_ at 500 and slot 1 the last begun, a wake-up at 2100 ms begins slot 4 (2100 / 500);
// slots 2 and 3 are left out.
void Runner::pollDue()
{
    // The first slot not yet begun: a slow line skips slots instead of
    // sending a burst of reads.
    pollSlot_ = std::max(pollSlot_ + 1, pollElapsedMs() / pollMs_);
    if (readInFlight_)
        return;
    // A frozen run has no frame coming, so a read put off here would wait as long as the freeze
    // lasts; it is sent at once instead.
    if (!frozen_ && pendingMs_ - elapsedMs() < kReadGuardMs)
        readDeferred_ = true;   // right after the frames due next
    else
        submitRead();
}

void Runner::submitWrite(const protocol::Bytes& frame, std::int64_t stepKey)
{
    const unsigned gen = generation_;
    const bool setpoints = psu::KindOf(frame) == psu::RequestKind::Setpoints;
    ++inFlight_;
    line_.submit(frame, [this, gen, frame, setpoints, stepKey](const ExchangeResult& r) {
        if (gen != generation_)
            return;
        --inFlight_;
        if (stepKey >= 0) {
            const auto steps = std::int64_t(sequence_.steps.size());
            emit stepExchanged(stepKey / steps, int(stepKey % steps));
        }
        emit exchanged(frame, r);
        if (r.accepted) {
            // The last result of a run that leaves the output on ends it here. With an output-off
            // write pending, that write's result does so instead.
            if (state_ == State::Finishing && inFlight_ == 0 && !offPending_)
                emitFinished();
            return;
        }
        StopReason reason = r.portLost ? StopReason::PortLost : StopReason::ExchangeFailed;
        // An exception is an answer: the module got the setpoints and turned them down, unlike a
        // reply that is missing or damaged.
        if (setpoints && r.reasonKey.startsWith(u"exception"))
            reason = StopReason::SetpointRefused;
        const QString what = QString::fromLatin1(psu::KindName(psu::KindOf(frame)));
        if (state_ == State::Finishing) {
            // A write before the end failed after the end was reached.
            if (outcome_.reason == StopReason::Completed) {
                outcome_.reason = reason;
                outcome_.detail = what + QStringLiteral(": ") + failureText(r);
            }
            if (inFlight_ == 0 && !offPending_)
                emitFinished();
            return;
        }
        finish(reason, what + QStringLiteral(": ") + failureText(r));
    });
}

void Runner::submitRead()
{
    const unsigned gen = generation_;
    // Copied now because steps queued while the read is out change onWire_, whereas the reply
    // shows the module as it was before them.
    const Setting expected = onWire_;
    const protocol::Bytes frame = psu::BuildReadFrame(address_);
    readInFlight_ = true;
    ++inFlight_;
    line_.submit(frame, [this, gen, frame, expected](const ExchangeResult& r) {
        if (gen != generation_)
            return;
        --inFlight_;
        readInFlight_ = false;
        emit exchanged(frame, r);
        onRead(r, expected);
    });
}

// The order of the checks decides the reason: an output found off comes first, then setpoints that
// differ, and a charge end last. A reading that shows a fault is thus not reported as a completed
// charge.
void Runner::onRead(const ExchangeResult& r, const Setting& expected)
{
    const auto reading = r.accepted ? psu::DecodeReading(r.replyBytes()) : std::nullopt;
    if (state_ == State::Finishing) {
        if (inFlight_ == 0 && !offPending_)
            emitFinished();
        return;
    }
    if (state_ != State::Running)
        return;
    if (!reading) {
        finish(r.portLost ? StopReason::PortLost : StopReason::ExchangeFailed,
               QStringLiteral("read: ") + failureText(r));
        return;
    }
    const std::int64_t now = elapsedMs();
    // The charge so far includes this reading when it is shown.
    const ChargeEnd chargeEnd = charge_ && expected.output && reading->outputOn()
        ? charge_->feed(now, reading->outputVoltage(), reading->outputCurrent())
        : ChargeEnd::None;
    emit readingTaken(*reading, now);
    if (expected.output && !reading->outputOn()) {
        finish(StopReason::ProtectionTrip,
               QStringLiteral("the output was found off (vout=%1 V, iout=%2 A)")
                   .arg(QString::fromStdString(psu::FormatHundredths(reading->outputVoltage())),
                        QString::fromStdString(psu::FormatHundredths(reading->outputCurrent()))));
        return;
    }
    if (reading->voltageSetpoint() != expected.voltage || reading->currentSetpoint() != expected.current) {
        finish(StopReason::SetpointRefused,
               QStringLiteral("sent cc=%1 cv=%2, read back cc=%3 cv=%4")
                   .arg(QString::fromStdString(psu::FormatHundredths(expected.current)),
                        QString::fromStdString(psu::FormatHundredths(expected.voltage)),
                        QString::fromStdString(psu::FormatHundredths(reading->currentSetpoint())),
                        QString::fromStdString(psu::FormatHundredths(reading->voltageSetpoint()))));
        return;
    }
    if (chargeEnd != ChargeEnd::None) {
        outcome_.chargeEnd = chargeEnd;
        finish(StopReason::Completed, QStringLiteral("charge ended: %1").arg(QLatin1String(ChargeEndKey(chargeEnd))));
    }
}

// Wakes for the earlier of the next poll slot and, unless frozen, the next scheduled moment or the
// charge's time limit. With both clocks started together, pollSlot_ 1, pollMs_ 500 and a step due
// at 800 ms, that is 800 and not 1000. Polls count from their own base, so they go on through a
// pause or a wait for a trigger.
void Runner::arm()
{
    if (state_ != State::Running) {
        timer_.stop();
        return;
    }
    std::int64_t dueNs = pollBaseNs_ + (pollSlot_ + 1) * pollMs_ * kNsPerMs;
    if (!frozen_) {
        std::int64_t dueMs = pendingMs_;
        if (charge_ && charge_->profile().maxMs)
            dueMs = std::min(dueMs, *charge_->profile().maxMs);
        dueNs = std::min(dueNs, startNs_ + dueMs * kNsPerMs);
    }
    // To the microsecond where the system has it, never early (see DeadlineTimer).
    timer_.start(dueNs - nowNs());
}

std::int64_t Runner::pollElapsedMs() const { return (nowNs() - pollBaseNs_) / kNsPerMs; }

void Runner::pause()
{
    if (state_ != State::Running || paused_)
        return;
    paused_ = true;
    if (!frozen_) {
        frozenMs_ = elapsedMs();
        frozen_ = true;
    }
    arm();
}

void Runner::resume()
{
    if (state_ != State::Running || !paused_)
        return;
    paused_ = false;
    // A run that was also waiting for a trigger stays frozen until the trigger comes.
    if (!held_)
        thaw(frozenMs_);
}

void Runner::trigger()
{
    if (state_ != State::Running || !triggeredSteps_ || paused_)
        return;
    if (held_) {
        held_ = false;
        triggered_ = true;
        // The clock goes on from the boundary itself, so the time spent waiting does not count in
        // the schedule.
        thaw(pendingMs_);
        return;
    }
    // Within a step: the next one starts now; the rest of a ramp is left out.
    triggered_ = true;
    // Run time jumps to the step's end: a trigger at 300 ms in a step that ends at 1000 makes it
    // 1000 ms now. In the last step of the last pass this completes the run.
    pendingMs_ = moment().stepEndMs;
    thaw(pendingMs_);
}

// Sets startNs_ so that elapsedMs() reads atMs at this instant. With the clock at 9000 ms and atMs
// 4000 the start becomes 5000, and a frame due at 4500 is 500 ms away.
void Runner::thaw(std::int64_t atMs)
{
    frozen_ = false;
    startNs_ = nowNs() - atMs * kNsPerMs;
    runDue();
    arm();
}

void Runner::stop(StopReason reason, const QString& detail) { finish(reason, detail); }

// There are three ways out: a lost port is reported at once, a completed run that holds its last
// setting waits for outstanding results, and the others send output-off first.
void Runner::finish(StopReason reason, const QString& detail)
{
    // The first reason stands; a further call during the finish changes nothing.
    if (state_ == State::Idle || state_ == State::Finishing)
        return;
    timer_.stop();
    const bool started = state_ == State::Running;
    outcome_.reason = reason;
    outcome_.detail = detail;
    if (started) {
        const Moment m = moment();
        outcome_.cycle = m.cycle;
        outcome_.step = m.step;
        outcome_.elapsedMs = elapsedMs();
    }
    if (charge_) {
        outcome_.ampereHours = charge_->ampereHours();
        outcome_.wattHours = charge_->wattHours();
    }
    state_ = State::Finishing;
    qCDebug(lcSeq) << "finish:" << StopReasonKey(reason) << detail;
    if (reason == StopReason::PortLost) {
        line_.dropQueued();
        emitFinished();
        return;
    }
    if (reason == StopReason::Completed && sequence_.end == EndState::HoldLast && !charge_) {
        // The last increment of a ramp is the step's own values: nothing is left to send.
        outcome_.outputLeftOn = onWire_.output;
        if (inFlight_ == 0)
            emitFinished();
        return;
    }
    // The output goes off before anything else of ours; at the end of a
    // run, after the last step's frames (their results still count).
    if (reason != StopReason::Completed)
        line_.dropQueued();
    offAttempts_ = 0;
    sendOutputOff();
}

void Runner::sendOutputOff()
{
    const unsigned gen = generation_;
    // This write is not counted in inFlight_; the flag keeps other callbacks from reporting the
    // end before its result is in.
    offPending_ = true;
    ++offAttempts_;
    const protocol::Bytes frame = psu::BuildOutputFrame(address_, false);
    line_.submit(frame, [this, gen, frame](const ExchangeResult& r) {
        if (gen != generation_)
            return;
        offPending_ = false;
        emit exchanged(frame, r);
        outputOffDone(r);
    });
}

void Runner::outputOffDone(const ExchangeResult& r)
{
    // A module that missed one request may take the next: the output-off
    // write is tried again before the run is reported with the output on.
    if (!r.accepted && !r.portLost && offAttempts_ < kOutputOffAttempts) {
        sendOutputOff();
        return;
    }
    outcome_.outputOff = r.accepted;
    if (!r.accepted) {
        const QString why = QStringLiteral("the output-off write failed %1 times: ").arg(offAttempts_) + failureText(r);
        outcome_.detail = outcome_.detail.isEmpty() ? why : outcome_.detail + QStringLiteral("; ") + why;
        // A run that completed or was stopped on request now counts as failed, since the output
        // may still be on. Other reasons are kept, and only the detail grows.
        if (outcome_.reason == StopReason::Completed || outcome_.reason == StopReason::Stopped)
            outcome_.reason = r.portLost ? StopReason::PortLost : StopReason::ExchangeFailed;
    }
    // Does not wait for inFlight_ to reach zero: requests that finish dropped never report back,
    // so the count may stay above it.
    emitFinished();
}

void Runner::emitFinished()
{
    if (state_ != State::Finishing)
        return;
    // Idle is set before the signal, as begin would refuse a new run asked for from a slot
    // otherwise.
    state_ = State::Idle;
    timer_.stop();
    emit finished(outcome_);
}

QString Runner::failureText(const ExchangeResult& r) const
{
    if (r.reasonText.isEmpty())
        return r.reasonKey;
    return r.reasonKey + QStringLiteral(" (") + r.reasonText + u')';
}

}   // namespace seq
