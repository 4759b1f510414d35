// SPDX-License-Identifier: GPL-3.0-or-later
// The instrument's lists and its watchdog, on the sequencer (seq/):
// LIST:VOLTage, LIST:CURRent, LIST:DWELl, LIST:COUNt and LIST:STEP per
// channel, INITiate starting the selected channel's list, ABORt stopping it,
// *TRG advancing every list that steps ONCE, OPERation's SWEeping bit while a
// list runs and WTG while it waits for its trigger, *OPC / *OPC? / *WAI
// completing when no list runs; and the watchdog (OUTPut:PROTection:WDOG):
// every channel's output off when no client has sent a line for its delay,
// latched like a protection trip until OUTPut:PROTection:CLEar.
// Each running list is an owner of the line's queue of its own.
#pragma once

#include "scpi/commands.h"
#include "scpi/modulelink.h"
#include "seq/runner.h"
#include "seq/watchdog.h"

#include <QObject>
#include <QTimer>

#include <coroutine>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace scpi {

class Instrument;

// The lists of one channel as LIST:... set them, in hundredths and ms.
struct ChannelList {
    std::vector<std::uint16_t> voltages;
    std::vector<std::uint16_t> currents;
    std::vector<std::int64_t> dwellsMs;
    std::int64_t count = 1;   // seq::kRepeatForever for INFinity
    bool once = false;        // LIST:STEP ONCE: each step after the first waits for *TRG
};

// The lists as a sequence: every list of the same length, or of one value
// that then holds for every step (the longest list gives the steps); the
// output on; off at the end. The error -226 for lists of unequal length,
// -221 when one is empty.
Outcome ListSequence(const ChannelList& list, seq::Sequence& out);

// The rows of these commands, tried before the rest of the table.
std::span<const CommandRow> SequenceCommands();

class Sequences : public QObject {
    Q_OBJECT
public:
    Sequences(Instrument& instrument, ModuleLink& link);
    ~Sequences() override;

    ChannelList& list(std::size_t ch);
    Outcome initiate(std::size_t ch);
    void abort(std::size_t ch, const QString& why);
    void abortAll(const QString& why);
    void trigger();
    bool running(std::size_t ch) const;
    bool anyRunning() const;

    // OPERation's bits of a channel's list: SWEeping while it runs, WTG
    // while it waits for *TRG.
    std::uint16_t operationBits(std::size_t ch) const;

    // The watchdog: on or off (off unless told), and its delay (10 s unless told).
    void setWatchdogOn(bool on);
    bool watchdogOn() const { return watchdog_.armed(); }
    void setWatchdogDelay(std::int64_t ms);
    std::int64_t watchdogDelayMs() const { return watchdogDelayMs_; }
    bool watchdogTripped() const { return watchdog_.tripped(); }
    void clearWatchdog();
    // A line from a client.
    void feed();

    // co_await sequences.idle(): resumes once no list runs (at once when
    // none does). Destroyed with its coroutine before that (a connection
    // gone while it waits in *OPC?), it is never resumed.
    struct Idle {
        Sequences& s;
        std::shared_ptr<std::coroutine_handle<>> handle = std::make_shared<std::coroutine_handle<>>();
        bool await_ready() const { return !s.anyRunning(); }
        void await_suspend(std::coroutine_handle<> h)
        {
            *handle = h;
            s.waiting_.push_back(handle);
        }
        void await_resume() const {}
    };
    Idle idle() { return Idle{*this}; }
    // *OPC: the event bit once no list runs.
    void completeWhenIdle();

private:
    struct Slot;
    void finished(std::size_t ch, const seq::Outcome& o);
    void updateBits();
    void armWatchdog();
    void watchdogDue();
    std::int64_t nowMs() const;

    Instrument& instrument_;
    ModuleLink& link_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<std::weak_ptr<std::coroutine_handle<>>> waiting_;
    bool opcPending_ = false;
    seq::Watchdog watchdog_;
    std::int64_t watchdogDelayMs_ = 0;
    QTimer watchdogTimer_;
    Owner watchdogOwner_;
};

}   // namespace scpi
