// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi/status.h"

namespace scpi {

// Keeps the latched event bits and derives the status byte from them. Events stay set until they
// are read or cleared, while a condition follows the present state. The status byte is not stored:
// each request builds it from the registers, their enable masks and two flags the caller passes
// in.
void EventRegister::setCondition(std::uint16_t now)
{
    now &= kMask;
    // Must run before condition is replaced: going from 0x0001 to 0x0003 latches only 0x0002, and
    // a falling bit latches nothing.
    event = std::uint16_t(event | (now & ~condition));
    condition = now;
}

std::uint16_t EventRegister::takeEvent()
{
    const std::uint16_t e = event;
    event = 0;
    return e;
}

std::uint8_t Status::EventOf(int code)
{
    if (code <= -100 && code > -200)
        return esr::kCommandError;
    if (code <= -200 && code > -300)
        return esr::kExecutionError;
    if (code <= -300 && code > -400)
        return esr::kDeviceError;
    if (code <= -400 && code > -500)
        return esr::kQueryError;
    // Positive codes count as device errors; 0 and negative codes outside the four ranges, such as
    // -500, set no bit.
    return code > 0 ? esr::kDeviceError : 0;
}

std::uint8_t Status::takeEventStatus()
{
    const std::uint8_t e = esr_;
    esr_ = 0;
    return e;
}

std::uint8_t Status::statusByte(bool errorsWaiting, bool messageAvailable) const
{
    std::uint8_t s = 0;
    if (errorsWaiting)
        s |= stb::kErrorAvailable;
    if (questionable_.summary())
        s |= stb::kQuestionable;
    if (messageAvailable)
        s |= stb::kMessageAvailable;
    if ((esr_ & ese_) != 0)
        s |= stb::kEventSummary;
    if (operation_.summary())
        s |= stb::kOperation;
    // Comes last because it tests the bits gathered above. The setter keeps the request bit out of
    // sre_, so it cannot select itself.
    if ((s & sre_) != 0)
        s |= stb::kRequestService;
    return s;
}

void Status::clear()
{
    esr_ = 0;
    operation_.event = 0;
    questionable_.event = 0;
}

void Status::preset()
{
    operation_.enable = 0;
    questionable_.enable = 0;
}

} // namespace scpi
