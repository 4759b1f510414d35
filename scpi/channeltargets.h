// SPDX-License-Identifier: GPL-3.0-or-later
// Which channels a channel-bound command acts on, as multi-output supplies
// are addressed: a channel list as its last parameter ("VOLT 3,(@1,3)",
// "MEAS:VOLT? (@2)"), else the numeric suffix of its header ("SOUR2:VOLT 3",
// "OUTP2 ON", "MEAS2:VOLT?"), else the channel the connection selected
// (INST:NSEL). Pure: the caller hands in the unit's parameters and suffix.
#pragma once

#include "scpi/errors.h"
#include "scpi/parser.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scpi {

struct ChannelTargets {
    int error = err::kNone;
    std::string detail;
    std::vector<std::size_t> channels;   // 0 for CH1, in the order named (a list may name one twice)
    std::vector<Parameter> parameters;   // the unit's parameters without its channel list
};

// A header suffix of 0 or beyond the last channel is kHeaderSuffixOutOfRange,
// a listed channel 0 or beyond the last kDataOutOfRange, a channel list with
// a numbered header (SOUR2:VOLT 3,(@1)) kParameterNotAllowed. header is the
// unit's as typed, for the detail.
ChannelTargets ResolveChannels(const std::vector<Parameter>& parameters, std::optional<unsigned> headerSuffix,
                               std::size_t selected, std::size_t channelCount, std::string_view header = {});

// The answers of a query on several channels, comma-separated in list order.
std::string JoinAnswers(const std::vector<std::string>& answers);

}   // namespace scpi
