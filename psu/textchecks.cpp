// SPDX-License-Identifier: GPL-3.0-or-later
#include "psu/textchecks.h"

#include <charconv>
#include <cmath>
#include <string>

namespace psu {

namespace {

// Three digits cap the running value in ParseAddressText at 999, so it cannot overflow. The limit
// counts characters, so "0001" is refused although it is worth 1.
constexpr int kAddressMaxDigits = 3;
constexpr unsigned kAddressMax = 255;
constexpr int kSetpointMaxLength = 32;   // far beyond what the boxes let through

bool IsAsciiDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }

}   // namespace

std::optional<std::uint8_t> ParseAddressText(const QString& text)
{
    if (text.isEmpty() || text.size() > kAddressMaxDigits)
        return std::nullopt;
    unsigned value = 0;
    for (QChar c : text) {
        if (!IsAsciiDigit(c))   // also refuses full-width and other script digits
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    // "256" to "999" pass the length check and must stop here: the cast below would turn 256 into
    // 0.
    if (value > kAddressMax)
        return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

std::optional<double> ParseSetpointText(const QString& text)
{
    if (text.isEmpty() || text.size() > kSetpointMaxLength)
        return std::nullopt;
    std::string ascii;
    ascii.reserve(text.size() + 2);
    int digits = 0;
    int points = 0;
    for (QChar c : text) {
        if (IsAsciiDigit(c))
            ++digits;
        else if (c == u'.')
            ++points;
        else
            return std::nullopt;
        ascii.push_back(static_cast<char>(c.unicode()));
    }
    // The loop lets through only digits and points, in whatever number, so the form is settled
    // here.
    if (digits == 0 || points > 1)
        return std::nullopt;
    // Guard: "." whatever the locale: from_chars never looks at it, so "2,50" cannot become 250.
    double value = 0;
    const char* end = ascii.data() + ascii.size();
    const auto [ptr, ec] = std::from_chars(ascii.data(), end, value, std::chars_format::fixed);
    // from_chars stops at the first character it cannot use and still reports success, so the text
    // counts as read only when ptr has reached its end.
    if (ec != std::errc() || ptr != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::uint64_t SetpointDecimal::roundedHalfEven() const
{
    switch (rest) {
    case Rest::None:
    case Rest::BelowHalf: return hundredths;
    // On an exact half the even neighbour wins: "0.025" holds 2 and stays 2, "0.015" holds 1 and
    // becomes 2.
    case Rest::Half: return hundredths % 2 == 0 ? hundredths : hundredths + 1;
    case Rest::AboveHalf: break;
    }
    return hundredths + 1;
}

// Compares before any rounding: "32.001" holds 3200 with a rest, so it lies above 3200 although it
// would round to 3200.
bool SetpointDecimal::above(std::uint64_t h) const { return hundredths > h || (hundredths == h && rest != Rest::None); }

std::optional<SetpointDecimal> ParseSetpointDecimal(const QString& text)
{
    // The double is discarded and only the verdict is used. From here on the text holds at least
    // one ASCII digit, at most one point and nothing else, which is why digit() can subtract
    // without checking.
    if (!ParseSetpointText(text))   // one rule for what a setpoint text is
        return std::nullopt;
    const qsizetype point = text.indexOf(u'.');
    const QStringView whole = point < 0 ? QStringView(text) : QStringView(text).left(point);
    const QStringView fraction = point < 0 ? QStringView() : QStringView(text).mid(point + 1);
    const auto digit = [](QChar c) { return std::uint64_t(c.unicode() - u'0'); };

    SetpointDecimal d;
    std::uint64_t units = 0;
    for (QChar c : whole) {
        units = units * 10 + digit(c);
        // Checked after each digit, so units is at most 10^15 before the next one and units * 10 +
        // 9 stays far inside 64 bits. A saturated text returns at once, its fraction unread and
        // its rest None.
        if (units > SetpointDecimal::kSaturated / 100) {
            d.hundredths = SetpointDecimal::kSaturated;
            return d;
        }
    }
    // Missing parts count as zero: "2.5" gives 200 + 50, ".5" gives 0 + 50, and "2." gives 200.
    d.hundredths = units * 100;
    if (fraction.size() > 0)
        d.hundredths += digit(fraction[0]) * 10;
    if (fraction.size() > 1)
        d.hundredths += digit(fraction[1]);
    if (fraction.size() <= 2)
        return d;
    const QChar third = fraction[2];
    bool laterDigits = false;
    for (QChar c : fraction.mid(3))
        laterDigits = laterDigits || c != u'0';
    using Rest = SetpointDecimal::Rest;
    // The third decimal is weighed against 5, and later digits matter only if one is not zero:
    // "0.1250" is Half, "0.12501" AboveHalf, "0.12001" BelowHalf, and "0.120" keeps None.
    if (third > u'5' || (third == u'5' && laterDigits))
        d.rest = Rest::AboveHalf;
    else if (third == u'5')
        d.rest = Rest::Half;
    else if (third > u'0' || laterDigits)
        d.rest = Rest::BelowHalf;
    return d;
}

QString FormatFixed2HalfAway(double value)
{
    if (!std::isfinite(value))
        return QString::number(value, 'f', 2);   // "nan", "inf", "-inf"

    // Round the shortest decimal text that reads back as this double, half away
    // from zero, as the operator would round what is shown: 0.125 -> 0.13 and
    // 2.675 -> 2.68 (the binary value of 2.675 lies just below it).
    char buf[400];
    // The fixed format rules out an exponent, which the split at the point below could not handle.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (res.ec != std::errc())
        return QString::number(value, 'f', 2);
    std::string text(buf, res.ptr);

    // The sign is set aside so that rounding works on the magnitude; this is what makes it go away
    // from zero: -0.125 becomes 0.13, then "-0.13".
    const bool negative = !text.empty() && text.front() == '-';
    if (negative)
        text.erase(0, 1);
    const auto point = text.find('.');
    std::string whole = point == std::string::npos ? text : text.substr(0, point);
    std::string frac = point == std::string::npos ? std::string() : text.substr(point + 1);
    // Pads to three decimals so that frac[2] and the two kept digits exist: 2.5 gives "500", 2
    // gives "000". Longer fractions keep their length.
    frac.resize(std::max<std::size_t>(frac.size(), 3), '0');
    const bool roundUp = frac[2] >= '5';

    std::string digits = whole + frac.substr(0, 2);   // value in hundredths
    if (roundUp) {
        int i = static_cast<int>(digits.size()) - 1;
        // Adds one hundredth on the text, carrying through nines: 9.995 gives "999", which turns
        // into "000" with i at -1, and the '1' put in front makes "1000", shown as "10.00".
        for (; i >= 0; --i) {
            if (digits[i] == '9') {
                digits[i] = '0';
            } else {
                ++digits[i];
                break;
            }
        }
        if (i < 0)
            digits.insert(digits.begin(), '1');
    }
    // Tested after rounding: -0.004 has become "000" and loses its sign, while -0.005 has become
    // "001" and keeps it.
    const bool zero = digits.find_first_not_of('0') == std::string::npos;

    std::string out;
    if (negative && !zero)   // no "-0.00"
        out.push_back('-');
    out.append(digits, 0, digits.size() - 2);
    out.push_back('.');   // Guard: "." whatever the locale, as the boxes are read back
    out.append(digits, digits.size() - 2, 2);
    return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
}

}   // namespace psu
