// SPDX-License-Identifier: GPL-3.0-or-later
// The error queue of one SCPI connection: oldest first, 16 deep. When it is
// full, the newest entry is replaced by -350 "Queue overflow", so the queue
// says that errors were lost and keeps the oldest ones.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace scpi {

class ErrorQueue {
public:
    static constexpr std::size_t kDepth = 16;

    void push(int code, std::string_view detail = {});
    // The oldest entry as SYSTem:ERRor? answers it, removed; 0,"No error" when empty.
    std::string pop();
    // SYSTem:ERRor:CODE?: the oldest entry's code alone, removed; 0 when empty.
    int popCode();
    void clear() { entries_.clear(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

private:
    struct Entry {
        int code;
        std::string text;   // formatted
    };
    std::deque<Entry> entries_;
};

}   // namespace scpi
