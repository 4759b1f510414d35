// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/faults.h"

#include <array>
#include <utility>

namespace sim {

namespace {

// The one table for both directions. A new Fault needs a row here and a larger count; without the
// row faultName gives "?" and the console cannot select it.
constexpr std::array<std::pair<Fault, std::string_view>, 12> kNames{{
    {Fault::None, "none"},
    {Fault::Silent, "silent"},
    {Fault::BadCrc, "badcrc"},
    {Fault::Exception, "exception"},
    {Fault::Split, "split"},
    {Fault::Late, "late"},
    {Fault::Noise, "noise"},
    {Fault::Babble, "babble"},
    {Fault::Hangup, "hangup"},
    {Fault::ShortRead, "shortread"},
    {Fault::LongRead, "longread"},
    {Fault::WrongEcho, "wrongecho"},
}};

}   // namespace

std::string_view faultName(Fault fault)
{
    for (const auto& [f, name] : kNames)
        if (f == fault)
            return name;
    return "?";
}

// The match is exact, so "Late" is not found; faultWords turns the nullopt into its usage text.
std::optional<Fault> faultFromName(std::string_view name)
{
    for (const auto& [f, n] : kNames)
        if (n == name)
            return f;
    return std::nullopt;
}

}   // namespace sim
