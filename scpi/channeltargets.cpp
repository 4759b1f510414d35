// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi/channeltargets.h"

namespace scpi {

namespace {

std::string rangeText(std::size_t count) { return "1 to " + std::to_string(count); }

// Starts from a fresh result, so a refusal carries no channels or parameters, even when part of a
// list was already resolved.
ChannelTargets refused(int error, std::string detail)
{
    ChannelTargets t;
    t.error = error;
    t.detail = std::move(detail);
    return t;
}

}   // namespace

ChannelTargets ResolveChannels(const std::vector<Parameter>& parameters, std::optional<unsigned> headerSuffix,
                               std::size_t selected, std::size_t channelCount, std::string_view header)
{
    ChannelTargets t;
    t.parameters = parameters;
    // Only the last parameter is looked at; a channel list in an earlier place stays among the
    // parameters.
    const bool listed = !parameters.empty() && parameters.back().kind == Parameter::Kind::ChannelList;
    if (listed && headerSuffix)
        return refused(err::kParameterNotAllowed, "channel list with a numbered header " + std::string(header));
    if (listed) {
        for (const unsigned n : parameters.back().channels) {
            // Zero has to be refused before the subtraction below, where the unsigned n - 1 would
            // wrap to a huge index.
            if (n == 0 || n > channelCount)
                return refused(err::kDataOutOfRange,
                               "channel " + std::to_string(n) + " (" + rangeText(channelCount) + ")");
            t.channels.push_back(n - 1);
        }
        // The list is removed so that the handlers count only the command's own parameters: "VOLT
        // 3,(@1,3)" leaves one.
        t.parameters.pop_back();
        return t;
    }
    if (headerSuffix) {
        if (*headerSuffix == 0 || *headerSuffix > channelCount)
            return refused(err::kHeaderSuffixOutOfRange, std::string(header) + " (" + rangeText(channelCount) + ")");
        t.channels.push_back(*headerSuffix - 1);
        return t;
    }
    // selected is already counted from 0, unlike the typed numbers, and is passed on without a
    // range check.
    t.channels.push_back(selected);
    return t;
}

std::string JoinAnswers(const std::vector<std::string>& answers)
{
    std::string out;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        if (i)
            out.push_back(',');
        out += answers[i];
    }
    return out;
}

}   // namespace scpi
