// SPDX-License-Identifier: GPL-3.0-or-later
// The sequencer at work: runs a sequence or a charge profile on the module
// through a LineOwner, on the schedule of schedule.h measured from the start
// on a monotonic clock, and reads the module every poll period in between.
// Whatever goes wrong stops it: a failed exchange, a lost port, the output
// found off while it should be on (a protection trip), setpoints read back
// other than sent (a refused setpoint), or a step that could not start before
// its own end. It then switches the output off (the write tried three times
// when the module does not answer) and says why; nothing is skipped in
// silence.
//
//   seq::Runner runner(line, address);
//   connect(&runner, &seq::Runner::finished, ..., [](const seq::Outcome& o) { ... o.reason ... });
//   QString why;
//   if (!runner.start(sequence, &why)) ... why
#pragma once

#include "psu/reading.h"
#include "seq/charge.h"
#include "seq/deadlinetimer.h"
#include "seq/lineowner.h"
#include "seq/schedule.h"

#include <QObject>

#include <functional>
#include <optional>

namespace seq {

enum class StopReason {
    Completed,         // the last step ended (or a charge reached its end)
    Stopped,           // stop() from the front end: Ctrl+C, ABORt, the stop button
    ExchangeFailed,    // a request got no good reply
    PortLost,          // the device went away
    ProtectionTrip,    // the output was found off while the step has it on
    SetpointRefused,   // the setpoints read back differ from those sent
    Late,              // a step could not start before its own end
    Watchdog,          // the controlling program fell silent
};

// "completed", "stopped", "exchange-failed", "port-lost", "protection-trip",
// "setpoint-refused", "late", "watchdog".
const char* StopReasonKey(StopReason reason);

struct Outcome {
    StopReason reason = StopReason::Completed;
    QString detail;                          // the failed exchange's key and words, what was read back, ...
    ChargeEnd chargeEnd = ChargeEnd::None;   // why a charge completed
    bool outputOff = false;                  // the output-off write at the end was accepted
    bool outputLeftOn = false;               // the end state holds the last step with its output on
    std::int64_t cycle = 0;                  // where it was
    int step = 0;
    std::int64_t elapsedMs = 0;
    double ampereHours = 0, wattHours = 0;   // a charge's
    bool failed() const { return reason != StopReason::Completed && reason != StopReason::Stopped; }
};

class Runner : public QObject {
    Q_OBJECT
public:
    // Monotonic time in nanoseconds; steady_clock unless a test sets another.
    using Clock = std::function<std::int64_t()>;

    Runner(LineOwner& line, std::uint8_t address, QObject* parent = nullptr);
    // Destroyed while it runs, it drops its requests and sends nothing more:
    // stop() and wait for finished first, so that the output goes off.
    ~Runner() override;

    void setPollPeriodMs(std::int64_t ms) { pollMs_ = ms; }
    void setClock(Clock clock) { clock_ = std::move(clock); }

    // Starts: one read (the module must answer, and a first ramp starts from
    // its setpoints), then the first step. False with *why when the sequence
    // is refused; nothing is sent then.
    bool start(const Sequence& sequence, QString* why = nullptr);
    // A charge: the CC and CV setpoints, output on, until the profile's end.
    bool startCharge(const ChargeSpec& profile, QString* why = nullptr);
    // Ends the run: the output off, then finished. Does nothing when idle.
    void stop(StopReason reason = StopReason::Stopped, const QString& detail = {});

    // Pause holds the setpoints as they are (reads go on) and stops the
    // run's clock; resume goes on from the same point of the schedule.
    void pause();
    void resume();
    bool isPaused() const { return paused_; }

    // Triggered steps (set before start): every step after the first, and
    // the end, waits for trigger(); a trigger within a step starts the next
    // one at once. The step's dwell still times its ramp.
    void setTriggeredSteps(bool on) { triggeredSteps_ = on; }
    void trigger();
    bool waitingForTrigger() const { return held_; }

    bool isRunning() const { return state_ != State::Idle; }
    const Sequence& sequence() const { return sequence_; }
    // Where the run is now, and since when (ms since the first step's start).
    Moment moment() const;
    std::int64_t elapsedMs() const;
    const ChargeMonitor* charge() const { return charge_ ? &*charge_ : nullptr; }

signals:
    // The step's first frame was handed to the line (scheduledMs after the
    // start, actualMs when it was handed on).
    void stepStarted(std::int64_t cycle, int step, std::int64_t scheduledMs, std::int64_t actualMs);
    // A read's reading, taken elapsedMs after the start.
    void readingTaken(const psu::Reading& reading, std::int64_t elapsedMs);
    // Every request of the run and its result, in order.
    void exchanged(const protocol::Bytes& request, const seq::ExchangeResult& result);
    // Just before exchanged() of a step's first frame: the record file's
    // step boundary (that frame's result may come after later steps began).
    void stepExchanged(std::int64_t cycle, int step);
    void finished(const seq::Outcome& outcome);
    // Triggered steps: the run now waits for trigger().
    void triggerAwaited();

private:
    enum class State { Idle, Starting, Running, Finishing };
    bool begin(const Sequence& sequence, QString* why);
    void onInitialRead(const ExchangeResult& r);
    void onTimer();
    void runDue();
    void pollDue();
    // stepKey: the step whose first frame this is (cycle × steps + step), or -1.
    void submitWrite(const protocol::Bytes& frame, std::int64_t stepKey = -1);
    void submitRead();
    void onRead(const ExchangeResult& r, const Setting& expected);
    void arm();
    void thaw(std::int64_t atMs);
    std::int64_t pollElapsedMs() const;
    void finish(StopReason reason, const QString& detail);
    void sendOutputOff();
    void outputOffDone(const ExchangeResult& r);
    void emitFinished();
    std::int64_t nowNs() const;
    QString failureText(const ExchangeResult& r) const;

    LineOwner& line_;
    std::uint8_t address_;
    Clock clock_;
    DeadlineTimer timer_;
    State state_ = State::Idle;
    unsigned generation_ = 0;   // results of an earlier run are ignored
    Sequence sequence_;
    std::optional<ChargeMonitor> charge_;
    Setting initial_;
    Setting onWire_;                // what the frames handed on so far make of the module
    std::int64_t startNs_ = 0;      // the schedule's zero (moved on by a pause or a trigger)
    std::int64_t pollBaseNs_ = 0;   // the polls' zero: the start, never moved
    bool frozen_ = false;           // the schedule's clock stands at frozenMs_
    std::int64_t frozenMs_ = 0;
    bool paused_ = false;
    bool held_ = false;   // waiting for a trigger
    bool triggeredSteps_ = false;
    bool triggered_ = false;       // a trigger lets the next step begin
    std::int64_t pendingMs_ = 0;   // the next schedule change, ms since the start
    std::int64_t lastStepKey_ = -1;
    std::int64_t pollMs_ = psu::kPollPeriodMs;
    std::int64_t pollSlot_ = 0;
    bool readInFlight_ = false;
    bool readDeferred_ = false;
    int inFlight_ = 0;   // requests handed on and not yet answered (dropped ones stay counted)
    bool offPending_ = false;
    int offAttempts_ = 0;   // the output-off write of the end is on its way: it ends the run
    Outcome outcome_;
};

}   // namespace seq
