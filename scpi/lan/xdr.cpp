// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi/lan/xdr.h"

namespace lan::xdr {

// Encodes and decodes XDR items in byte buffers. Writing appends to the caller's vector, with
// opaque data and strings sharing one layout built on the 32-bit word. Reading moves one position
// through a span, which the word reader and the item reader advance only after checking what is
// left. A failed read clears a flag, and from then on words come back as zero and items as empty.
void Writer::u32(std::uint32_t v)
{
    out_.push_back(std::uint8_t(v >> 24));
    out_.push_back(std::uint8_t(v >> 16));
    out_.push_back(std::uint8_t(v >> 8));
    out_.push_back(std::uint8_t(v));
}

void Writer::opaque(std::span<const std::uint8_t> data)
{
    u32(std::uint32_t(data.size()));
    out_.insert(out_.end(), data.begin(), data.end());
    out_.insert(out_.end(), Pad(data.size()), 0);
}

void Writer::string(std::string_view s) { opaque({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}); }

std::uint32_t Reader::u32()
{
    if (!ok_ || in_.size() - pos_ < 4) {
        ok_ = false;
        return 0;
    }
    const std::uint8_t* p = in_.data() + pos_;
    pos_ += 4;
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

bool Reader::boolean()
{
    const std::uint32_t v = u32();
    if (v > 1)
        ok_ = false;
    return ok_ && v == 1;
}

std::span<const std::uint8_t> Reader::item(std::size_t max)
{
    // A length of 5 needs eight more bytes, five of data and three of padding; n is compared
    // before it is subtracted, so the difference cannot wrap.
    const std::uint32_t n = u32();
    // Guard: the claimed length is checked against the limit and what is left before anything is taken.
    if (!ok_ || n > max || in_.size() - pos_ < n || in_.size() - pos_ - n < Pad(n)) {
        ok_ = false;
        return {};
    }
    const auto out = in_.subspan(pos_, n);
    pos_ += n + Pad(n);   // padding need not be zero: it is skipped
    return out;
}

Bytes Reader::opaque(std::size_t max)
{
    const auto s = item(max);
    return Bytes(s.begin(), s.end());
}

std::string Reader::string(std::size_t max)
{
    const auto s = item(max);
    return std::string(s.begin(), s.end());
}

void Reader::skipOpaque(std::size_t max) { item(max); }

}   // namespace lan::xdr
