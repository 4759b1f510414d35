// SPDX-License-Identifier: GPL-3.0-or-later
// TrendRing: the trend window's readings, at most one hour of them, in a
// ring whose memory is taken once, so it stays flat over a day of polling.
#pragma once

#include "psu/module.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

struct TrendPoint {
    std::int64_t ms = 0;   // wall-clock time, milliseconds since the epoch
    // Volts and amperes; NaN where the reading has no such value. A point
    // whose three values are all NaN is a gap: a failed check, no line across it.
    float vin = NAN;
    float vout = NAN;
    float iout = NAN;
    bool isGap() const { return std::isnan(vin) && std::isnan(vout) && std::isnan(iout); }
};

// Latest, minimum and maximum of one quantity over a span; count 0 when the
// span holds none of it.
struct TrendStats {
    float latest = NAN;
    float min = NAN;
    float max = NAN;
    std::size_t count = 0;
};

class TrendRing {
public:
    static constexpr std::int64_t kKeptMs = 3600 * 1000;   // one hour
    // One hour of acquisition at its period.
    static constexpr std::size_t kDefaultCapacity = std::size_t(kKeptMs / psu::kPollPeriodMs) + 1;

    explicit TrendRing(std::size_t capacity = kDefaultCapacity);

    // Adds a reading; drops the oldest when full and every point more than an
    // hour older than this one. A gap right after a gap is not stored twice.
    void push(const TrendPoint& point);
    void pushGap(std::int64_t ms);
    void clear();

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return points_.size(); }
    bool empty() const { return size_ == 0; }
    // Oldest first.
    const TrendPoint& at(std::size_t i) const { return points_[(head_ + i) % points_.size()]; }
    const TrendPoint& back() const { return at(size_ - 1); }
    // Index of the first point at or after ms (size() when none).
    std::size_t lowerBound(std::int64_t ms) const;

    enum class Quantity { Vin, Vout, Iout };
    TrendStats stats(Quantity q, std::int64_t fromMs) const;
    static float valueOf(const TrendPoint& p, Quantity q);

private:
    void popFront();

    std::vector<TrendPoint> points_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};
