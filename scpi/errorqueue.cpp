// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi/errorqueue.h"

#include "scpi/errors.h"

namespace scpi {

// Formats each error once, when it is pushed, so both pops only take from the front. An empty
// queue reads as code 0 instead of failing.
void ErrorQueue::push(int code, std::string_view detail)
{
    if (entries_.size() >= kDepth) {
        entries_.back() = {err::kQueueOverflow, FormatError(err::kQueueOverflow)};
        return;
    }
    entries_.push_back({code, FormatError(code, detail)});
}

std::string ErrorQueue::pop()
{
    if (entries_.empty())
        return FormatError(err::kNone);
    // Moved out first, because pop_front destroys the entry that holds it.
    std::string text = std::move(entries_.front().text);
    entries_.pop_front();
    return text;
}

int ErrorQueue::popCode()
{
    if (entries_.empty())
        return err::kNone;
    const int code = entries_.front().code;
    entries_.pop_front();
    return code;
}

}   // namespace scpi
