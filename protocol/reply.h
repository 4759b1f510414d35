// Judging and decoding the module's replies, all on the hex transcript text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace protocol {

// Transcript lengths (characters) that the reply check accepts:
// 21, 17, 15, 8 or 7 bytes.
constexpr std::array<std::size_t, 5> kAcceptedReplyLengths{63, 51, 45, 24, 21};
// The longest accepted transcript; anything longer is rejected whatever it holds.
constexpr std::size_t kLongestReply = 63;
// The prefix compared with the request: address, space, function code.
constexpr std::size_t kPrefixLength = 5;

enum class ReplyVerdict {
    Accepted,
    NoReply,        // nothing received
    WrongPrefix,    // address or function code differs from the request
    WrongLength,    // not one of the accepted lengths
    BadTranscript,  // not in "HH " form (cannot happen for our own transcripts)
    BadCrc,         // the reply's CRC-16 does not match its bytes
};

// Readable name of a verdict, for logs and test failures.
const char* VerdictName(ReplyVerdict v);

// The reply check: the first five characters of both transcripts equal, the
// length one of the accepted ones, and the reply's own CRC-16 right.
// receiveLength is the full length of the received transcript, which may be
// longer than the stored receiveHex (see ReceiveTranscript).
ReplyVerdict JudgeReply(std::string_view sendHex, std::string_view receiveHex,
                        std::size_t receiveLength);
inline ReplyVerdict JudgeReply(std::string_view sendHex, std::string_view receiveHex)
{
    return JudgeReply(sendHex, receiveHex, receiveHex.size());
}

// The transcript of every byte received since the last clear. Only the
// first bytes are kept (enough to judge any reply that can be accepted) but
// the full length is counted, so a device that babbles for hours costs no
// memory and the verdict is the one the whole transcript would give.
class ReceiveTranscript {
public:
    static constexpr std::size_t kKeptChars = kLongestReply + 3;

    void clear();
    void append(std::span<const std::uint8_t> bytes);
    // The kept text: the whole transcript whenever length() <= kKeptChars.
    const std::string& text() const { return kept_; }
    std::size_t length() const { return length_; }
    bool empty() const { return length_ == 0; }

private:
    std::string kept_;
    std::size_t length_ = 0;
};

// The six display texts of a read reply. A slot that the reply does not carry
// (its positions fall on the CRC or beyond the end) is empty, and its target
// is left as it is.
struct ReadingTexts {
    std::array<std::optional<std::string>, 3> measured; // AI_SHOW(0..2): "24.00V", "12.00V", "0.50A"
    std::optional<std::string> currentSetpoint;         // Text3: "1.00"
    std::optional<std::string> voltageSetpoint;         // Text4: "12.00"
    std::optional<std::string> outputCaption;           // Command5: "ON" / "OFF"
};

// Empty when the transcript is not a read reply (fifth character not "3", or
// a length other than 63, 51, 45 or 21), or when a character at a slot
// position is not 0-9/A-F: then nothing is shown.
std::optional<ReadingTexts> DecodeReadReply(std::string_view receiveHex);

// Hundredths as "0.00": value div 100, ".", value mod 100 as two digits.
// Always "." whatever the locale.
std::string FormatHundredths(std::uint32_t value);

} // namespace protocol
