// SPDX-License-Identifier: GPL-3.0-or-later
#include "seq/schedule.h"

#include "psu/reading.h"
#include "psu/requests.h"

#include <algorithm>
#include <limits>

namespace seq {

namespace {

// Works out what the module should be set to at a given time of a sequence, in integer arithmetic
// and with no state kept between calls. ScheduleAt is the core: ProfileOf walks it from one nextMs
// to the next to build a staircase, and FramesFor turns the difference between two settings into
// the writes that close it. CheckSequence has to accept a sequence before ScheduleAt sees it,
// because an empty step list, a zero dwell or a zero ramp step would break the indexing and the
// divisions there.
constexpr int kBitsPerCharacter = 10;   // 8N1: start bit, eight data bits, stop bit
// A write's echo: address, function, register (2), quantity (2), CRC (2).
constexpr std::int64_t kWriteEchoBytes = 8;
// A read's reply: address, function, byte count, the registers, CRC (2).
constexpr std::int64_t kReadReplyBytes = 3 + 2 * psu::kReadCount + 2;

std::string inRange(std::uint16_t value, const psu::Limits& l)
{
    if (value >= l.lower && value <= l.upper)
        return {};
    return psu::FormatHundredths(value) + " " + l.unit + " is outside " + psu::FormatHundredths(l.lower) + " to "
        + psu::FormatHundredths(l.upper) + " " + l.unit;
}

// a + (b - a) * num / den, rounded half away from zero, in integers.
std::uint16_t between(std::uint16_t a, std::uint16_t b, std::int64_t num, std::int64_t den)
{
    // Widened to signed 64 bits before subtracting, so that a ramp downwards gives a negative
    // difference instead of wrapping.
    const std::int64_t diff = std::int64_t(b) - std::int64_t(a);
    const std::int64_t scaled = diff * num * 2;
    // Integer division truncates towards zero, so the magnitude is rounded and the sign put back.
    // From 1000 to 500 at 1 of 3: scaled is -1000, q is -(1003 / 6) = -167, the result 833.
    const std::int64_t q = scaled >= 0 ? (scaled + den) / (2 * den) : -((-scaled + den) / (2 * den));
    return static_cast<std::uint16_t>(std::int64_t(a) + q);
}

std::int64_t ticksOf(const Step& step, std::int64_t rampStepMs)
{
    if (!step.ramp)
        return 1;
    // Rounded up, so a dwell that is no multiple of the ramp step ends in a shorter increment:
    // 1000 ms at 300 ms gives 4, the last lasting 100 ms.
    return (step.dwellMs + rampStepMs - 1) / rampStepMs;
}

}   // namespace

std::string CheckSequence(const Sequence& s)
{
    if (s.steps.empty())
        return "the sequence has no steps";
    if (s.steps.size() > std::size_t(kMaxSteps))
        return "the sequence has more than " + std::to_string(kMaxSteps) + " steps";
    // 0 passes, since it is kRepeatForever.
    if (s.repeats < 0 || s.repeats > kMaxRepeats)
        return "the repeat count must be from 1 to " + std::to_string(kMaxRepeats) + ", or for ever";
    if (s.rampStepMs < 1)
        return "the ramp step must be at least 1 ms";
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
        const Step& st = s.steps[i];
        const std::string where = "step " + std::to_string(i + 1) + ": ";
        if (const std::string why = inRange(st.voltage, psu::kVoltageLimits); !why.empty())
            return where + "voltage " + why;
        if (const std::string why = inRange(st.current, psu::kCurrentLimits); !why.empty())
            return where + "current " + why;
        if (st.dwellMs < kMinDwellMs || st.dwellMs > kMaxDwellMs)
            return where + "dwell must be from " + std::to_string(kMinDwellMs) + " ms to "
                + std::to_string(kMaxDwellMs / 1000) + " s";
    }
    return {};
}

std::int64_t CycleMs(const Sequence& s)
{
    std::int64_t total = 0;
    for (const Step& st : s.steps)
        total += st.dwellMs;
    return total;
}

std::optional<std::int64_t> TotalMs(const Sequence& s)
{
    // Must come before the product, which would make an endless run 0 ms long.
    if (s.repeats == kRepeatForever)
        return std::nullopt;
    return CycleMs(s) * s.repeats;   // at most 1e6 * 1e4 * 8.64e8 ms: within int64
}

std::int64_t MinRampStepMs(std::int64_t baud)
{
    // No ramp step can reach this value, and the division below never sees a zero rate.
    if (baud <= 0)
        return std::numeric_limits<std::int64_t>::max();
    // The frames are built for their sizes alone; the values in them do not matter.
    const std::int64_t bytes = std::int64_t(psu::BuildSetpointFrame(0, 0, 0).size()) + kWriteEchoBytes
        + std::int64_t(psu::BuildReadFrame(0).size()) + kReadReplyBytes;
    // Adding baud - 1 rounds up: 100 bytes at 9600 baud take 104.2 ms and give 105.
    return (bytes * kBitsPerCharacter * 1000 + baud - 1) / baud;
}

Moment ScheduleAt(const Sequence& s, const Setting& initial, std::int64_t elapsedMs)
{
    Moment m;
    const std::int64_t cycleMs = CycleMs(s);
    const auto total = TotalMs(s);
    const Step& last = s.steps.back();
    if (elapsedMs < 0)
        elapsedMs = 0;
    // The end itself already counts as ended. nextMs keeps its -1, and the setting keeps the last
    // step's voltage and current even when the output goes off.
    if (total && elapsedMs >= *total) {
        m.ended = true;
        m.cycle = s.repeats - 1;
        m.step = int(s.steps.size()) - 1;
        m.stepStartMs = *total - last.dwellMs;
        m.stepEndMs = *total;
        m.setting = {last.voltage, last.current, s.end == EndState::HoldLast && last.output};
        return m;
    }
    m.cycle = elapsedMs / cycleMs;
    std::int64_t offset = elapsedMs % cycleMs;
    std::int64_t start = m.cycle * cycleMs;
    std::size_t i = 0;
    // Stays within the steps because offset is less than the sum of their dwells. With dwells of
    // 1000 and 2000 ms, 4500 ms is pass 1 with offset 1500, then step 1 with offset 500 and start
    // 4000. A time exactly on a boundary belongs to the later step.
    while (offset >= s.steps[i].dwellMs) {
        offset -= s.steps[i].dwellMs;
        start += s.steps[i].dwellMs;
        ++i;
    }
    const Step& st = s.steps[i];
    m.step = int(i);
    m.stepStartMs = start;
    m.stepEndMs = start + st.dwellMs;
    m.setting = {st.voltage, st.current, st.output};
    m.nextMs = m.stepEndMs;
    if (st.ramp) {
        // A ramp starts from the step before it; the first step of a later pass starts from the
        // last step, and only the very first step of the run from initial.
        Setting from = initial;
        if (i > 0)
            from = {s.steps[i - 1].voltage, s.steps[i - 1].current, s.steps[i - 1].output};
        else if (m.cycle > 0)
            from = {last.voltage, last.current, last.output};
        const std::int64_t n = ticksOf(st, s.rampStepMs);
        const std::int64_t k = std::min(offset / s.rampStepMs, n - 1);
        m.tick = int(k);
        m.ticks = int(n);
        // k + 1 makes the first increment at the step's start and lands on the target at the last
        // one: 0 to 1000 in 4 goes 250, 500, 750, 1000. The output is not ramped; it has the
        // step's state from the first increment.
        m.setting.voltage = between(from.voltage, st.voltage, k + 1, n);
        m.setting.current = between(from.current, st.current, k + 1, n);
        if (k + 1 < n)
            m.nextMs = start + (k + 1) * s.rampStepMs;
    }
    return m;
}

std::vector<ProfilePoint> ProfileOf(const Sequence& s, const Setting& initial, std::int64_t limitMs,
                                    std::size_t maxPoints)
{
    std::vector<ProfilePoint> out;
    if (!CheckSequence(s).empty() || maxPoints < 2)
        return out;
    const std::int64_t end = TotalMs(s).value_or(limitMs);
    const std::int64_t until = std::min(end, limitMs);
    // A ramp's increments closer than this are thinned out.
    const std::int64_t minGap = std::max<std::int64_t>(1, until / std::int64_t(maxPoints));
    std::int64_t t = 0;
    // The + 1 keeps room for the closing point added after the loop.
    while (t < until && out.size() + 1 < maxPoints) {
        const Moment m = ScheduleAt(s, initial, t);
        if (m.ended)
            break;
        out.push_back({t, m.setting});
        std::int64_t next = m.nextMs;
        // Skips ahead within a ramp but never past the step's end, so the next step's start is
        // still drawn.
        if (next < m.stepEndMs && next - t < minGap)
            next = std::min(m.stepEndMs, t + minGap);
        t = next;
    }
    out.push_back({std::min(t, until), ScheduleAt(s, initial, std::min(t, until)).setting});
    return out;
}

std::vector<protocol::Bytes> FramesFor(std::uint8_t address, const Setting& onWire, const Setting& wanted,
                                       bool stepStart)
{
    std::vector<protocol::Bytes> frames;
    // At most one of the two flags is set, so a change takes two frames at most.
    const bool outputOff = onWire.output && !wanted.output;
    const bool outputOn = !onWire.output && wanted.output;
    if (outputOff)
        frames.push_back(psu::BuildOutputFrame(address, false));
    if (stepStart || wanted.voltage != onWire.voltage || wanted.current != onWire.current)
        frames.push_back(psu::BuildSetpointFrame(address, wanted.current, wanted.voltage));
    if (outputOn)
        frames.push_back(psu::BuildOutputFrame(address, true));
    return frames;
}

}   // namespace seq
