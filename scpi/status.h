// SPDX-License-Identifier: GPL-3.0-or-later
// The instrument's status, as IEEE 488.2 and SCPI-99 lay it out: the
// standard event status register (*ESR?, *ESE), the status byte (*STB?,
// *SRE) and the OPERation and QUEStionable registers (condition, event,
// enable). One per instrument, shared by every connection. Pure: no I/O.
#pragma once

#include <cstdint>

namespace scpi {

// Standard event status register bits.
namespace esr {
constexpr std::uint8_t kOperationComplete = 0x01;   // OPC: *OPC
constexpr std::uint8_t kQueryError = 0x04;          // QYE: -400..-499
constexpr std::uint8_t kDeviceError = 0x08;         // DDE: -300..-399 and this device's own (positive) codes
constexpr std::uint8_t kExecutionError = 0x10;      // EXE: -200..-299
constexpr std::uint8_t kCommandError = 0x20;        // CME: -100..-199
constexpr std::uint8_t kPowerOn = 0x80;             // PON: set when the server starts
} // namespace esr

// Status byte bits.
namespace stb {
constexpr std::uint8_t kErrorAvailable = 0x04;      // EAV: the error queue is not empty
constexpr std::uint8_t kQuestionable = 0x08;        // QUES summary: event & enable
constexpr std::uint8_t kMessageAvailable = 0x10;    // MAV: answers of this line wait to be sent
constexpr std::uint8_t kEventSummary = 0x20;        // ESB: ESR & ESE
constexpr std::uint8_t kRequestService = 0x40;      // MSS: the others & SRE
constexpr std::uint8_t kOperation = 0x80;           // OPER summary: event & enable
} // namespace stb

// QUEStionable bits (ORed over the channels).
namespace ques {
constexpr std::uint16_t kOverVoltage = 0x0001;      // VOLTage: an over-voltage protection tripped (latched)
constexpr std::uint16_t kOverCurrent = 0x0002;      // CURRent: an over-current protection tripped (latched)
constexpr std::uint16_t kNoReply = 0x0200;          // a module's last request failed (no or a wrong reply)
constexpr std::uint16_t kWatchdog = 0x0400;         // the watchdog tripped: every output off (latched)
} // namespace ques

// OPERation bits (ORed over the channels), from each module's last read,
// and from each channel's list.
namespace oper {
constexpr std::uint16_t kSweeping = 0x0008;         // SWEeping: a list runs
constexpr std::uint16_t kWaitingForTrigger = 0x0020; // WTG: a list waits for *TRG
constexpr std::uint16_t kConstantVoltage = 0x0100;  // output on, measured voltage at its setpoint
constexpr std::uint16_t kConstantCurrent = 0x0400;  // output on, measured voltage below its setpoint
} // namespace oper

// A SCPI register set: the condition as it is now, the event register that
// latches each bit's rise (a positive transition filter), and the enable
// mask that lets events into the status byte's summary bit.
struct EventRegister {
    static constexpr std::uint16_t kMask = 0x7FFF;   // bit 15 is always 0
    std::uint16_t condition = 0;
    std::uint16_t event = 0;
    std::uint16_t enable = 0;

    void setCondition(std::uint16_t now);
    // The event register, cleared by the read.
    std::uint16_t takeEvent();
    bool summary() const { return (event & enable) != 0; }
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

    EventRegister& operation() { return operation_; }
    EventRegister& questionable() { return questionable_; }

    // *STB?: the status byte with MSS from SRE; errorsWaiting and
    // messageAvailable come from the queue and the asking connection.
    std::uint8_t statusByte(bool errorsWaiting, bool messageAvailable) const;
    // *CLS: ESR and both event registers (enables and conditions stay).
    void clear();
    // STATus:PRESet: both enable registers to 0.
    void preset();

private:
    std::uint8_t esr_ = esr::kPowerOn;
    std::uint8_t ese_ = 0;
    std::uint8_t sre_ = 0;
    EventRegister operation_;
    EventRegister questionable_;
};

} // namespace scpi
