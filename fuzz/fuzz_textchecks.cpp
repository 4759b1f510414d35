// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target "textchecks": arbitrary UTF-8 into the address and setpoint text
// checks (the double and the exact decimal), and the fixed two-decimal format
// of what they accept.
//
// Input layout: the whole input is the text (invalid UTF-8 included). When it
// is at least 8 bytes long, its first 8 bytes are also taken as a double for
// FormatFixed2HalfAway on its own.
#include "fuzz/fuzzcheck.h"
#include "psu/textchecks.h"

#include <QByteArray>
#include <QString>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace psu;
using fuzzcheck::printable;

namespace {

// Setpoint texts up to this length must all be read; longer ones may be
// refused (the boxes hold 4 and 5 characters).
constexpr qsizetype kLongestCertainSetpoint = 16;

bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// "0.00": an optional minus, at least one digit, ".", exactly two digits.
bool isFixed2(const QString& s)
{
    qsizetype i = 0;
    if (i < s.size() && s[i] == u'-')
        ++i;
    const qsizetype intStart = i;
    while (i < s.size() && isAsciiDigit(s[i]))
        ++i;
    if (i == intStart || s.size() - i != 3 || s[i] != u'.')
        return false;
    return isAsciiDigit(s[i + 1]) && isAsciiDigit(s[i + 2]);
}

std::string show(const QString& s) { return printable(s.toStdString()); }

void checkFormat(double value)
{
    const QString text = FormatFixed2HalfAway(value);
    if (!std::isfinite(value))
        return;   // any text will do, as long as nothing breaks
    FUZZ_CHECK_MSG(isFixed2(text), show(text) + " for " + std::to_string(value));
    // Read back, it is the value to the nearest hundredth.
    const double back = std::strtod(text.toLatin1().constData(), nullptr);
    FUZZ_CHECK_MSG(std::fabs(back - value) <= 0.0051 + std::fabs(value) * 1e-15,
                   show(text) + " for " + std::to_string(value));
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArray latin = text.toLatin1();

    // Address: plain decimal digits, 0..255.
    bool shortDigits = text.size() >= 1 && text.size() <= 3;
    unsigned number = 0;
    for (QChar c : text) {
        shortDigits = shortDigits && isAsciiDigit(c);
        if (shortDigits)
            number = number * 10 + (c.unicode() - u'0');
    }
    const auto address = ParseAddressText(text);
    if (address) {
        FUZZ_CHECK_MSG(shortDigits, show(text) + " accepted as address " + std::to_string(*address));
        FUZZ_CHECK_MSG(*address == number, show(text) + " read as " + std::to_string(*address));
    }
    if (shortDigits && number <= 255)
        FUZZ_CHECK_MSG(address.has_value(), show(text) + " refused as an address");

    // Setpoint: digits with at most one ".", at least one digit.
    int digits = 0, points = 0;
    bool plain = true;
    for (QChar c : text) {
        if (isAsciiDigit(c))
            ++digits;
        else if (c == u'.')
            ++points;
        else
            plain = false;
    }
    plain = plain && digits > 0 && points <= 1;
    const double plainValue = plain ? std::strtod(latin.constData(), nullptr) : 0.0;
    const auto setpoint = ParseSetpointText(text);
    if (setpoint) {
        FUZZ_CHECK_MSG(plain, show(text) + " accepted as setpoint " + std::to_string(*setpoint));
        FUZZ_CHECK_MSG(std::isfinite(*setpoint) && *setpoint >= 0, show(text));
        FUZZ_CHECK_MSG(*setpoint == plainValue, show(text) + " read as " + std::to_string(*setpoint));
        checkFormat(*setpoint);
    }
    // The exact decimal takes the same texts, and its hundredths, rounded half
    // to even, are the value's to within half a hundredth.
    const auto decimal = ParseSetpointDecimal(text);
    FUZZ_CHECK_MSG(decimal.has_value() == setpoint.has_value(), show(text));
    if (decimal && *setpoint < 1e9) {
        const double rounded = double(decimal->roundedHalfEven());
        FUZZ_CHECK_MSG(std::fabs(rounded - *setpoint * 100) <= 0.5 + 1e-6, show(text));
    }
    // Every plain number the size of anything typed or pasted into a box is taken.
    if (plain && text.size() <= kLongestCertainSetpoint && std::isfinite(plainValue))
        FUZZ_CHECK_MSG(setpoint.has_value(), show(text) + " refused as a setpoint");

    if (size >= sizeof(double)) {
        double raw;
        std::memcpy(&raw, data, sizeof raw);
        checkFormat(raw);
    }
    return 0;
}
