#include "protocol/reply.h"

#include "protocol/modbus.h"

#include <algorithm>
#include <vector>

namespace protocol {

namespace {

constexpr std::size_t kCharsPerByte = 3;
constexpr std::size_t kReadHeaderBytes = 3;  // address, function, byte count
constexpr std::size_t kCrcBytes = 2;
constexpr std::size_t kShownSlots = 6;
constexpr std::size_t kFunctionDigitIndex = 4; // second digit of the function code
constexpr std::array<std::size_t, 4> kReadReplyLengths{63, 51, 45, 21};

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1; // lowercase never occurs in our transcripts
}

bool isOneOf(std::size_t n, std::span<const std::size_t> set)
{
    return std::find(set.begin(), set.end(), n) != set.end();
}

// The transcript back to bytes; empty when it is not in "HH " form.
std::optional<std::vector<std::uint8_t>> parseTranscript(std::string_view hex)
{
    if (hex.size() % kCharsPerByte != 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(hex.size() / kCharsPerByte);
    for (std::size_t i = 0; i < hex.size(); i += kCharsPerByte) {
        const int h = hexValue(hex[i]);
        const int l = hexValue(hex[i + 1]);
        if (h < 0 || l < 0 || hex[i + 2] != ' ')
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(h * 16 + l));
    }
    return bytes;
}

} // namespace

const char* VerdictName(ReplyVerdict v)
{
    switch (v) {
    case ReplyVerdict::Accepted: return "accepted";
    case ReplyVerdict::NoReply: return "no reply";
    case ReplyVerdict::WrongPrefix: return "address or function differs from the request";
    case ReplyVerdict::WrongLength: return "reply length not accepted";
    case ReplyVerdict::BadTranscript: return "transcript not in hex form";
    case ReplyVerdict::BadCrc: return "reply CRC wrong";
    }
    return "unknown";
}

ReplyVerdict JudgeReply(std::string_view sendHex, std::string_view receiveHex, std::size_t receiveLength)
{
    if (receiveLength == 0)
        return ReplyVerdict::NoReply;
    if (receiveHex.substr(0, kPrefixLength) != sendHex.substr(0, kPrefixLength))
        return ReplyVerdict::WrongPrefix;
    if (!isOneOf(receiveLength, kAcceptedReplyLengths) || receiveHex.size() != receiveLength)
        return ReplyVerdict::WrongLength;
    const auto bytes = parseTranscript(receiveHex);
    if (!bytes)
        return ReplyVerdict::BadTranscript;
    // Over a whole frame, its own CRC included, the CRC register ends at 0.
    if (Crc16(*bytes) != 0)
        return ReplyVerdict::BadCrc;
    return ReplyVerdict::Accepted;
}

void ReceiveTranscript::clear()
{
    kept_.clear();
    length_ = 0;
}

void ReceiveTranscript::append(std::span<const std::uint8_t> bytes)
{
    length_ += kCharsPerByte * bytes.size();
    const std::size_t room = (kKeptChars - kept_.size()) / kCharsPerByte;
    if (room > 0)
        AppendHexTo(kept_, bytes.first(std::min(room, bytes.size())));
}

std::string FormatHundredths(std::uint32_t value)
{
    std::string s = std::to_string(value / 100);
    const std::uint32_t cents = value % 100;
    s.push_back('.');
    s.push_back(static_cast<char>('0' + cents / 10));
    s.push_back(static_cast<char>('0' + cents % 10));
    return s;
}

std::optional<ReadingTexts> DecodeReadReply(std::string_view hex)
{
    if (hex.size() <= kFunctionDigitIndex || hex[kFunctionDigitIndex] != '3'
        || !isOneOf(hex.size(), kReadReplyLengths))
        return std::nullopt;

    // Only slots that are registers of this reply are read; the positions of
    // the others fall on the CRC or past the end and show nothing.
    const std::size_t registers = (hex.size() / kCharsPerByte - kReadHeaderBytes - kCrcBytes) / 2;
    const std::size_t slots = std::min(registers, kShownSlots);

    std::array<std::uint32_t, kShownSlots> values{};
    for (std::size_t i = 0; i < slots; ++i) {
        // Slot i: reply bytes 3 + 2i and 4 + 2i, digits at 9+6i, 10+6i, 12+6i, 13+6i (from 0).
        const std::size_t base = 9 + 6 * i;
        std::uint32_t v = 0;
        for (std::size_t pos : {base, base + 1, base + 3, base + 4}) {
            const int d = hexValue(hex[pos]);
            if (d < 0)
                return std::nullopt;
            v = v * 16 + static_cast<std::uint32_t>(d);
        }
        values[i] = v;
    }

    ReadingTexts out;
    constexpr const char* kUnits[3] = {"V", "V", "A"};
    for (std::size_t i = 0; i < std::min<std::size_t>(slots, 3); ++i)
        out.measured[i] = FormatHundredths(values[i]) + kUnits[i];
    if (slots > 3)
        out.currentSetpoint = FormatHundredths(values[3]);
    if (slots > 4)
        out.voltageSetpoint = FormatHundredths(values[4]);
    if (slots > 5)
        out.outputCaption = values[5] == 1 ? "ON" : "OFF";
    return out;
}

} // namespace protocol
