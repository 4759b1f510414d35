// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi/session.h"

#include "scpi/sequences.h"

#include "link/guard.h"

#include <vector>

namespace scpi {

Session::Session(Instrument& instrument) : instrument_(instrument), owner_(instrument.newOwner()) {}

Session::Session(ModuleLink& link, std::uint8_t address, std::string version)
    : own_(std::make_unique<Instrument>(link, std::vector<std::uint8_t>{address}, std::move(version))),
      instrument_(*own_), owner_(instrument_.newOwner())
{}

Session::~Session()
{
    instrument_.cancel(owner_);
    line_ = {};   // before the instrument it may use
}

Task<std::optional<std::string>> Session::execute(ParsedLine line)
{
    instrument_.sequences().feed();   // a line from a client: the watchdog's sign of life
    std::vector<std::string> answers;
    bool discarded = false;         // a command error: nothing more of the line runs
    bool settingsSkipped = false;   // an error while running: no more settings, queries still
    // Guard: nothing read before this line is answered from.
    readings_.clear();
    messageAvailable_ = false;
    for (const LineUnit& unit : line.units) {
        const bool query = unit.parsed.unit.query;
        // Guard: after a parse error the rest of the line is discarded, and a query still answers.
        if (discarded) {
            if (query)
                answers.emplace_back(kNotANumber);
            continue;
        }
        // Guard: after a refused setting no later setting of the line runs ("VOLT 50;OUTP ON").
        if (settingsSkipped && !query)
            continue;
        Outcome result;
        if (unit.parsed.error != err::kNone) {
            result.error = unit.parsed.error;
            result.detail = unit.parsed.detail;
        } else if (!unit.row) {
            result.error = err::kUndefinedHeader;
            result.detail = unit.parsed.unit.header;
        } else if (unit.row->handler) {
            result = unit.row->handler(*this, unit.parsed.unit);
        } else {
            result = co_await unit.row->moduleHandler(*this, unit.parsed.unit);
        }
        if (result.error != err::kNone) {
            instrument_.pushError(result.error, result.detail);
            if (IsCommandError(result.error))
                discarded = true;
            else
                settingsSkipped = true;
        }
        if (query)
            answers.push_back(result.error == err::kNone && result.answer ? *result.answer : std::string(kNotANumber));
        messageAvailable_ = !answers.empty();
    }
    instrument_.statusTouched();   // the line may have set or read an event
    if (!line.anyQuery)
        co_return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        if (i)
            out.push_back(';');
        out += answers[i];
    }
    co_return out;
}

std::optional<std::string> Session::answerOf(Task<std::optional<std::string>>& line)
{
    return comlink::Guarded("scpi line", std::optional<std::string>(), [&] { return line.result(); });
}

void Session::run(ParsedLine line, Answered done)
{
    line_ = execute(std::move(line));   // the last line's coroutine, ended, goes here
    if (line_.done()) {
        done(answerOf(line_));
        return;
    }
    line_.whenDone([this, done = std::move(done)] { done(answerOf(line_)); });
}

Task<std::optional<Registers>> Session::read(std::size_t ch, Outcome& out)
{
    const std::uint64_t writes = instrument_.channel(ch).writes;
    if (const auto it = readings_.find(ch); it != readings_.end() && it->second.writes == writes)
        co_return it->second.registers;
    const auto r = co_await instrument_.read(owner_, ch, out);
    if (r)
        readings_[ch] = {writes, *r};   // a trip's write during the read makes it stale at once
    co_return r;
}

}   // namespace scpi
