// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/reply.h"

#include "protocol/modbus.h"

#include <algorithm>

namespace protocol {

namespace {

// Judges a device's reply against the request that was sent and turns the outcome into texts.
// CheckReply tests size, CRC, address, function and shape in that order and returns at the first
// failure, so the later tests can rely on what the earlier ones settled. ExpectedReplySize derives
// the normal reply's length from the request, and ReplyComplete uses it to tell when enough bytes
// have arrived. ReceiveTranscript gathers bytes up to a fixed limit while counting all of them,
// and the three-argument CheckReply takes such kept bytes with their count. ReasonKey and
// ReasonText then word the resulting ReplyCheck.
constexpr std::size_t kCharsPerByte = 3;
constexpr std::size_t kReadHeaderBytes = 3;   // address, function, byte count
constexpr std::size_t kCrcBytes = 2;
constexpr std::size_t kMinFrameBytes = 4;      // address, function, CRC
constexpr std::size_t kRequestHeadBytes = 6;   // address, function, start or register, quantity or value
constexpr std::size_t kWriteReplyBytes = 8;
constexpr std::size_t kExceptionReplyBytes = 5;
constexpr std::uint8_t kExceptionBit = 0x80;

// Copies the first two reply bytes whatever the verdict, so a refusal can still say who answered.
// A shorter reply leaves the missing ones at 0, which therefore does not prove that a 0 was
// received.
ReplyCheck verdict(ReplyVerdict v, std::span<const std::uint8_t> reply, std::uint8_t code = 0)
{
    ReplyCheck c;
    c.verdict = v;
    c.exceptionCode = code;
    if (!reply.empty())
        c.replyAddress = reply[0];
    if (reply.size() > 1)
        c.replyFunction = reply[1];
    return c;
}

std::string hex2(std::uint8_t b)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // The braces build the string from a list of two characters, high digit first: 0x0B gives
    // "0B".
    return {kDigits[b >> 4], kDigits[b & 0x0F]};
}

}   // namespace

const char* VerdictName(ReplyVerdict v)
{
    // No default case, so a compiler that warns about unhandled enumerators can point out a
    // verdict added without a name. The return after the switch covers values outside the enum.
    switch (v) {
    case ReplyVerdict::Accepted: return "accepted";
    case ReplyVerdict::NoReply: return "no reply";
    case ReplyVerdict::BadTranscript: return "transcript not in hex form";
    case ReplyVerdict::BadCrc: return "reply CRC wrong";
    case ReplyVerdict::WrongAddress: return "reply from another address";
    case ReplyVerdict::WrongFunction: return "function differs from the request";
    case ReplyVerdict::Exception: return "exception reply";
    case ReplyVerdict::WrongLength: return "reply length wrong for the request";
    case ReplyVerdict::WrongEcho: return "write echo differs from the request";
    }
    return "unknown";
}

std::size_t ExpectedReplySize(std::span<const std::uint8_t> request)
{
    // The quantity sits in bytes 4 and 5, so a shorter request has no size to derive and counts as
    // unknown.
    if (request.size() < kRequestHeadBytes)
        return 0;
    switch (request[1]) {
    // A read of six registers gives 3 + 2 x 6 + 2 = 17 bytes.
    case kFuncReadHolding: return kReadHeaderBytes + 2 * std::size_t{WordAt(request, 4)} + kCrcBytes;
    case kFuncWriteSingle:
    case kFuncWriteMultiple: return kWriteReplyBytes;
    default: return 0;
    }
}

bool ReplyComplete(std::span<const std::uint8_t> request, std::span<const std::uint8_t> received)
{
    if (request.size() < 2)
        return !received.empty();
    // An exception reply to a read of six registers has 5 bytes, not 17, so without this test a
    // caller would go on waiting for bytes that do not come. Function 03 is refused as 0x83.
    // Neither address nor CRC is looked at here.
    if (received.size() >= kExceptionReplyBytes && received[1] == (request[1] | kExceptionBit))
        return true;
    const std::size_t expected = ExpectedReplySize(request);
    return expected > 0 && received.size() >= expected;
}

ReplyCheck CheckReply(std::span<const std::uint8_t> request, std::span<const std::uint8_t> reply)
{
    if (reply.empty())
        return verdict(ReplyVerdict::NoReply, reply);
    // Fewer bytes than this request's reply has: cut short, not garbled. More
    // than the receive transcript keeps: longer than any reply, whatever it holds.
    if (reply.size() < kMinFrameBytes || request.size() < kRequestHeadBytes || !ReplyComplete(request, reply)
        || reply.size() > ReceiveTranscript::kKeptChars / kCharsPerByte)
        return verdict(ReplyVerdict::WrongLength, reply);
    // Guard: a reply is shown only with its CRC right, or line noise would pass for readings.
    // Over a whole frame, its own CRC included, the CRC register ends at 0.
    if (Crc16(reply) != 0)
        return verdict(ReplyVerdict::BadCrc, reply);
    // Compared only after the CRC, so a damaged address byte is reported as a CRC error and not as
    // another slave answering.
    if (reply[0] != request[0])
        return verdict(ReplyVerdict::WrongAddress, reply);
    // Must come before the plain function comparison, which would report 0x83 against 0x03 as a
    // wrong function and lose the exception code. ReplyComplete lets longer replies through, so
    // the exact size is tested here.
    if (reply[1] == (request[1] | kExceptionBit)) {
        return reply.size() == kExceptionReplyBytes ? verdict(ReplyVerdict::Exception, reply, reply[2])
                                                    : verdict(ReplyVerdict::WrongLength, reply);
    }
    if (reply[1] != request[1])
        return verdict(ReplyVerdict::WrongFunction, reply);

    const std::size_t expected = ExpectedReplySize(request);
    if (expected == 0)
        return verdict(ReplyVerdict::WrongFunction, reply);   // a request we never send
    // ReplyComplete only ensured at least this many bytes; a reply with extra ones ends here even
    // when its CRC comes out right.
    if (reply.size() != expected)
        return verdict(ReplyVerdict::WrongLength, reply);
    switch (request[1]) {
    // For six registers the byte count must be 17 - 3 - 2 = 12.
    case kFuncReadHolding:
        // The byte count must agree with the quantity asked for, not only the size.
        if (reply[2] != expected - kReadHeaderBytes - kCrcBytes)
            return verdict(ReplyVerdict::WrongLength, reply);
        break;
    // The six bytes before the CRC are compared: address, function, register and value.
    case kFuncWriteSingle:
        // The echo must carry the value written: an echo of an earlier request
        // (ON after OFF) confirms nothing.
        if (!std::equal(request.begin(), request.begin() + kRequestHeadBytes, reply.begin()))
            return verdict(ReplyVerdict::WrongEcho, reply);
        break;
    // This reply repeats the start and quantity but not the values written, so acceptance confirms
    // where the write went and how many registers it covered. Address and function have already
    // been compared.
    case kFuncWriteMultiple:
        if (!std::equal(request.begin() + 2, request.begin() + kRequestHeadBytes, reply.begin() + 2))
            return verdict(ReplyVerdict::WrongEcho, reply);
        break;
    }
    return verdict(ReplyVerdict::Accepted, reply);
}

ReplyCheck CheckReply(std::span<const std::uint8_t> request, std::span<const std::uint8_t> kept,
                      std::size_t receivedCount)
{
    if (receivedCount == 0)
        return verdict(ReplyVerdict::NoReply, {});
    // The sizes differ once more bytes came in than were kept: 30 received with 22 kept is
    // refused, although those 22 are still passed on to supply the address and function.
    if (kept.size() != receivedCount)
        return verdict(ReplyVerdict::WrongLength, kept);
    return CheckReply(request, kept);
}

// Returns nullptr for codes outside the table, so a caller must test the result before using it as
// text.
const char* ExceptionName(std::uint8_t code)
{
    switch (code) {
    case 0x01: return "Illegal Function";
    case 0x02: return "Illegal Data Address";
    case 0x03: return "Illegal Data Value";
    case 0x04: return "Server Device Failure";
    case 0x05: return "Acknowledge";
    case 0x06: return "Server Device Busy";
    case 0x08: return "Memory Parity Error";
    case 0x0A: return "Gateway Path Unavailable";
    case 0x0B: return "Gateway Target Device Failed to Respond";
    default: return nullptr;
    }
}

namespace {

// Covers the same codes as ExceptionName; keep the two in step, since ReasonText shows names only
// when both tables have one.
const char* exceptionNameZh(std::uint8_t code)
{
    switch (code) {
    case 0x01: return "非法功能";
    case 0x02: return "非法数据地址";
    case 0x03: return "非法数据值";
    case 0x04: return "从站设备故障";
    case 0x05: return "确认";
    case 0x06: return "从站设备忙";
    case 0x08: return "存储奇偶性差错";
    case 0x0A: return "网关路径不可用";
    case 0x0B: return "网关目标设备响应失败";
    default: return nullptr;
    }
}

}   // namespace

std::string ReasonKey(const ReplyCheck& c)
{
    switch (c.verdict) {
    case ReplyVerdict::Accepted: return {};
    case ReplyVerdict::NoReply: return "no-reply";
    case ReplyVerdict::BadTranscript: return "bad-transcript";
    case ReplyVerdict::BadCrc: return "bad-crc";
    case ReplyVerdict::WrongAddress: return "wrong-address";
    case ReplyVerdict::WrongFunction: return "wrong-function";
    // Code 0x02 gives "exception-02". The two fixed digits keep the key's form the same for codes
    // that have no name.
    case ReplyVerdict::Exception: return "exception-" + hex2(c.exceptionCode);
    case ReplyVerdict::WrongLength: return "wrong-length";
    case ReplyVerdict::WrongEcho: return "wrong-echo";
    }
    return "unknown";
}

std::string ReasonText(const ReplyCheck& c)
{
    switch (c.verdict) {
    case ReplyVerdict::Accepted: return {};
    case ReplyVerdict::NoReply: return "无应答 (no reply)";
    case ReplyVerdict::BadTranscript: return "应答文本格式错误 (malformed transcript)";
    case ReplyVerdict::BadCrc: return "CRC 校验错误 (CRC error)";
    case ReplyVerdict::WrongAddress:
        // The address is written in decimal, while function and exception codes are written in
        // hex.
        return "应答来自其它地址 " + std::to_string(c.replyAddress) + " (reply from another slave address)";
    case ReplyVerdict::WrongFunction: return "功能码与请求不符 " + hex2(c.replyFunction) + " (wrong function code)";
    case ReplyVerdict::Exception: {
        const char* zh = exceptionNameZh(c.exceptionCode);
        const char* en = ExceptionName(c.exceptionCode);
        std::string s = "异常应答 " + hex2(c.exceptionCode);
        // A code missing from either table is still reported, by its number alone.
        if (zh && en)
            return s + "：" + zh + " (" + en + ")";
        return s + " (exception " + hex2(c.exceptionCode) + ")";
    }
    case ReplyVerdict::WrongLength: return "应答长度与请求不符 (wrong reply length)";
    case ReplyVerdict::WrongEcho: return "写入回显与请求不符 (echo differs from the request)";
    }
    return {};
}

// The three members are reset together: the room left is worked out from keptBytes_ and the total
// from length_, so a partial reset would make them disagree.
void ReceiveTranscript::clear()
{
    kept_.clear();
    keptBytes_.clear();
    length_ = 0;
}

void ReceiveTranscript::append(std::span<const std::uint8_t> bytes)
{
    // Guard: only kKeptChars are kept, so a babbling device cannot grow memory or
    // redraw cost; length_ still counts every byte, so a cut transcript never passes the check.
    length_ += kCharsPerByte * bytes.size();
    // Cannot wrap below zero, as no append stores more than the room left. With 20 of 22 bytes
    // kept and 5 arriving, 2 are stored, and length_ grows by 15 to 75.
    const std::size_t room = kKeptBytes - keptBytes_.size();
    if (room > 0) {
        const auto kept = bytes.first(std::min(room, bytes.size()));
        keptBytes_.insert(keptBytes_.end(), kept.begin(), kept.end());
        AppendHexTo(kept_, kept);
    }
}

}   // namespace protocol
