// SPDX-License-Identifier: GPL-3.0-or-later
#include "seq/charge.h"

#include "psu/module.h"
#include "psu/setpoints.h"
#include "psu/textchecks.h"
#include "seq/sequence.h"

#include <QStringList>

namespace seq {

namespace {

// The current counts as below CC when it is this many counts under it.
constexpr int kConstantVoltageMargin = 2;
// Bounds taper-s and max-s alike, so that either one times 1000 stays within kMaxDwellMs.
constexpr std::int64_t kMaxSeconds = kMaxDwellMs / 1000;
constexpr std::int64_t kMaxMilliAh = 1'000'000'000;   // a million Ah
constexpr int kMilliDigits = 3;

// Takes digits only: a sign, a space or a point is refused, and so are empty text and zero. The
// cap of 12 characters keeps the sum far inside 64 bits before the range is checked.
std::optional<std::int64_t> wholeSeconds(const QString& text)
{
    if (text.isEmpty() || text.size() > 12)
        return std::nullopt;
    std::int64_t v = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        v = v * 10 + (c.unicode() - u'0');
    }
    if (v < 1 || v > kMaxSeconds)
        return std::nullopt;
    return v;
}

// Reads a decimal in thousandths without floating point: "7.5" gives whole 7 and frac 5, padded to
// 500, so 7500. A fourth decimal is refused, not rounded, even when it is a zero; ".5" and "5."
// both pass.
std::optional<std::int64_t> milliUnits(const QString& text)
{
    std::int64_t whole = 0, frac = 0;
    int fracDigits = 0, digits = 0;
    bool point = false;
    if (text.size() > 16)
        return std::nullopt;
    for (QChar c : text) {
        if (c == u'.' && !point) {
            point = true;
            continue;
        }
        if (c < u'0' || c > u'9')
            return std::nullopt;
        ++digits;
        if (!point)
            whole = whole * 10 + (c.unicode() - u'0');
        else if (++fracDigits <= kMilliDigits)
            frac = frac * 10 + (c.unicode() - u'0');
        else
            return std::nullopt;
    }
    // Empty text and a lone point get this far without a digit.
    if (digits == 0)
        return std::nullopt;
    for (; fracDigits < kMilliDigits; ++fracDigits)
        frac *= 10;
    const std::int64_t v = whole * 1000 + frac;
    if (v < 1 || v > kMaxMilliAh)
        return std::nullopt;
    return v;
}

}   // namespace

const char* ChargeEndKey(ChargeEnd end)
{
    switch (end) {
    case ChargeEnd::Taper: return "taper";
    case ChargeEnd::Time: return "time";
    case ChargeEnd::Charge: return "charge";
    case ChargeEnd::None: break;
    }
    return "none";
}

// Each part is checked alone in the loop; the rules that tie keys together come after it, so the
// keys may stand in any order.
std::optional<ChargeSpec> ParseChargeSpec(const QString& text, QString* why)
{
    const auto fail = [why](const QString& w) {
        if (why)
            *why = w;
        return std::nullopt;
    };
    ChargeSpec profile;
    bool haveCv = false, haveCc = false, haveTaperHold = false;
    QStringList seen;
    for (const QString& part : text.split(u',')) {
        const qsizetype eq = part.indexOf(u'=');
        // 0 means an empty key, -1 no equals sign. The empty part that a trailing comma or an
        // empty text leaves is refused here too.
        if (eq <= 0)
            return fail(QStringLiteral("\"%1\" is not key=value").arg(part));
        const QString key = part.left(eq);
        const QString value = part.mid(eq + 1);
        if (seen.contains(key))
            return fail(QStringLiteral("%1 is given twice").arg(key));
        seen += key;
        if (key == u"cv" || key == u"cc" || key == u"taper") {
            const psu::Limits& l = key == u"cv" ? psu::kVoltageLimits : psu::kCurrentLimits;
            // A taper may go down to 0.01 A, but not to zero: readings are unsigned, so none could
            // lie below it.
            const psu::Limits taperLimits{0, 1, psu::kCurrentLimits.upper, 1, psu::kCurrentLimits.unit};
            const psu::CheckedSetpoint c = psu::CheckSetpointText(value, key == u"taper" ? taperLimits : l);
            if (c.refusal != psu::SetpointRefusal::None)
                return fail(QStringLiteral("%1=%2 is not a value from %3 to %4 %5")
                                .arg(key, value, psu::LimitText(key == u"taper" ? taperLimits.lower : l.lower),
                                     psu::LimitText(l.upper), QLatin1String(l.unit)));
            if (key == u"cv") {
                profile.voltage = c.hundredths;
                haveCv = true;
            } else if (key == u"cc") {
                profile.current = c.hundredths;
                haveCc = true;
            } else {
                profile.taperCurrent = c.hundredths;
            }
        } else if (key == u"taper-s" || key == u"max-s") {
            const auto s = wholeSeconds(value);
            if (!s)
                return fail(QStringLiteral("%1=%2 is not a whole number of seconds from 1 to %3")
                                .arg(key, value)
                                .arg(kMaxSeconds));
            if (key == u"taper-s") {
                profile.taperHoldMs = *s * 1000;
                haveTaperHold = true;
            } else {
                profile.maxMs = *s * 1000;
            }
        } else if (key == u"max-ah") {
            const auto mah = milliUnits(value);
            if (!mah)
                return fail(
                    QStringLiteral("max-ah=%1 is not a charge in Ah above 0 with at most three decimals").arg(value));
            profile.maxMilliAh = *mah;
        } else {
            return fail(QStringLiteral("unknown key \"%1\" (cv, cc, taper, taper-s, max-s, max-ah)").arg(key));
        }
    }
    if (!haveCv || !haveCc)
        return fail(QStringLiteral("cv and cc are both needed"));
    if (!profile.taperCurrent && !profile.maxMs && !profile.maxMilliAh)
        return fail(QStringLiteral("an end is needed: taper, max-s or max-ah"));
    if (haveTaperHold && !profile.taperCurrent)
        return fail(QStringLiteral("taper-s needs taper"));
    // With taper equal to cc, a reading one hundredth under cc would already count towards the
    // taper hold during constant current.
    if (profile.taperCurrent && *profile.taperCurrent >= profile.current)
        return fail(QStringLiteral("taper must lie below cc"));
    return profile;
}

// The limit itself counts: max-s=60 ends the charge at 60000 ms. Without max-s the time never ends
// it.
ChargeEnd ChargeMonitor::atTime(std::int64_t elapsedMs) const
{
    return spec_.maxMs && elapsedMs >= *spec_.maxMs ? ChargeEnd::Time : ChargeEnd::None;
}

// Integrates first, then tests the ends in a fixed order: taper, charge, time. When two are
// reached in the same reading, the one tested first is the reason given.
ChargeEnd ChargeMonitor::feed(std::int64_t elapsedMs, std::uint16_t voltage, std::uint16_t current)
{
    const double volts = psu::InUnits(voltage);
    const double amps = psu::InUnits(current);
    // The first reading has nothing to integrate from and only sets the starting point; one that
    // is no later than the last adds nothing.
    if (lastMs_ && elapsedMs > *lastMs_) {
        // Trapezoids between readings.
        const double seconds = double(elapsedMs - *lastMs_) / 1000.0;
        // Readings of 2 A and 1 A taken 10 s apart add 10 * (1 + 2) / 2 = 15 ampere-seconds.
        ampereSeconds_ += seconds * (amps + lastAmps_) / 2;
        wattSeconds_ += seconds * (volts * amps + lastVolts_ * lastAmps_) / 2;
    }
    lastMs_ = elapsedMs;
    lastVolts_ = volts;
    lastAmps_ = amps;
    // With cc at 200 counts, 198 sets the flag and 199 does not. It is not cleared again if the
    // current rises.
    if (int(current) + kConstantVoltageMargin <= int(spec_.current))
        constantVoltage_ = true;

    // The hold runs from the first reading below the threshold: with 60 s and a first low reading
    // at 100000 ms, the charge ends at the first reading from 160000 ms on, if none between was at
    // or above the threshold.
    if (spec_.taperCurrent && current < *spec_.taperCurrent) {
        if (!belowSinceMs_)
            belowSinceMs_ = elapsedMs;
        if (elapsedMs - *belowSinceMs_ >= spec_.taperHoldMs)
            return ChargeEnd::Taper;
    } else {
        belowSinceMs_.reset();
    }
    // Tested only when a reading arrives, so the charge can pass the limit by what went in since
    // the one before.
    if (spec_.maxMilliAh && ampereHours() * 1000.0 >= double(*spec_.maxMilliAh))
        return ChargeEnd::Charge;
    return atTime(elapsedMs);
}

}   // namespace seq
