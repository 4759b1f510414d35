// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi/status.h"

namespace scpi {

// Latches changes of condition bits as events and carries the enabled ones upward, from the
// channel registers through the instrument register to the top one and into the status byte. The
// channels' last bits stay in bits_, so refresh() can repeat that path after an enable or filter
// has changed. Events stay latched until taken or cleared.
void EventRegister::setCondition(std::uint16_t now)
{
    now &= kMask;
    const std::uint16_t rose = std::uint16_t(now & ~condition);
    const std::uint16_t fell = std::uint16_t(condition & ~now);
    // With the default filters a condition going from 0x0001 to 0x0002 latches 0x0002, and the
    // fall of 0x0001 leaves no event.
    event = std::uint16_t(event | (rose & positive) | (fell & negative));
    condition = now;
}

void StatusStructure::setChannelCount(std::size_t n)
{
    channels_.resize(n, EventRegister{0, 0, EventRegister::kMask});
    bits_.resize(n, 0);
    refresh();
}

void StatusStructure::setChannelConditions(std::span<const std::uint16_t> bits)
{
    // A channel without an entry in bits counts as 0; surplus entries are ignored.
    for (std::size_t ch = 0; ch < bits_.size(); ++ch)
        bits_[ch] = ch < bits.size() ? bits[ch] : 0;
    refresh();
}

// Works bottom up, since each summary is read from events the register below has just latched.
void StatusStructure::refresh()
{
    std::uint16_t any = 0;
    std::uint16_t summaries = 0;
    for (std::size_t ch = 0; ch < channels_.size(); ++ch) {
        channels_[ch].setCondition(bits_[ch]);
        any = std::uint16_t(any | bits_[ch]);
        // Index 0 sets bit 1 (0x0002), index 13 bit 14 (0x4000); channels beyond that reach the
        // top register only through any.
        if (ch < kMaxSummarized && channels_[ch].summary())
            summaries = std::uint16_t(summaries | (1u << (ch + 1)));
    }
    instrument_.setCondition(summaries);
    top_.setCondition(std::uint16_t((any & ~kInstrumentSummary) | (instrument_.summary() ? kInstrumentSummary : 0)));
}

void StatusStructure::clearEvents()
{
    auto clear = [this] {
        for (EventRegister& r : channels_)
            r.event = 0;
        instrument_.event = 0;
        top_.event = 0;
    };
    clear();
    refresh();   // the summaries fall with the events below them...
    clear();     // ...and such a fall, had a negative filter latched it, is part of the clear
}

void StatusStructure::preset()
{
    for (EventRegister& r : channels_) {
        r.enable = EventRegister::kMask;
        r.presetFilters();
    }
    instrument_.enable = EventRegister::kMask;
    instrument_.presetFilters();
    top_.enable = 0;
    top_.presetFilters();
    // Latched events are kept, so with the enables now open an old channel event can raise its
    // summary here.
    refresh();
}

std::uint16_t EventRegister::takeEvent()
{
    const std::uint16_t e = event;
    event = 0;
    return e;
}

// -222 gives kExecutionError; -99 to 0 and anything from -500 down give 0.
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
    // Comes last because it tests the bits gathered above: kEventSummary with sre_ 0x20 makes 0x20
    // into 0x60.
    if ((s & sre_) != 0)
        s |= stb::kRequestService;
    return s;
}

void Status::setChannelCount(std::size_t n)
{
    operation_.setChannelCount(n);
    questionable_.setChannelCount(n);
}

void Status::clear()
{
    esr_ = 0;
    operation_.clearEvents();
    questionable_.clearEvents();
}

void Status::preset()
{
    operation_.preset();
    questionable_.preset();
}

}   // namespace scpi
