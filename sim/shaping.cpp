// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/shaping.h"

#include <algorithm>

namespace sim {

namespace {

// Counted from the moment of the reply: the pieces fall due after 0, 15 and 30 ms.
constexpr auto kSplitPause = std::chrono::milliseconds(15);   // between the pieces of a split reply
constexpr int kSplitPieces = 3;
constexpr std::size_t kNoiseBytes = 3;
constexpr auto kBabbleTick = std::chrono::milliseconds(5);
constexpr double kMaxBabbleBurst = 256.0;

}   // namespace

// These are the faults a master can only catch by judging the reply against
// its request.
Bytes reshape(Bytes reply, Fault fault)
{
    constexpr std::size_t kReadHead = 3;          // address, function, byte count
    constexpr std::size_t kEchoSize = 8;          // a write's reply
    constexpr std::uint8_t kExtraRegisters = 2;   // of a long read
    // The shortest read reply that qualifies carries one register: 3 head bytes, 2 data bytes and
    // 2 CRC bytes.
    const bool read = reply.size() >= kReadHead + 2 + 2 && reply[1] == kFuncRead;
    const bool write = reply.size() == kEchoSize && (reply[1] == kFuncWriteSingle || reply[1] == kFuncWriteMultiple);
    if (fault == Fault::ShortRead && read) {
        // Keeps the head and the first register: a reply with 8 registers shrinks from 21 bytes to
        // 7. A reply with one register comes out unchanged.
        reply.resize(kReadHead + 2);
        reply[2] = 2;
    } else if (fault == Fault::LongRead && read) {
        // Drops the old CRC so that the zero registers follow the data directly: 8 registers
        // become 10, and the byte count goes from 16 to 20.
        reply.resize(reply.size() - 2);
        reply[2] = static_cast<std::uint8_t>(reply[2] + 2 * kExtraRegisters);
        reply.insert(reply.end(), 2 * kExtraRegisters, 0);
    } else if (fault == Fault::WrongEcho && write) {
        // Single write: another value; two-register write: another quantity.
        reply.resize(kEchoSize - 2);
        reply[5] ^= 0x01;
    } else {
        // A fault that does not suit the kind of reply, or an exception reply, leaves the bytes
        // and their CRC untouched.
        return reply;
    }
    // The CRC is made to fit the altered bytes, so the frame passes the CRC check.
    appendCrc(reply);
    return reply;
}

// Faults and random bytes draw from separate generators, so the number of noise bytes sent does
// not shift the sequence of faults. Without a seed the bytes differ from run to run.
Shaper::Shaper(int baud, std::optional<std::uint32_t> randomSeed)
    : baud_(baud), randomSeed_(randomSeed), faultRng_(randomSeed.value_or(0)),
      byteRng_(randomSeed ? *randomSeed + 1 : std::random_device{}())
{}

// A slave's own fault comes first and draws nothing, so the random sequence resumes where it
// stopped.
Fault Shaper::pickFault(Fault own)
{
    if (own != Fault::None || !randomSeed_)
        return own;
    // Half of the replies stay proper; the other half share the six faults.
    static constexpr Fault kChoices[] = {Fault::Silent, Fault::BadCrc, Fault::Exception,
                                         Fault::Split,  Fault::Late,   Fault::Noise};
    std::uniform_int_distribution<int> pick(0, 11);
    // 0 to 5 mean no fault, 6 to 11 index the table: 8 gives kChoices[2], Exception.
    const int r = pick(faultRng_);
    return r < 6 ? Fault::None : kChoices[r - 6];
}

// Restarts the fault sequence only; the byte generator runs on. An empty seed turns random faults
// off.
void Shaper::setRandomSeed(std::optional<std::uint32_t> seed)
{
    randomSeed_ = seed;
    if (seed)
        faultRng_.seed(*seed);
}

// Queues the reply as the fault demands and returns the bytes for the trace, even when they are
// sent later or in pieces. delayMs is set only for a late reply.
Bytes Shaper::deliver(Bytes reply, Fault fault, int lateMs, Clock::time_point now, int& delayMs)
{
    switch (fault) {
    case Fault::Silent:
    case Fault::Babble:
    case Fault::Hangup: return {};
    case Fault::BadCrc:
        // Needs at least two bytes. Inverting both CRC bytes guarantees a mismatch.
        reply[reply.size() - 1] ^= 0xFF;
        reply[reply.size() - 2] ^= 0xFF;
        break;
    case Fault::Split: {
        // Rounded up so that three pieces cover everything: 8 bytes go as 3, 3 and 2. Empty pieces
        // of a very short reply are dropped by schedule().
        const std::size_t piece = (reply.size() + kSplitPieces - 1) / kSplitPieces;
        for (int i = 0; i < kSplitPieces; ++i) {
            const std::size_t from = std::min(reply.size(), i * piece);
            const std::size_t to = std::min(reply.size(), from + piece);
            schedule(now + i * kSplitPause, Bytes(reply.begin() + from, reply.begin() + to));
        }
        return reply;
    }
    case Fault::Late:
        delayMs = lateMs;
        schedule(now + std::chrono::milliseconds(lateMs), reply);
        return reply;
    case Fault::Noise: {
        Bytes noisy = randomBytes(kNoiseBytes);
        noisy.insert(noisy.end(), reply.begin(), reply.end());
        reply = std::move(noisy);
        break;
    }
    case Fault::ShortRead:
    case Fault::LongRead:
    case Fault::WrongEcho: reply = reshape(std::move(reply), fault); break;
    case Fault::None:
    // The exception was already composed by the caller, so it goes out like a proper reply.
    case Fault::Exception: break;
    }
    schedule(now, reply);
    return reply;
}

void Shaper::schedule(Clock::time_point due, Bytes bytes)
{
    if (bytes.empty())
        return;
    // Keeps pending_ sorted by due time, which nextDue() and takeDue() rely on. upper_bound places
    // equal times behind each other, so they leave in the order queued.
    const auto at = std::upper_bound(pending_.begin(), pending_.end(), due,
                                     [](Clock::time_point t, const Pending& p) { return t < p.due; });
    pending_.insert(at, Pending{due, std::move(bytes)});
}

std::optional<Clock::time_point> Shaper::nextDue() const
{
    if (pending_.empty())
        return std::nullopt;
    return pending_.front().due;
}

std::vector<Bytes> Shaper::takeDue(Clock::time_point now)
{
    std::vector<Bytes> due;
    while (!pending_.empty() && pending_.front().due <= now) {
        due.push_back(std::move(pending_.front().bytes));
        pending_.pop_front();
    }
    return due;
}

// Has to run before babble(), which measures elapsed time from here.
void Shaper::startBabble(Clock::time_point now)
{
    lastBabble_ = now;
    babbleCredit_ = 0;
}

Clock::time_point Shaper::nextBabble() const { return lastBabble_ + kBabbleTick; }

Bytes Shaper::babble(Clock::time_point now, bool heard)
{
    if (now < nextBabble())
        return {};
    // Ten bit times per byte (8N1): about one byte a millisecond at 9600.
    babbleCredit_ += std::chrono::duration<double>(now - lastBabble_).count() * baud_ / 10.0;
    lastBabble_ = now;
    // Only whole bytes are sent and the fraction carries over: 5 ms at 9600 baud earns 4.8 bytes,
    // so 4 go out and 0.8 stays.
    const auto count = static_cast<std::size_t>(std::min(babbleCredit_, kMaxBabbleBurst));
    babbleCredit_ -= static_cast<double>(count);
    // More than one byte can remain only when the burst cap cut the count.
    if (babbleCredit_ > 1)
        babbleCredit_ = 0;   // a stalled loop does not owe the line a burst
    // Unheard time still uses up its credit, so no backlog builds up.
    return heard ? randomBytes(count) : Bytes{};
}

Bytes Shaper::randomBytes(std::size_t count)
{
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes bytes(count);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(byte(byteRng_));
    return bytes;
}

}   // namespace sim
