// SPDX-License-Identifier: GPL-3.0-or-later
// The module's four requests, built from register values (hundredths), and
// the kind of a request told from its bytes.
#pragma once

#include "protocol/modbus.h"

#include <cstdint>
#include <span>

namespace psu {

using protocol::Bytes;

Bytes ReadRequest(std::uint8_t address);
Bytes SetpointsRequest(std::uint8_t address, std::uint16_t currentHundredths, std::uint16_t voltageHundredths);
Bytes OutputRequest(std::uint8_t address, bool on);
Bytes AddressRequest(std::uint8_t newAddress);

enum class RequestKind { Read, Setpoints, Output, Address, Unknown };

// Read (function 03), Setpoints (10), Address (06 to the broadcast address),
// Output (06 to a slave); Unknown for anything else or a frame too short.
RequestKind KindOf(std::span<const std::uint8_t> request);

// "read", "set", "output", "address", "unknown".
const char* KindName(RequestKind kind);

} // namespace psu
