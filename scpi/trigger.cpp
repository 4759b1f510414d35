// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi/trigger.h"

namespace scpi {

// Holds the armed flag, the source and the waiting levels. The caller arms with initiate, lets
// trigger check a request, then empties the store with take, which alone ends the armed state
// after a trigger.
void Trigger::reset(std::size_t channelCount)
{
    source_ = Source::Immediate;
    initiated_ = false;
    levels_.assign(channelCount, TriggeredLevels{});
}

int Trigger::initiate(bool& fires)
{
    fires = false;
    if (initiated_)
        return err::kInitIgnored;
    initiated_ = true;
    fires = source_ == Source::Immediate;
    return err::kNone;
}

int Trigger::trigger(bool bus)
{
    if (!initiated_ || (bus && source_ != Source::Bus))
        return err::kTriggerIgnored;
    return err::kNone;
}

std::vector<TriggeredLevels> Trigger::take()
{
    initiated_ = false;
    // As many empty entries as before, so channelCount() survives the swap.
    std::vector<TriggeredLevels> out(levels_.size());
    out.swap(levels_);
    return out;
}

}   // namespace scpi
