// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target "reply": a request and the bytes received for it, fed through
// the receive transcript, the reply check and the reading decoder.
//
// Input layout:
//   byte 0   bits 0-4: request length in bytes (0..31)
//            bit 5: the received bytes arrive as one chunk (else length-prefixed chunks)
//            bit 6: the received bytes get their own right CRC in their last two bytes
//            bit 7: the received bytes start with the request's first two bytes
//   then     the request bytes
//   then     the received bytes: either all the rest as one chunk, or chunks of
//            [length byte][that many bytes] (the last one may be cut short)
#include "fuzz/fuzzcheck.h"
#include "protocol/modbus.h"
#include "fuzz/readingcheck.h"
#include "fuzz/replyoracle.h"
#include "protocol/reply.h"
#include "tests/support/transcriptcheck.h"
#include "psu/reading.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace protocol;
using fuzzcheck::printable;

namespace {

constexpr std::uint8_t kLengthMask = 0x1F;
constexpr std::uint8_t kOneChunk = 0x20;
constexpr std::uint8_t kFixCrc = 0x40;
constexpr std::uint8_t kCopyPrefix = 0x80;

// "HH " per byte, written out here without AppendHex.
std::string plainHex(const Bytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (std::uint8_t b : bytes) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 0x0F]);
        s.push_back(' ');
    }
    return s;
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t mode = data[0];
    std::size_t pos = 1;

    const std::size_t requestLength = std::min<std::size_t>(mode & kLengthMask, size - pos);
    const Bytes request(data + pos, data + pos + requestLength);
    pos += requestLength;

    // Cut the rest into chunks, as receive notifications deliver them.
    Bytes received;
    std::vector<std::size_t> chunkEnds;
    if (mode & kOneChunk) {
        received.assign(data + pos, data + size);
        chunkEnds.push_back(received.size());
    } else {
        while (pos < size) {
            const std::size_t n = std::min<std::size_t>(data[pos], size - pos - 1);
            received.insert(received.end(), data + pos + 1, data + pos + 1 + n);
            chunkEnds.push_back(received.size());
            pos += 1 + n;
        }
    }
    if ((mode & kCopyPrefix) && request.size() >= 2 && received.size() >= 2)
        std::copy_n(request.begin(), 2, received.begin());
    if ((mode & kFixCrc) && received.size() >= 3) {
        const Bytes fixed = AppendCrc16(received,
                                        static_cast<std::uint8_t>(std::min<std::size_t>(received.size() - 3, 255)));
        if (fixed.size() == received.size())
            received = fixed;
    }

    // AppendHex: the text in front stays, three characters per byte.
    const std::string sendHex = AppendHex({}, request);
    FUZZ_CHECK(sendHex == plainHex(request));
    const std::string front = "Rece: ";
    const std::string withFront = AppendHex(front, received);
    FUZZ_CHECK(withFront == front + plainHex(received));

    // The bounded transcript, chunk by chunk, beside the unbounded one.
    ReceiveTranscript transcript;
    std::string full;
    std::size_t start = 0;
    for (std::size_t end : chunkEnds) {
        const std::span<const std::uint8_t> chunk(received.data() + start, end - start);
        transcript.append(chunk);
        full = AppendHex(std::move(full), chunk);
        start = end;
    }
    FUZZ_CHECK(full == plainHex(received));
    FUZZ_CHECK(transcript.length() == full.size());
    FUZZ_CHECK(transcript.empty() == full.empty());
    const std::string& kept = transcript.text();
    FUZZ_CHECK(kept.size() <= ReceiveTranscript::kKeptChars);
    FUZZ_CHECK(full.compare(0, kept.size(), kept) == 0);
    const Bytes keptBytes(transcript.bytes().begin(), transcript.bytes().end());
    FUZZ_CHECK(kept == plainHex(keptBytes));
    FUZZ_CHECK_MSG(kept.size() >= std::min(full.size(), kLongestReply),
                   "kept " + std::to_string(kept.size()) + " of " + std::to_string(full.size()));
    if (full.size() <= ReceiveTranscript::kKeptChars)
        FUZZ_CHECK(kept == full);

    // The bounded transcript gives the verdict of the whole one.
    const ReplyVerdict verdict = JudgeReply(sendHex, kept, transcript.length());
    const ReplyVerdict wholeVerdict = JudgeReply(sendHex, full);
    FUZZ_CHECK_MSG(verdict == wholeVerdict, std::string(VerdictName(verdict)) + " vs " + VerdictName(wholeVerdict));

    // The verdict, worked out from the bytes.
    const bool acceptable = fuzzcheck::acceptableReply(request, received);
    FUZZ_CHECK_MSG((verdict == ReplyVerdict::Accepted) == acceptable,
                   std::string(VerdictName(verdict)) + " for " + printable(full) + " after " + printable(sendHex));
    FUZZ_CHECK((verdict == ReplyVerdict::NoReply) == received.empty());
    FUZZ_CHECK(verdict != ReplyVerdict::BadTranscript);   // our own transcripts are well formed
    if (full.size() > ReceiveTranscript::kKeptChars)
        FUZZ_CHECK(verdict != ReplyVerdict::Accepted);
    // Every verdict has its key, and only an accepted reply has none.
    const ReplyCheck check = CheckReply(sendHex, kept, transcript.length());
    FUZZ_CHECK(check.verdict == verdict);
    // On the kept bytes and the count, as psuctl judges, the same.
    FUZZ_CHECK(CheckReply(request, keptBytes, transcript.byteCount()).verdict == verdict);
    FUZZ_CHECK(ReasonKey(check).empty() == (verdict == ReplyVerdict::Accepted));
    FUZZ_CHECK(ReasonText(check).empty() == (verdict == ReplyVerdict::Accepted));
    if (verdict == ReplyVerdict::Exception)
        FUZZ_CHECK(received.size() == 5 && received[1] == (request[1] | 0x80) && check.exceptionCode == received[2]);

    // The decoder on every byte received, and on the bytes kept; the texts of what it gives.
    const auto expected = fuzzcheck::readingFromBytes(received);
    const auto decoded = psu::DecodeReading(received);
    FUZZ_CHECK_MSG(decoded == expected,
                   "decoded " + fuzzcheck::describe(decoded) + ", expected " + fuzzcheck::describe(expected) + " for "
                       + printable(full));
    FUZZ_CHECK(psu::DecodeReading(keptBytes) == fuzzcheck::readingFromBytes(keptBytes));
    if (decoded)
        FUZZ_CHECK_MSG(fuzzcheck::textsHold(*decoded), fuzzcheck::describe(decoded));

    // Cleared, the transcript starts again from nothing.
    transcript.clear();
    FUZZ_CHECK(transcript.empty() && transcript.length() == 0 && transcript.text().empty());
    FUZZ_CHECK(JudgeReply(sendHex, transcript.text(), transcript.length()) == ReplyVerdict::NoReply);
    return 0;
}
