// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi/session.h"

#include <vector>

namespace scpi {

// Turns one client line into at most one answer line. Each unit is parsed, looked up with a path
// that the line's units share, and run by its table handler; the outcome adds an answer or queues
// an error that stops the units after it. Handlers call back into the session for registers, and
// those readings live only until the next line begins.
Session::Session(Instrument& instrument) : instrument_(instrument) {}

// own_ must stay declared before instrument_: members are initialized in declaration order, and
// the reference is bound to what own_ holds.
Session::Session(ModuleLink& link, std::uint8_t address, std::string version)
    : own_(std::make_unique<Instrument>(link, std::vector<std::uint8_t>{address}, std::move(version))),
      instrument_(*own_)
{
}

std::optional<std::string> Session::execute(std::string_view line)
{
    bool unterminated = false;
    const auto units = SplitUnits(line, &unterminated);
    std::vector<std::string> path;
    std::vector<std::string> answers;
    bool anyQuery = false;
    bool failed = false;
    // Guard: nothing read before this line is answered from.
    line_.clear();
    messageAvailable_ = false;
    for (std::size_t k = 0; k < units.size(); ++k) {
        if (units[k].empty())
            continue;   // an empty line, or "VOLT 5;" with its trailing ';'
        ParsedUnit parsed = ParseUnit(units[k]);
        // Only the last unit is blamed for the open string, and an error it already has is kept.
        if (k + 1 == units.size() && unterminated && parsed.error == err::kNone) {
            parsed.error = err::kSyntax;
            parsed.detail = "unterminated string";
        }
        const bool query = parsed.unit.query;
        // Counted before the failure check, so a query that is skipped still makes the line return
        // an answer.
        anyQuery = anyQuery || query;
        // Guard: after a failed unit nothing more of the line runs, and a query still answers.
        if (failed) {
            if (query)
                answers.emplace_back(kNotANumber);
            continue;
        }
        Outcome result;
        if (parsed.error != err::kNone) {
            result.error = parsed.error;
            result.detail = parsed.detail;
        } else if (const CommandRow* row = FindCommand(parsed.unit, path)) {
            result = row->handler(*this, parsed.unit);
        } else {
            result.error = err::kUndefinedHeader;
            result.detail = parsed.unit.header;
        }
        if (result.error != err::kNone) {
            instrument_.pushError(result.error, result.detail);
            failed = true;
        }
        // A handler that succeeds without setting an answer also gives the not-a-number text,
        // which keeps one element per query.
        if (query)
            answers.push_back(result.error == err::kNone && result.answer ? *result.answer
                                                                          : std::string(kNotANumber));
        // Updated after the handler has run, so a query sees the answers of earlier units but not
        // its own.
        messageAvailable_ = !answers.empty();
    }
    if (!anyQuery)
        return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        if (i)
            out.push_back(';');
        out += answers[i];
    }
    return out;
}

// Goes on past units that do not parse, so it can return true for a unit that execute would skip
// after a failure.
bool Session::needsLine(std::string_view line)
{
    std::vector<std::string> path;
    for (const std::string_view text : SplitUnits(line)) {
        if (text.empty())
            continue;
        const ParsedUnit parsed = ParseUnit(text);
        if (parsed.error != err::kNone)
            continue;
        if (const CommandRow* row = FindCommand(parsed.unit, path); row && row->line == LineUse::Needed)
            return true;
    }
    return false;
}

std::optional<Registers> Session::read(std::size_t ch, Outcome& out)
{
    // Taken before the read: if it is 4 here and a write makes it 5 meanwhile, the entry holds 4
    // and the next call reads the module again.
    const std::uint64_t writes = instrument_.channel(ch).writes;
    if (const auto it = line_.find(ch); it != line_.end() && it->second.writes == writes)
        return it->second.registers;
    const auto r = instrument_.read(ch, out);
    if (r)
        line_[ch] = {writes, *r};   // a trip's write during the read makes it stale at once
    return r;
}

} // namespace scpi
