// SPDX-License-Identifier: GPL-3.0-or-later
// A charge profile: constant current, then constant voltage (the module does
// the change over itself), until the current has stayed below a taper
// threshold for a time, a total time has passed, or a charge has gone in,
// whichever comes first. The charge (Ah) and energy (Wh) are integrated from
// the readings. No chemistry is built in: the values are always given.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace seq {

// How long the current must stay below the taper threshold unless told.
constexpr std::int64_t kDefaultTaperHoldMs = 60'000;

struct ChargeSpec {
    std::uint16_t voltage = 0;                   // CV, hundredths of a volt
    std::uint16_t current = 0;                   // CC, hundredths of an ampere
    std::optional<std::uint16_t> taperCurrent;   // hundredths of an ampere, below current
    std::int64_t taperHoldMs = kDefaultTaperHoldMs;
    std::optional<std::int64_t> maxMs;        // the longest the charge may run
    std::optional<std::int64_t> maxMilliAh;   // the most charge that may go in, in mAh
};

// "cv=14.4,cc=2,taper=0.2,taper-s=60,max-s=36000,max-ah=7.5": cv and cc
// (within the module's limits) and at least one of taper (0.01 A up to below
// cc), max-s and max-ah; taper-s (default 60) only with taper. Seconds are
// whole, up to ten days; max-ah has at most three decimals. On a fault,
// *why says which part and why.
std::optional<ChargeSpec> ParseChargeSpec(const QString& text, QString* why);

enum class ChargeEnd { None, Taper, Time, Charge };

// "taper", "time", "charge".
const char* ChargeEndKey(ChargeEnd end);

// Fed with the readings of a charge in time order; says when it ends.
class ChargeMonitor {
public:
    explicit ChargeMonitor(const ChargeSpec& profile) : spec_(profile) {}

    // A reading elapsedMs after the start, the output on: volts and amperes
    // in hundredths. Returns why the charge ends now, or None.
    ChargeEnd feed(std::int64_t elapsedMs, std::uint16_t voltage, std::uint16_t current);
    // The time alone, between readings.
    ChargeEnd atTime(std::int64_t elapsedMs) const;

    double ampereHours() const { return ampereSeconds_ / 3600.0; }
    double wattHours() const { return wattSeconds_ / 3600.0; }
    // True once the current has fallen below the CC setpoint (the module
    // holds the voltage now).
    bool constantVoltage() const { return constantVoltage_; }
    const ChargeSpec& profile() const { return spec_; }

private:
    ChargeSpec spec_;
    std::optional<std::int64_t> lastMs_;
    double lastVolts_ = 0, lastAmps_ = 0;
    double ampereSeconds_ = 0, wattSeconds_ = 0;
    std::optional<std::int64_t> belowSinceMs_;
    bool constantVoltage_ = false;
};

}   // namespace seq
