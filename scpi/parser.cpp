// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi/parser.h"

#include "psu/reading.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace scpi {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

std::string upperCopy(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = upper(c);
    return out;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool nodeMatches(const Pattern::Node& node, const std::string& mnemonic)
{
    return mnemonic == node.shortForm || mnemonic == node.longForm;
}

bool matchNodes(const std::vector<std::string>& typed, std::size_t i,
                const std::vector<Pattern::Node>& nodes, std::size_t j)
{
    if (j == nodes.size())
        return i == typed.size();
    if (i < typed.size() && nodeMatches(nodes[j], typed[i]) && matchNodes(typed, i + 1, nodes, j + 1))
        return true;
    return nodes[j].optional && matchNodes(typed, i, nodes, j + 1);
}

ParsedUnit syntaxError(ParsedUnit p, std::string_view detail)
{
    p.error = err::kSyntax;
    p.detail = std::string(detail.substr(0, kMaxDetail));
    return p;
}

// Beyond this an exponent says "out of any range" (or "zero") as well as any
// larger one: a line's mantissa has at most about a thousand digits.
constexpr long kExponentCap = 1'000'000;

// SCPI's infinities (INFinity, NINFinity), and a signed INF as the same.
bool isInfinityWord(std::string_view upperText) { return upperText == "INF" || upperText == "INFINITY"; }

void setInfinite(Parameter& p, bool negative)
{
    p.kind = Parameter::Kind::Numeric;
    p.decimal = {negative, true, {}, 0};
    p.number = negative ? -HUGE_VAL : HUGE_VAL;
    p.suffix.clear();
}

// A decimal numeric parameter: [+|-] mantissa [E [+|-] exponent] [blanks] [suffix],
// or a sign and INF. The digits are kept as written, for exact rounding.
bool readNumeric(std::string_view s, Parameter& p)
{
    std::size_t i = 0;
    Decimal d;
    std::string number;   // for the double
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        d.negative = s[i] == '-';
        if (d.negative)
            number.push_back('-');
        ++i;
    }
    if (isInfinityWord(upperCopy(s.substr(i)))) {
        setInfinite(p, d.negative);
        return true;
    }
    long fractionDigits = 0;
    while (i < s.size() && isDigit(s[i])) {
        number.push_back(s[i]);
        d.digits.push_back(s[i++]);
    }
    if (i < s.size() && s[i] == '.') {
        number.push_back(s[i++]);
        while (i < s.size() && isDigit(s[i])) {
            number.push_back(s[i]);
            d.digits.push_back(s[i++]);
            ++fractionDigits;
        }
    }
    if (d.digits.empty())
        return false;
    long exponent = 0;
    if (i < s.size() && (s[i] == 'E' || s[i] == 'e')) {
        // "5E" alone is no exponent: E must be followed by digits, else it
        // would be a suffix, and no suffix of ours starts with E.
        std::size_t k = i + 1;
        bool negativeExponent = false;
        if (k < s.size() && (s[k] == '+' || s[k] == '-'))
            negativeExponent = s[k++] == '-';
        std::size_t expDigits = 0;
        while (k < s.size() && isDigit(s[k])) {
            exponent = std::min(kExponentCap, exponent * 10 + (s[k++] - '0'));
            ++expDigits;
        }
        if (expDigits == 0)
            return false;
        if (negativeExponent)
            exponent = -exponent;
        number += 'e' + std::to_string(exponent);
        i = k;
    }
    d.exponent = exponent - fractionDigits;
    while (i < s.size() && isBlank(s[i]))
        ++i;
    std::string suffix;
    while (i < s.size() && isAlpha(s[i]))
        suffix.push_back(upper(s[i++]));
    if (i != s.size())
        return false;
    double value = 0;
    const char* first = number.data();
    const char* last = number.data() + number.size();
    const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range)   // well formed, but beyond a double
        value = exponent < 0 ? 0.0 : (d.negative ? -HUGE_VAL : HUGE_VAL);
    else if (ec != std::errc() || ptr != last)
        return false;
    p.kind = Parameter::Kind::Numeric;
    p.number = value;
    p.decimal = std::move(d);
    p.suffix = std::move(suffix);
    return true;
}

bool readString(std::string_view s, Parameter& p)
{
    const char q = s.front();
    std::string out;
    std::size_t i = 1;
    for (;;) {
        if (i >= s.size())
            return false;
        if (s[i] == q) {
            if (i + 1 < s.size() && s[i + 1] == q) {
                out.push_back(q);
                i += 2;
                continue;
            }
            break;
        }
        out.push_back(s[i++]);
    }
    if (i + 1 != s.size())
        return false;
    p.kind = Parameter::Kind::String;
    p.text = std::move(out);
    return true;
}

bool readParameter(std::string_view s, Parameter& p)
{
    if (s.empty())
        return false;
    const char c = s.front();
    if (c == '"' || c == '\'')
        return readString(s, p);
    if (isDigit(c) || c == '+' || c == '-' || c == '.')
        return readNumeric(s, p);
    if (isAlpha(c)) {
        for (char ch : s)
            if (!isAlpha(ch) && !isDigit(ch) && ch != '_')
                return false;
        const std::string text = upperCopy(s);
        if (isInfinityWord(text) || text == "NINF" || text == "NINFINITY") {
            setInfinite(p, text.front() == 'N');
            return true;
        }
        p.kind = Parameter::Kind::Character;
        p.text = text;
        return true;
    }
    return false;
}

// The parameters, split at ',' outside strings.
std::optional<std::vector<Parameter>> readParameters(std::string_view s)
{
    std::vector<Parameter> out;
    s = trim(s);
    if (s.empty())
        return out;
    std::size_t start = 0;
    char quote = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        const char c = i < s.size() ? s[i] : ',';
        if (quote) {
            if (c == quote)
                quote = 0;
            else if (i == s.size())
                return std::nullopt;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ',') {
            Parameter p;
            if (!readParameter(trim(s.substr(start, i - start)), p))
                return std::nullopt;
            out.push_back(std::move(p));
            start = i + 1;
        }
    }
    return out;
}

std::string limitsText(const SetpointLimits& l)
{
    return psu::FormatHundredths(l.lower) + " to " + psu::FormatHundredths(l.upper) + " " + l.unit;
}

} // namespace

std::vector<std::string_view> SplitUnits(std::string_view line, bool* unterminated)
{
    std::vector<std::string_view> units;
    char quote = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote) {
            if (c == quote)
                quote = 0;   // a doubled quote closes and reopens: same result
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ';') {
            units.push_back(trim(line.substr(start, i - start)));
            start = i + 1;
        }
    }
    units.push_back(trim(line.substr(start)));
    if (unterminated)
        *unterminated = quote != 0;
    return units;
}

ParsedUnit ParseUnit(std::string_view text)
{
    ParsedUnit p;
    const std::string_view s = trim(text);
    // The header is everything up to the first blank.
    std::size_t headerEnd = 0;
    while (headerEnd < s.size() && !isBlank(s[headerEnd]))
        ++headerEnd;
    const std::string_view header = s.substr(0, headerEnd);
    p.unit.header = std::string(header.substr(0, kMaxDetail));
    // Guard: a '?' anywhere in the header makes a query, which answers even when it does not read.
    p.unit.query = header.find('?') != std::string_view::npos;
    if (header.empty())
        return syntaxError(std::move(p), s);

    std::size_t i = 0;
    if (header[0] == '*') {
        p.unit.common = true;
        i = 1;
        std::string name;
        while (i < header.size() && isAlpha(header[i]))
            name.push_back(upper(header[i++]));
        if (name.empty())
            return syntaxError(std::move(p), header);
        p.unit.mnemonics.push_back(std::move(name));
    } else {
        if (header[0] == ':') {
            p.unit.absolute = true;
            i = 1;
        }
        for (;;) {
            if (i >= header.size() || !isAlpha(header[i]))
                return syntaxError(std::move(p), header);
            std::string name;
            while (i < header.size() && (isAlpha(header[i]) || isDigit(header[i]) || header[i] == '_'))
                name.push_back(upper(header[i++]));
            p.unit.mnemonics.push_back(std::move(name));
            if (i < header.size() && header[i] == ':') {
                ++i;
                continue;
            }
            break;
        }
    }
    if (i < header.size() && header[i] == '?')
        ++i;
    if (i != header.size())
        return syntaxError(std::move(p), header);

    auto parameters = readParameters(s.substr(headerEnd));
    if (!parameters)
        return syntaxError(std::move(p), trim(s.substr(headerEnd)));
    p.unit.parameters = std::move(*parameters);
    return p;
}

Pattern ParsePattern(std::string_view text)
{
    Pattern p;
    if (!text.empty() && text.front() == '*') {
        p.common = true;
        text.remove_prefix(1);
    }
    if (!text.empty() && text.back() == '?') {
        p.query = true;
        text.remove_suffix(1);
    }
    bool optional = false;
    std::string name;
    auto flush = [&] {
        if (name.empty())
            return;
        Pattern::Node n{{}, upperCopy(name), optional};
        for (char c : name)
            if ((c >= 'A' && c <= 'Z') || isDigit(c))
                n.shortForm.push_back(c);
        p.nodes.push_back(std::move(n));
        name.clear();
    };
    for (char c : text) {
        if (c == '[') {
            flush();
            optional = true;
        } else if (c == ']') {
            flush();
            optional = false;
        } else if (c == ':') {
            flush();
        } else {
            name.push_back(c);
        }
    }
    flush();
    return p;
}

bool MatchesPattern(const Pattern& pattern, const std::vector<std::string>& mnemonics)
{
    return matchNodes(mnemonics, 0, pattern.nodes, 0);
}

// Guard: on the digits as written, never a double's product (32.005 x 100 is 3200.5000000000005).
std::optional<std::uint16_t> RoundHalfEven(const Decimal& d, int shift)
{
    if (d.infinite)
        return std::nullopt;
    const std::size_t firstNonZero = d.digits.find_first_not_of('0');
    if (firstNonZero == std::string::npos)
        return 0;
    const std::string_view digits = std::string_view(d.digits).substr(firstNonZero);
    // value = digits x 10^e; the whole part has n + e digits.
    const long e = d.exponent + shift;
    const long wholeDigits = long(digits.size()) + e;
    if (wholeDigits > 5)   // 100000 or more
        return std::nullopt;
    std::uint32_t whole = 0;
    for (long k = 0; k < wholeDigits; ++k)
        whole = whole * 10 + std::uint32_t(k < long(digits.size()) ? digits[std::size_t(k)] - '0' : 0);
    // The first digit dropped decides, the rest only break a tie.
    if (wholeDigits >= 0 && wholeDigits < long(digits.size())) {
        const char first = digits[std::size_t(wholeDigits)];
        const bool restZero = digits.find_first_not_of('0', std::size_t(wholeDigits) + 1) == std::string_view::npos;
        if (first > '5' || (first == '5' && (!restZero || whole % 2 == 1)))
            ++whole;
    }
    if (whole > 0 && d.negative)
        return std::nullopt;
    if (whole > 65535)
        return std::nullopt;
    return std::uint16_t(whole);
}

SetpointValue ReadSetpoint(const Parameter& p, const SetpointLimits& limits)
{
    SetpointValue v;
    if (auto bound = ReadBound(p)) {
        v.hundredths = BoundValue(*bound, limits);
        return v;
    }
    if (p.kind != Parameter::Kind::Numeric) {
        v.error = err::kIllegalParameterValue;
        v.detail = p.kind == Parameter::Kind::String ? "\"" + p.text + "\"" : p.text;
        return v;
    }
    // Appended, not "M" + ... (-Wrestrict: see cmake/common.cmake).
    std::string milli(1, 'M');
    milli += limits.unit;
    int shift = 0;   // hundredths = value x 10^shift
    if (p.suffix.empty() || p.suffix == limits.unit) {
        shift = 2;
    } else if (p.suffix == milli) {
        shift = -1;
    } else {
        v.error = err::kIllegalParameterValue;
        v.detail = "suffix " + p.suffix;
        return v;
    }
    const std::optional<std::uint16_t> hundredths = RoundHalfEven(p.decimal, shift);
    // Guard: outside the limits is an error, never the limit: 50 V must not become 32 V.
    if (!hundredths || *hundredths < limits.lower || *hundredths > limits.upper) {
        v.error = err::kDataOutOfRange;
        v.detail = limitsText(limits);
        return v;
    }
    v.hundredths = *hundredths;
    return v;
}

BooleanValue ReadBoolean(const Parameter& p)
{
    BooleanValue b;
    if (p.kind == Parameter::Kind::Character && (p.text == "ON" || p.text == "OFF")) {
        b.on = p.text == "ON";
    } else if (p.kind == Parameter::Kind::Numeric && p.suffix.empty() &&
               (p.number == 0.0 || p.number == 1.0)) {
        b.on = p.number == 1.0;
    } else {
        b.error = err::kIllegalParameterValue;
    }
    return b;
}

std::optional<Bound> ReadBound(const Parameter& p)
{
    if (p.kind != Parameter::Kind::Character)
        return std::nullopt;
    if (p.text == "MIN" || p.text == "MINIMUM")
        return Bound::Min;
    if (p.text == "MAX" || p.text == "MAXIMUM")
        return Bound::Max;
    if (p.text == "DEF" || p.text == "DEFAULT")
        return Bound::Def;
    return std::nullopt;
}

std::uint16_t BoundValue(Bound bound, const SetpointLimits& limits)
{
    switch (bound) {
    case Bound::Min: return limits.lower;
    case Bound::Max: return limits.upper;
    case Bound::Def: break;
    }
    return limits.defaultValue;
}

IntegerValue ReadInteger(const Parameter& p, unsigned min, unsigned max)
{
    IntegerValue v;
    if (p.kind != Parameter::Kind::Numeric || !p.suffix.empty()) {
        v.error = err::kIllegalParameterValue;
        v.detail = p.kind == Parameter::Kind::Numeric ? "suffix " + p.suffix : p.text;
        return v;
    }
    const auto n = RoundHalfEven(p.decimal, 0);
    if (!n || *n < min || *n > max) {
        v.error = err::kDataOutOfRange;
        v.detail = std::to_string(min) + " to " + std::to_string(max);
        return v;
    }
    v.value = *n;
    return v;
}

} // namespace scpi
