// SPDX-License-Identifier: GPL-3.0-or-later
// XDR, the external data representation of ONC RPC: big-endian 32-bit
// units, variable-length opaque data and strings as a length word, the bytes
// and zero padding to a multiple of four. Every byte read comes from the
// network: the reader never reads past its buffer, takes a length only up to
// the caller's limit and what is left, and once a read fails every later one
// fails too (ok() says so), so a decoder reads all its fields and checks once.
// No I/O, no Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lan::xdr {

using Bytes = std::vector<std::uint8_t>;

// The padding that brings n bytes to a multiple of four.
constexpr std::size_t Pad(std::size_t n) { return (4 - n % 4) % 4; }

class Writer {
public:
    explicit Writer(Bytes& out) : out_(out) {}
    void u32(std::uint32_t v);
    void i32(std::int32_t v) { u32(std::uint32_t(v)); }
    void boolean(bool v) { u32(v ? 1 : 0); }
    // Variable-length opaque data or a string: its length, the bytes, the padding.
    void opaque(std::span<const std::uint8_t> data);
    void string(std::string_view s);

private:
    Bytes& out_;
};

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
    std::uint32_t u32();
    std::int32_t i32() { return std::int32_t(u32()); }
    // Only 0 and 1 are booleans; anything else fails.
    bool boolean();
    // Variable-length opaque data of at most max bytes; a longer or truncated one fails.
    Bytes opaque(std::size_t max);
    std::string string(std::size_t max);
    // Skips variable-length opaque data of at most max bytes.
    void skipOpaque(std::size_t max);

    bool ok() const { return ok_; }
    std::size_t remaining() const { return ok_ ? in_.size() - pos_ : 0; }
    std::size_t position() const { return pos_; }
    std::span<const std::uint8_t> rest() const { return ok_ ? in_.subspan(pos_) : std::span<const std::uint8_t>{}; }

private:
    // The span of a variable-length item (its bytes without padding), or empty with ok_ false.
    std::span<const std::uint8_t> item(std::size_t max);

    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

}   // namespace lan::xdr
