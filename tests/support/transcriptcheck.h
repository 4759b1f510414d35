// SPDX-License-Identifier: GPL-3.0-or-later
// Test and fuzz helper: the reply check on transcripts ("01 03 00 ... "), as
// the tables of frames are written. The programs judge bytes
// (protocol::CheckReply); this reads both transcripts back into bytes and
// judges those, with BadTranscript for a text not in "HH " form (upper-case
// digits, one space after each byte). Plain C++, no Qt: the fuzz targets use it.
#pragma once

#include "protocol/reply.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace transcriptcheck {

inline int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;   // lower case never occurs in a transcript
}

// The transcript back to bytes; nothing when it is not in "HH " form.
inline std::optional<std::vector<std::uint8_t>> parseTranscript(std::string_view hex)
{
    if (hex.size() % 3 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(hex.size() / 3);
    for (std::size_t i = 0; i < hex.size(); i += 3) {
        const int h = hexValue(hex[i]);
        const int l = hexValue(hex[i + 1]);
        if (h < 0 || l < 0 || hex[i + 2] != ' ')
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(h * 16 + l));
    }
    return bytes;
}

}   // namespace transcriptcheck

namespace protocol {

// receiveLength is the full length of the received transcript, which may be
// longer than receiveHex (a ReceiveTranscript keeps only its start): a cut
// transcript is longer than any reply.
inline ReplyCheck CheckReply(std::string_view sendHex, std::string_view receiveHex, std::size_t receiveLength)
{
    if (receiveLength == 0)
        return CheckReply(std::span<const std::uint8_t>{}, std::span<const std::uint8_t>{}, 0);
    const auto request = transcriptcheck::parseTranscript(sendHex);
    const auto reply = transcriptcheck::parseTranscript(receiveHex);
    if (!request || !reply) {
        ReplyCheck bad;
        bad.verdict = ReplyVerdict::BadTranscript;
        return bad;
    }
    // A transcript kept only in part: more bytes were received than kept.
    return CheckReply(*request, *reply, reply->size() + (receiveHex.size() != receiveLength ? 1 : 0));
}

inline ReplyVerdict JudgeReply(std::string_view sendHex, std::string_view receiveHex, std::size_t receiveLength)
{
    return CheckReply(sendHex, receiveHex, receiveLength).verdict;
}

inline ReplyVerdict JudgeReply(std::string_view sendHex, std::string_view receiveHex)
{
    return JudgeReply(sendHex, receiveHex, receiveHex.size());
}

}   // namespace protocol
