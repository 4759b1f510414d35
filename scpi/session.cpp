// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi/session.h"

#include "protocol/reply.h"

#include <vector>

namespace scpi {

namespace {

constexpr std::string_view kIdentityPrefix = "psu-panel,DC module 32V 5A,";
constexpr std::size_t kReadReplySize = 5 + 2 * protocol::kReadCount;   // 17 bytes

std::uint16_t reg(const protocol::Bytes& reply, std::size_t slot)
{
    return static_cast<std::uint16_t>(reply[3 + 2 * slot] << 8 | reply[4 + 2 * slot]);
}

} // namespace

Session::Session(ModuleLink& link, std::uint8_t address, std::string version)
    : link_(link), address_(address), version_(std::move(version))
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
    for (std::size_t k = 0; k < units.size(); ++k) {
        if (units[k].empty())
            continue;   // an empty line, or "VOLT 5;" with its trailing ';'
        ParsedUnit parsed = ParseUnit(units[k]);
        if (k + 1 == units.size() && unterminated && parsed.error == err::kNone) {
            parsed.error = err::kSyntax;
            parsed.detail = "unterminated string";
        }
        const bool query = parsed.unit.query;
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
            errors_.push(result.error, result.detail);
            failed = true;
        }
        if (query)
            answers.push_back(result.error == err::kNone && result.answer ? *result.answer
                                                                          : std::string(kNotANumber));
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

std::optional<Registers> Session::read(Outcome& out)
{
    const Exchange x = link_.exchange(protocol::BuildReadFrame(address_));
    if (!x.ok()) {
        out.error = err::kHardware;
        out.detail = x.reason;
        return std::nullopt;
    }
    // The six registers, and nothing else, are what a read of six gives.
    if (x.reply.size() != kReadReplySize || x.reply[2] != 2 * protocol::kReadCount) {
        out.error = err::kHardware;
        out.detail = "wrong-length";
        return std::nullopt;
    }
    return Registers{reg(x.reply, 0), reg(x.reply, 1), reg(x.reply, 2),
                     reg(x.reply, 3), reg(x.reply, 4), reg(x.reply, 5)};
}

Outcome Session::write(const protocol::Bytes& frame)
{
    Outcome out;
    const Exchange x = link_.exchange(frame);
    if (!x.ok()) {
        out.error = err::kHardware;
        out.detail = x.reason;
    }
    return out;
}

std::string Session::identity() const
{
    return std::string(kIdentityPrefix) + std::to_string(address_) + "," + version_;
}

} // namespace scpi
