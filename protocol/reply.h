// SPDX-License-Identifier: GPL-3.0-or-later
// The reply check on bytes, with its reasons; and the bounded receive
// transcript.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace protocol {

// The longest read the check accepts: eight registers, a reply of 5 + 2 x 8 =
// 21 bytes, whose transcript is 63 characters. No reply the check can accept
// is longer (a read of six registers is 17 bytes), so a transcript kept to
// this length judges as the whole one would. A read map of more registers
// needs these raised (psu/module.h asserts it).
constexpr std::size_t kMaxReadRegisters = 8;
constexpr std::size_t kLongestReplyBytes = 5 + 2 * kMaxReadRegisters;
constexpr std::size_t kLongestReply = 3 * kLongestReplyBytes;

// Why a reply was refused. The check looks at each property in a fixed order
// and names the first that fails.
enum class ReplyVerdict {
    Accepted,
    NoReply,         // nothing received
    BadTranscript,   // a transcript read back that is not in "HH " form (tests' tables; never for bytes)
    BadCrc,          // the reply's CRC-16 does not match its bytes
    WrongAddress,    // another slave answered
    WrongFunction,   // a function code other than the request's
    Exception,       // the module refused the request: function | 0x80 and a code
    WrongLength,     // not the size this request's reply has (byte count included)
    WrongEcho,       // a write answered with another address, value or quantity
};

struct ReplyCheck {
    ReplyVerdict verdict = ReplyVerdict::NoReply;
    std::uint8_t exceptionCode = 0;   // Exception: the code the module gave
    std::uint8_t replyAddress = 0;    // the reply's first two bytes, where it has them
    std::uint8_t replyFunction = 0;
    bool accepted() const { return verdict == ReplyVerdict::Accepted; }
};

// The reply check, on bytes: CRC right, from the request's slave, with the
// request's function, and of the exact shape the request asks for: a read of
// N registers needs byte count 2N and 5 + 2N bytes; a single-register write
// (output switch, address change) needs the exact echo; a two-register write
// needs the request's address, function, start and quantity. A reply of the
// wrong shape is never taken, since its registers would be shown under a good
// status beside an older reply's values.
ReplyCheck CheckReply(std::span<const std::uint8_t> request, std::span<const std::uint8_t> reply);

// The same on the first bytes received, kept, and the count of all received:
// more than were kept is longer than any reply.
ReplyCheck CheckReply(std::span<const std::uint8_t> request, std::span<const std::uint8_t> kept,
                      std::size_t receivedCount);

// Readable name of a verdict, for logs and test failures.
const char* VerdictName(ReplyVerdict v);

// Stable machine key of a check: "" when accepted, else "no-reply",
// "bad-transcript", "bad-crc", "wrong-address", "wrong-function",
// "wrong-length", "wrong-echo" or "exception-NN" (two upper-case hex digits).
std::string ReasonKey(const ReplyCheck& check);
// The reason in plain words for the operator (UTF-8, Chinese with the
// standard English Modbus name); empty when accepted.
std::string ReasonText(const ReplyCheck& check);
// The standard Modbus name of an exception code ("Illegal Data Address");
// nullptr for a code without one.
const char* ExceptionName(std::uint8_t code);

// Bytes in a complete normal reply to this request: 5 + 2N for a read of N
// registers, 8 for either write; 0 for a request we do not know.
std::size_t ExpectedReplySize(std::span<const std::uint8_t> request);
// True once received holds a reply worth judging: as many bytes as the normal
// reply has, or a whole exception reply. A program that may stop waiting early
// uses it; the window always waits out its fixed reply window.
bool ReplyComplete(std::span<const std::uint8_t> request, std::span<const std::uint8_t> received);

// The transcript of every byte received since the last clear. Only the
// first bytes are kept (enough to judge any reply that can be accepted) but
// the full length is counted, so a device that babbles for hours costs no
// memory and the verdict is the one the whole transcript would give.
class ReceiveTranscript {
public:
    static constexpr std::size_t kKeptChars = kLongestReply + 3;
    static constexpr std::size_t kKeptBytes = kKeptChars / 3;

    void clear();
    void append(std::span<const std::uint8_t> bytes);
    // The kept text: the whole transcript whenever length() <= kKeptChars.
    const std::string& text() const { return kept_; }
    // The kept bytes, of which text() is the transcript.
    std::span<const std::uint8_t> bytes() const { return keptBytes_; }
    std::size_t length() const { return length_; }
    // Every byte received, also beyond those kept.
    std::size_t byteCount() const { return length_ / 3; }
    bool empty() const { return length_ == 0; }

private:
    std::string kept_;
    std::vector<std::uint8_t> keptBytes_;
    std::size_t length_ = 0;
};

}   // namespace protocol
