// SPDX-License-Identifier: GPL-3.0-or-later
// The instrument behind every connection of the server: one or more modules
// on one line, each a channel (CH1, CH2, ... in the order their addresses
// were given), one error queue and one status model for all of them, and the
// software protection of each channel. Reads and writes of a channel go
// through here, so that every reading is checked against its protection
// levels and every outcome shows in the status registers. Pure: the module
// link is handed in, and the periodic poll is the caller's to drive. Reads,
// writes and the poll wait for the module: they are coroutines, each request
// sent for its owner (a session's, or the poll's own).
#pragma once

#include "scpi/channelrules.h"
#include "scpi/commands.h"
#include "scpi/errorqueue.h"
#include "scpi/modulelink.h"
#include "scpi/status.h"
#include "scpi/task.h"
#include "scpi/trigger.h"

#include "psu/reading.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scpi {

using Registers = psu::Reading;

// One software protection: on or off, its level in hundredths, the
// latched trip (cleared only by OUTPut:PROTection:CLEar, *RST and *RCL), and
// since when the measured value is above the level (for the delay).
struct Protection {
    bool on = false;
    std::uint16_t level = 0;
    bool tripped = false;
    std::optional<std::int64_t> aboveSinceMs;

    ProtectionSetting setting() const { return {on, level}; }
};

struct Channel {
    std::uint8_t address = 1;
    Protection overVoltage{false, reset::kOverVoltageLevel, false, {}};
    Protection overCurrent{false, reset::kOverCurrentLevel, false, {}};
    unsigned protectionDelayMs = reset::kProtectionDelayMs;
    std::uint16_t voltageStep = reset::kVoltageStep;
    std::uint16_t currentStep = reset::kCurrentStep;
    bool noReply = false;            // its last request failed
    std::uint16_t operation = 0;     // the OPERation bits of its last read
    std::uint64_t writes = 0;        // counts every write: a reading from before one is stale
    std::optional<Registers> last;   // its last reading (FETCh?); none before the first and after a failed read

    bool tripped() const { return overVoltage.tripped || overCurrent.tripped; }
    bool protectionOn() const { return overVoltage.on || overCurrent.on; }
    // The instrument's own part of *RST: protections off at MAX, trips
    // cleared, steps and delay back (the module's part is the caller's).
    void reset();
    // The -221 detail for these setpoints against the channel's protections; empty when they fit.
    std::string conflict(std::uint16_t voltage, std::uint16_t current) const
    {
        return ProtectionConflict(voltage, current, overVoltage.setting(), overCurrent.setting());
    }
};

class Sequences;

class Instrument {
public:
    // How often a channel with a protection on is read: the window's acquisition period.
    static constexpr int kProtectionPollMs = psu::kPollPeriodMs;

    // addresses: the modules' slave addresses, CH1 first; version: the program's.
    Instrument(ModuleLink& link, std::vector<std::uint8_t> addresses, std::string version);
    ~Instrument();

    // The clock of the protection delay, in ms (a steady clock unless a test sets one).
    void setClock(std::function<std::int64_t()> nowMs) { nowMs_ = std::move(nowMs); }
    // Where *SAV and *RCL keep the states (by default beside devices.conf).
    void setStatesFile(const QString& path) { statesFile_ = path; }
    const QString& statesFile() const { return statesFile_; }
    Trigger& trigger() { return trigger_; }

    std::size_t channelCount() const { return channels_.size(); }
    Channel& channel(std::size_t ch) { return channels_[ch]; }
    const Channel& channel(std::size_t ch) const { return channels_[ch]; }
    // "CH1", "CH2", ...
    static std::string channelName(std::size_t ch);
    // A failure's detail naming its channel when there are several: "CH2 no-reply".
    std::string detailFor(std::size_t ch, std::string_view what) const;

    // A new owner of requests on the module link (a session); cancel drops
    // what it has queued (a connection gone).
    Owner newOwner() { return link_.newOwner(); }
    void cancel(Owner owner) { link_.cancel(owner); }

    // One read of a channel's module for owner (the failure in out): its
    // protection is checked against it, and a trip switches the output off at once.
    Task<std::optional<Registers>> read(Owner owner, std::size_t ch, Outcome& out);
    // One write to a channel's module for owner; its failure as the outcome.
    Task<Outcome> write(Owner owner, std::size_t ch, protocol::Bytes frame);

    // Every error goes in here: the queue gets it, the status its class bit.
    void pushError(int code, std::string_view detail = {});
    ErrorQueue& errors() { return errors_; }
    Status& status() { return status_; }
    // The conditions from the channels, after a change of a protection.
    void updateConditions();
    // Who hears that the status may have changed: an error queued, the
    // conditions updated, a line run to its end, a list's end. It is told
    // where that happened (inside a line's code, too), so it only notes it
    // and looks later. One listener; an empty function for none.
    void setStatusListener(std::function<void()> listener) { statusListener_ = std::move(listener); }
    void statusTouched()
    {
        if (statusListener_)
            statusListener_();
    }

    std::string identity() const;

    // The channels' lists and the watchdog (scpi/sequences.h).
    Sequences& sequences() { return *sequences_; }

    // True while a channel has a protection on: then poll() is due every kProtectionPollMs.
    bool wantsPolling() const;
    // Reads every channel with a protection on, as an owner of its own. A
    // channel that stops answering puts one error in the queue (and keeps
    // its questionable bit).
    Task<> poll();
    // The background poll's read of one channel, as the poll's owner: its
    // status, protection and last reading follow the module. Like poll(), a
    // channel that stops answering puts one error in the queue.
    Task<> pollChannel(std::size_t ch);

private:
    Task<> checkProtection(Owner owner, std::size_t ch, Registers r);

    ModuleLink& link_;
    Owner pollOwner_;
    std::vector<Channel> channels_;
    std::string version_;
    ErrorQueue errors_;
    Status status_;
    Trigger trigger_;
    QString statesFile_;
    std::function<std::int64_t()> nowMs_;
    std::function<void()> statusListener_;
    std::unique_ptr<Sequences> sequences_;   // last: it uses the rest
};

}   // namespace scpi
