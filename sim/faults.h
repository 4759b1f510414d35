// SPDX-License-Identifier: GPL-3.0-or-later
// Fault modes: the ways the simulated module can misbehave on the line.
#pragma once

#include <optional>
#include <string_view>

namespace sim {

enum class Fault {
    None,        // a proper reply
    Silent,      // no reply at all
    BadCrc,      // the reply with its CRC wrong
    Exception,   // a Modbus exception reply, code 0x02
    Split,       // the reply in three pieces, 15 ms apart
    Late,        // the reply after the late delay (400 ms unless told)
    Noise,       // three random bytes, then the reply
    Babble,      // random bytes at line rate, no proper replies
    Hangup,      // the device vanishes
    ShortRead,   // a read answered with its first register only (byte count 2)
    LongRead,    // a read answered with two registers more than asked (0000 each)
    WrongEcho,   // a write answered with the echo of another value (low bit flipped)
};

std::string_view faultName(Fault fault);
std::optional<Fault> faultFromName(std::string_view name);

}   // namespace sim
