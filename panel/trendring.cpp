// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/trendring.h"

#include <algorithm>

// Keeps time-stamped readings in a fixed vector used as a circle: head_ is the slot of the oldest
// point, and index i lies at (head_ + i) modulo the capacity. push() drops points from the front
// by count and by age; lowerBound() and stats() rely on the resulting order. A capacity of 0 is
// raised to 1, or the modulo would divide by zero.
TrendRing::TrendRing(std::size_t capacity) : points_(std::max<std::size_t>(capacity, 1)) {}

void TrendRing::popFront()
{
    head_ = (head_ + 1) % points_.size();
    --size_;
}

void TrendRing::push(const TrendPoint& point)
{
    if (point.isGap() && size_ > 0 && back().isGap())
        return;
    if (size_ == points_.size())
        popFront();
    points_[(head_ + size_) % points_.size()] = point;
    ++size_;
    // Stopping at one point keeps the new reading itself, even when all before it were too old.
    while (size_ > 1 && at(0).ms < point.ms - kKeptMs)
        popFront();
}

void TrendRing::pushGap(std::int64_t ms)
{
    TrendPoint gap;
    gap.ms = ms;
    push(gap);
}

void TrendRing::clear()
{
    head_ = 0;
    size_ = 0;
}

std::size_t TrendRing::lowerBound(std::int64_t ms) const
{
    // Times only grow, apart from a clock set back: a binary search on the
    // ring order finds the first point at or after ms.
    std::size_t lo = 0;
    std::size_t hi = size_;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (at(mid).ms < ms)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

float TrendRing::valueOf(const TrendPoint& p, Quantity q)
{
    switch (q) {
    case Quantity::Vin: return p.vin;
    case Quantity::Vout: return p.vout;
    case Quantity::Iout: return p.iout;
    }
    return NAN;
}

TrendStats TrendRing::stats(Quantity q, std::int64_t fromMs) const
{
    TrendStats s;
    for (std::size_t i = lowerBound(fromMs); i < size_; ++i) {
        const float v = valueOf(at(i), q);
        if (std::isnan(v))
            continue;
        if (s.count == 0) {
            s.min = s.max = v;
        } else {
            s.min = std::min(s.min, v);
            s.max = std::max(s.max, v);
        }
        s.latest = v;
        ++s.count;
    }
    return s;
}
