// SPDX-License-Identifier: GPL-3.0-or-later
// The instrument's status, as IEEE 488.2 and SCPI-99 lay it out: the
// standard event status register (*ESR?, *ESE), the status byte (*STB?,
// *SRE) and the OPERation and QUEStionable structures: each a register
// (condition, transition filters, event, enable) fed by one instrument
// summary register per channel (ISUMmary<n>) through an INSTrument register.
// One per instrument, shared by every connection. Pure: no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace scpi {

// Standard event status register bits.
namespace esr {
constexpr std::uint8_t kOperationComplete = 0x01;   // OPC: *OPC
constexpr std::uint8_t kQueryError = 0x04;          // QYE: -400..-499
constexpr std::uint8_t kDeviceError = 0x08;         // DDE: -300..-399 and this device's own (positive) codes
constexpr std::uint8_t kExecutionError = 0x10;      // EXE: -200..-299
constexpr std::uint8_t kCommandError = 0x20;        // CME: -100..-199
constexpr std::uint8_t kPowerOn = 0x80;             // PON: set when the server starts
}   // namespace esr

// Status byte bits.
namespace stb {
constexpr std::uint8_t kErrorAvailable = 0x04;     // EAV: the error queue is not empty
constexpr std::uint8_t kQuestionable = 0x08;       // QUES summary: event & enable
constexpr std::uint8_t kMessageAvailable = 0x10;   // MAV: answers of this line wait to be sent
constexpr std::uint8_t kEventSummary = 0x20;       // ESB: ESR & ESE
constexpr std::uint8_t kRequestService = 0x40;     // MSS: the others & SRE
constexpr std::uint8_t kOperation = 0x80;          // OPER summary: event & enable
}   // namespace stb

// QUEStionable bits (ORed over the channels).
namespace ques {
constexpr std::uint16_t kOverVoltage = 0x0001;         // VOLTage: an over-voltage protection tripped (latched)
constexpr std::uint16_t kOverCurrent = 0x0002;         // CURRent: an over-current protection tripped (latched)
constexpr std::uint16_t kNoReply = 0x0200;             // a module's last request failed (no or a wrong reply)
constexpr std::uint16_t kWatchdog = 0x0400;            // the watchdog tripped: every output off (latched)
constexpr std::uint16_t kInstrumentSummary = 0x2000;   // INSTrument: an enabled event of a channel's ISUMmary
}   // namespace ques

// OPERation bits (ORed over the channels), from each module's last read,
// and from each channel's list.
namespace oper {
constexpr std::uint16_t kSweeping = 0x0008;            // SWEeping: a list runs
constexpr std::uint16_t kWaitingForTrigger = 0x0020;   // WTG: a list waits for *TRG
constexpr std::uint16_t kConstantVoltage = 0x0100;     // output on, measured voltage at its setpoint
constexpr std::uint16_t kConstantCurrent = 0x0400;     // output on, measured voltage below its setpoint
constexpr std::uint16_t kInstrumentSummary = 0x2000;   // INSTrument: an enabled event of a channel's ISUMmary
}   // namespace oper

// A SCPI register set: the condition as it is now, the transition filters
// that say which changes of a condition bit latch its event bit (PTRansition
// a rise, NTRansition a fall; by default every rise and no fall), the event
// register, and the enable mask that lets events into the summary bit above.
struct EventRegister {
    static constexpr std::uint16_t kMask = 0x7FFF;   // bit 15 is always 0
    std::uint16_t condition = 0;
    std::uint16_t event = 0;
    std::uint16_t enable = 0;
    std::uint16_t positive = kMask;   // PTRansition
    std::uint16_t negative = 0;       // NTRansition

    void setCondition(std::uint16_t now);
    // The event register, cleared by the read.
    std::uint16_t takeEvent();
    bool summary() const { return (event & enable) != 0; }
    // STATus:PRESet's filters: every rise, no fall.
    void presetFilters()
    {
        positive = kMask;
        negative = 0;
    }
};

// One of the two SCPI status structures (OPERation or QUEStionable) of an
// instrument with channels. Channel n's bits are the condition of its
// ISUMmary<n> register; bit n of the INSTrument register is ISUMmary<n>'s
// summary (bit 0 unused, so channels 1 to 14 have a bit); the top register's
// condition is every channel's bits ORed, plus kInstrumentSummary while the
// INSTrument register's summary is set. A change of an enable or a filter
// below the top takes effect at refresh().
class StatusStructure {
public:
    // The most channels the INSTrument register has a bit for.
    static constexpr std::size_t kMaxSummarized = 14;
    static constexpr std::uint16_t kInstrumentSummary = 0x2000;

    EventRegister& top() { return top_; }
    const EventRegister& top() const { return top_; }
    EventRegister& instrument() { return instrument_; }
    // The structure's bit in the status byte: the top register's summary.
    bool summary() const { return top_.summary(); }
    // ISUMmary<ch + 1>; ch below channelCount().
    EventRegister& channel(std::size_t ch) { return channels_[ch]; }
    std::size_t channelCount() const { return channels_.size(); }
    // Makes n channel registers (their enables all ones, as after STATus:PRESet).
    void setChannelCount(std::size_t n);
    // Each channel's condition bits now (one per channel, as many as there
    // are), then refresh().
    void setChannelConditions(std::span<const std::uint16_t> bits);
    // The conditions upward from the channels' last bits through the
    // enables and filters as they are now.
    void refresh();
    // *CLS: every event register of the structure; the conditions follow.
    void clearEvents();
    // STATus:PRESet: the top enable 0, the INSTrument and ISUMmary enables
    // all ones (so a channel's events reach the top), every filter to its
    // default.
    void preset();

private:
    std::vector<std::uint16_t> bits_;
    std::vector<EventRegister> channels_;
    EventRegister instrument_{0, 0, EventRegister::kMask};
    EventRegister top_;
};

class Status {
public:
    // The class bit of an error code (CME, EXE, DDE, QYE), 0 for no error.
    static std::uint8_t EventOf(int errorCode);

    Status() = default;

    void setEvent(std::uint8_t bits) { esr_ |= bits; }
    // *ESR?: the register, cleared by the read.
    std::uint8_t takeEventStatus();
    std::uint8_t eventStatus() const { return esr_; }
    std::uint8_t eventEnable() const { return ese_; }
    void setEventEnable(std::uint8_t mask) { ese_ = mask; }
    std::uint8_t serviceEnable() const { return sre_; }
    void setServiceEnable(std::uint8_t mask) { sre_ = std::uint8_t(mask & ~stb::kRequestService); }

    // The top registers of the two structures.
    EventRegister& operation() { return operation_.top(); }
    EventRegister& questionable() { return questionable_.top(); }
    StatusStructure& operationStructure() { return operation_; }
    StatusStructure& questionableStructure() { return questionable_; }
    // Both structures get one ISUMmary register per channel.
    void setChannelCount(std::size_t n);

    // *STB?: the status byte with MSS from SRE; errorsWaiting and
    // messageAvailable come from the queue and the asking connection.
    std::uint8_t statusByte(bool errorsWaiting, bool messageAvailable) const;
    // *CLS: ESR and every event register (enables, filters and conditions stay).
    void clear();
    // STATus:PRESet: both top enable registers to 0, the ones below to all
    // ones, every transition filter to its default.
    void preset();

private:
    std::uint8_t esr_ = esr::kPowerOn;
    std::uint8_t ese_ = 0;
    std::uint8_t sre_ = 0;
    StatusStructure operation_;
    StatusStructure questionable_;
};

}   // namespace scpi
