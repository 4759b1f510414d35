// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target "transcript": arbitrary text, well formed or not, straight into
// the reply check.
//
// Input layout:
//   byte 0   length of the request transcript (taken from the bytes after byte 1)
//   byte 1   bits 0-6: how much longer the full received length is than the
//            kept text: 0 none, 127 the largest size_t, else that many characters
//            bit 7: a received text in "HH " form gets its own right CRC in its
//            last two bytes
//   then     the request transcript, then the received transcript (the rest)
#include "fuzz/fuzzcheck.h"
#include "protocol/modbus.h"
#include "fuzz/replyoracle.h"
#include "protocol/reply.h"
#include "tests/support/transcriptcheck.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace protocol;
using fuzzcheck::printable;

namespace {

int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "HH " per byte with uppercase digits, read back to bytes.
std::optional<Bytes> bytesOf(std::string_view t)
{
    if (t.size() % 3 != 0)
        return std::nullopt;
    Bytes b;
    for (std::size_t i = 0; i < t.size(); i += 3) {
        const int h = digitValue(t[i]), l = digitValue(t[i + 1]);
        if (h < 0 || l < 0 || t[i + 2] != ' ')
            return std::nullopt;
        b.push_back(static_cast<std::uint8_t>(h * 16 + l));
    }
    return b;
}

constexpr std::uint8_t kExtraMask = 0x7F;
constexpr std::uint8_t kFixCrc = 0x80;

// Rewrites the last two bytes of a well-formed transcript of 3 to 257 bytes
// with the CRC of the bytes before them.
void fixCrc(std::string& text)
{
    const auto bytes = bytesOf(text);
    if (!bytes || bytes->size() < 3 || bytes->size() > 257)
        return;
    const Bytes framed = AppendCrc16(*bytes, static_cast<std::uint8_t>(bytes->size() - 3));
    text = AppendHex({}, framed);
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::size_t sendLength = std::min<std::size_t>(data[0], rest.size());
    const std::string_view sendHex = rest.substr(0, sendLength);
    std::string receiveText(rest.substr(sendLength));
    if (data[1] & kFixCrc)
        fixCrc(receiveText);
    const std::string_view receiveHex = receiveText;
    const std::uint8_t extraCode = data[1] & kExtraMask;
    const std::size_t extra = extraCode == kExtraMask ? std::numeric_limits<std::size_t>::max() - receiveHex.size()
                                                      : extraCode;
    const std::size_t receiveLength = receiveHex.size() + extra;

    const ReplyVerdict verdict = JudgeReply(sendHex, receiveHex, receiveLength);
    FUZZ_CHECK(VerdictName(verdict) != nullptr);
    FUZZ_CHECK((verdict == ReplyVerdict::NoReply) == (receiveLength == 0));

    const auto request = bytesOf(sendHex);
    const auto bytes = bytesOf(receiveHex);
    const bool acceptable = receiveLength > 0 && extra == 0 && request && bytes
        && fuzzcheck::acceptableReply(*request, *bytes);
    FUZZ_CHECK_MSG((verdict == ReplyVerdict::Accepted) == acceptable,
                   std::string(VerdictName(verdict)) + " for " + printable(receiveHex) + " (length "
                       + std::to_string(receiveLength) + ") after " + printable(sendHex));

    // The short form judges the text as the whole transcript.
    if (extra == 0)
        FUZZ_CHECK(JudgeReply(sendHex, receiveHex) == verdict);
    return 0;
}
