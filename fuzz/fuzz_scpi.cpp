// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target "scpi": arbitrary bytes as the lines a client of psuctl serve
// sends, through one session, against a stand-in module.
//
// Input layout: byte 0 picks how the stand-in answers (bit 0: every request
// fails with "no-reply"; bit 1: reads answer a reply one byte short); the
// rest, split at LF, is the lines. Invariants, whatever the lines: every frame
// that reaches the line is one of the three this server sends (read of six
// registers, output switch, setpoint write) to address 1, with setpoints
// inside 0.03..5.00 A and 0.10..32.00 V (never clamped, never the address
// change); an answer is one line of printable ASCII; the error queue holds at
// most 16 entries.
#include "scpi/parser.h"
#include "scpi/sequences.h"
#include "scpi/session.h"
#include "fuzz/fuzzcheck.h"
#include "protocol/modbus.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using fuzzcheck::printable;

namespace {

constexpr std::uint8_t kAddress = 1;
constexpr std::size_t kMaxLine = 1024;   // what the server lets through
constexpr std::size_t kSetpointFrameSize = 13;

std::string hex(const protocol::Bytes& b) { return protocol::AppendHex({}, b); }

class StandIn : public scpi::ImmediateLink {
public:
    bool failAll = false;
    bool shortReads = false;

    scpi::Exchange answer(const protocol::Bytes& request) override
    {
        check(request);
        if (failAll)
            return scpi::Exchange::Refused({protocol::ReplyVerdict::NoReply});
        if (request[1] == protocol::kFuncReadHolding) {
            protocol::Bytes body{kAddress, 0x03, 12,   0x09, 0x60, 0x04, 0xB0, 0x00,
                                 0x32,     0x00, 0x64, 0x04, 0xB0, 0x00, 0x01};
            protocol::Bytes reply = protocol::AppendCrc16(body, std::uint8_t(body.size() - 1));
            if (shortReads)
                reply.pop_back();
            return scpi::Exchange::Replied(request, reply);
        }
        return scpi::Exchange::Replied(request, protocol::Bytes(request.begin(), request.begin() + 8));
    }

private:
    // The module's frames written out here, apart from the builders the server uses.
    static void check(const protocol::Bytes& f)
    {
        static const protocol::Bytes kRead{kAddress, 0x03, 0x00, 0x00, 0x00, 0x06, 0xC5, 0xC8};
        static const protocol::Bytes kOn{kAddress, 0x06, 0x00, 0x02, 0x00, 0x01, 0xE9, 0xCA};
        static const protocol::Bytes kOff{kAddress, 0x06, 0x00, 0x02, 0x00, 0x00, 0x28, 0x0A};
        if (f == kRead || f == kOn || f == kOff)
            return;
        FUZZ_CHECK_MSG(f.size() == kSetpointFrameSize && f[1] == protocol::kFuncWriteMultiple, "frame " + hex(f));
        const unsigned cc = unsigned(f[7] << 8 | f[8]);
        const unsigned cv = unsigned(f[9] << 8 | f[10]);
        FUZZ_CHECK_MSG(cc >= 3 && cc <= 500 && cv >= 10 && cv <= 3200, "setpoints out of range: " + hex(f));
        const protocol::Bytes body{kAddress, 0x10, 0x00, 0x00, 0x00, 0x02, 0x04, f[7], f[8], f[9], f[10]};
        FUZZ_CHECK_MSG(protocol::AppendCrc16(body, 10) == f, "frame " + hex(f));
    }
};

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    StandIn module;
    module.failAll = data[0] & 1;
    module.shortReads = data[0] & 2;
    scpi::Session session(module, kAddress, "0.0.0");
    session.instrument().setStatesFile({});   // *SAV and *RCL reach no file: none saved, none written
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos)
            end = input.size();
        const std::string_view line = input.substr(start, std::min(end - start, kMaxLine));
        auto run = session.execute(scpi::ParseLine(line));
        // A line waits only for a list it started (*OPC?, *WAI): lists take their time.
        FUZZ_CHECK_MSG(run.done() || session.instrument().sequences().anyRunning(),
                       "the line " + printable(line) + " waits for a module that answers at once");
        if (const auto answer = run.done() ? run.result() : std::nullopt) {
            for (char c : *answer)
                FUZZ_CHECK_MSG(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F,
                               "answer " + printable(*answer) + " to " + printable(line));
        }
        FUZZ_CHECK_MSG(session.errors().size() <= scpi::ErrorQueue::kDepth,
                       "queue of " + std::to_string(session.errors().size()));
        start = end + 1;
    }
    return 0;
}
