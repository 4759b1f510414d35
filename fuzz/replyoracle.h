// SPDX-License-Identifier: GPL-3.0-or-later
// Whether the reply check must accept a reply, worked out the plain way from
// the request's bytes, to compare with protocol::CheckReply.
#pragma once

#include "protocol/modbus.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzcheck {

inline bool acceptableReply(const std::vector<std::uint8_t>& q, const std::vector<std::uint8_t>& r)
{
    if (q.size() < 6 || r.size() < 4 || protocol::Crc16(r) != 0)
        return false;
    if (r[0] != q[0] || r[1] != q[1])
        return false;
    const auto same = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            if (r[i] != q[i])
                return false;
        return true;
    };
    switch (q[1]) {
    case 0x03: {
        const std::size_t dataBytes = 2 * (std::size_t{q[4]} * 256 + q[5]);
        return r.size() == 5 + dataBytes && r[2] == dataBytes;
    }
    case 0x06: return r.size() == 8 && same(2, 6);
    case 0x10: return r.size() == 8 && same(2, 6);
    default: return false;
    }
}

}   // namespace fuzzcheck
