// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi/parser.h"

#include "psu/reading.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace scpi {

namespace {

// Turns SCPI command text into units, parameters and checked values, and matches typed headers
// against command patterns. SplitUnits cuts a line at its semicolons, ParseUnit reads each piece,
// and the upper-case mnemonics it yields are compared with the nodes that ParsePattern built. The
// Read functions then convert a parsed parameter to a setpoint, an integer, a boolean or a bound.
// Numbers travel as decimal digits with an exponent, so that rounding is exact. Failures come back
// as error codes or empty optionals, and no state is kept between calls.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Only the ASCII letters change, whatever the locale; other bytes pass through as they are.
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

// The mnemonic must already be in upper case, as ParseUnit leaves it. Nothing between the two
// forms is accepted: for OUTPut, OUTP and OUTPUT match but OUTPU does not. A numbered node also
// takes digits at the end, so OUTP2 is split into OUTP and 2 and matches by its name.
bool nodeMatches(const Pattern::Node& node, const std::string& mnemonic)
{
    if (mnemonic == node.shortForm || mnemonic == node.longForm)
        return true;
    if (!node.numbered)
        return false;
    const Mnemonic m = SplitMnemonic(mnemonic);
    return m.suffix && (m.name == node.shortForm || m.name == node.longForm);
}

// Matches typed[i..] against nodes[j..]; each matched node's typed
// mnemonic index goes into taken (npos for a node left out).
bool matchNodes(const std::vector<std::string>& typed, std::size_t i, const std::vector<Pattern::Node>& nodes,
                std::size_t j, std::vector<std::size_t>& taken)
{
    // Both lists must end together: typed mnemonics left over after the last node mean no match.
    if (j == nodes.size())
        return i == typed.size();
    if (i < typed.size() && nodeMatches(nodes[j], typed[i])) {
        taken[j] = i;
        if (matchNodes(typed, i + 1, nodes, j + 1, taken))
            return true;
    }
    // Either the name differs or taking it failed further on, so the node is now left out, which
    // only an optional one allows. The entry is reset because the failed try may have filled it.
    // For [SOURce]:VOLTage and a typed VOLT, the first entry ends as npos and the second as 0.
    taken[j] = std::string::npos;
    return nodes[j].optional && matchNodes(typed, i, nodes, j + 1, taken);
}

// Carries along what was parsed before the failure, so the caller still sees the header and
// whether the unit was a query.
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

// The digits stay empty and the infinite flag is set, which RoundHalfEven tests before it looks at
// digits. An infinity given as a setpoint or an integer therefore ends as out of range.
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
        // Only a minus is copied, because from_chars does not accept a leading plus.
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
    // A lone sign or point has no digits and fails, while "5." and ".5" have one each and pass.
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
            // The cap is applied at each digit, so an exponent of any length stays far from
            // overflowing a long.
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
    // The digits are held as a whole number, so each one after the point lowers the exponent.
    // 1.25E3 gives digits 125 and exponent 3 - 2 = 1, which is 1250.
    d.exponent = exponent - fractionDigits;
    while (i < s.size() && isBlank(s[i]))
        ++i;
    std::string suffix;
    while (i < s.size() && isAlpha(s[i]))
        suffix.push_back(upper(s[i++]));
    // The suffix is letters only, so anything else after the number, as in "5V/S" or "5 V2", makes
    // the whole parameter fail.
    if (i != s.size())
        return false;
    double value = 0;
    const char* first = number.data();
    const char* last = number.data() + number.size();
    // from_chars ignores the locale, so the decimal mark is a point everywhere. The converters
    // below round p.decimal and do not use this double.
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

// IEEE 488.2's non-decimal numbers: #H (hexadecimal), #Q (octal) or #B
// (binary) and at least one digit of that base, a whole number with no
// suffix. One beyond 64 bits stands for a number out of any range.
bool readNonDecimal(std::string_view s, Parameter& p)
{
    if (s.size() < 3)
        return false;
    unsigned base = 0;
    switch (upper(s[1])) {
    case 'H': base = 16; break;
    case 'Q': base = 8; break;
    case 'B': base = 2; break;
    default: return false;
    }
    std::uint64_t value = 0;
    bool overflow = false;
    for (char c : s.substr(2)) {
        const char u = upper(c);
        // 99 is no digit in any base here, so the one comparison with base refuses foreign
        // characters as well as digits too large for it, such as an 8 after #Q.
        const unsigned digit = isDigit(u) ? unsigned(u - '0') : (u >= 'A' && u <= 'F') ? unsigned(u - 'A' + 10) : 99;
        if (digit >= base)
            return false;
        // Tested before the multiplication, since value * base + digit passes 64 bits exactly when
        // value is above this quotient. The loop goes on after an overflow so that a wrong
        // character later in the text still fails; the wrapped value is not used.
        if (value > (UINT64_MAX - digit) / base)
            overflow = true;
        value = value * base + digit;
    }
    p.kind = Parameter::Kind::Numeric;
    p.suffix.clear();
    if (overflow) {
        p.decimal = {false, false, "1", 20};   // above 2^64: out of every range here
        p.number = 1e20;
    } else {
        // The same form as a decimal number gets: #H10 becomes digits 16 with exponent 0 and is
        // rounded and range-checked like a typed 16.
        p.decimal = {false, false, std::to_string(value), 0};
        p.number = double(value);
    }
    return true;
}

// A whole number of a channel list: decimal digits only, at most 65535.
std::optional<unsigned> channelNumber(std::string_view s)
{
    s = trim(s);
    // Five digits reach 99999 at most, so n cannot overflow below. Leading zeros count towards the
    // five, so 000001 is refused.
    if (s.empty() || s.size() > 5)
        return std::nullopt;
    unsigned n = 0;
    for (char c : s) {
        if (!isDigit(c))
            return std::nullopt;
        n = n * 10 + unsigned(c - '0');
    }
    if (n > 65535)
        return std::nullopt;
    return n;
}

// A channel list: "(@" entries ")", each entry a channel or a range
// "first:last" (either way round, written out in that order), entries
// separated by ','.
bool readChannelList(std::string_view s, Parameter& p)
{
    if (s.size() < 3 || s[0] != '(' || s.back() != ')')
        return false;
    std::string_view body = trim(s.substr(1, s.size() - 2));
    if (body.empty() || body.front() != '@')
        return false;
    body.remove_prefix(1);
    std::vector<unsigned> channels;
    std::size_t start = 0;
    // Goes one step past the end, so that the last entry is closed in the same way as one before a
    // comma. An empty entry, as in (@1,,2) or (@), holds no number and fails the list.
    for (std::size_t i = 0; i <= body.size(); ++i) {
        if (i < body.size() && body[i] != ',')
            continue;
        const std::string_view entry = body.substr(start, i - start);
        start = i + 1;
        const std::size_t colon = entry.find(':');
        const auto first = channelNumber(entry.substr(0, colon));
        const auto last = colon == std::string_view::npos ? first : channelNumber(entry.substr(colon + 1));
        if (!first || !last)
            return false;
        // A single channel counts as a range of one. The length is checked before anything is
        // added, so a short text such as (@0:65535), which asks for 65536 entries, cannot grow the
        // list past its limit. Repeats are kept and counted: 3:1,2 gives 3, 2, 1, 2.
        const std::size_t count = (*first <= *last ? *last - *first : *first - *last) + 1;
        if (channels.size() + count > kMaxChannelListEntries)
            return false;
        for (std::size_t k = 0; k < count; ++k)
            channels.push_back(*first <= *last ? *first + unsigned(k) : *first - unsigned(k));
    }
    p.kind = Parameter::Kind::ChannelList;
    p.channels = std::move(channels);
    return true;
}

// The first character is the quote that must also end the string; the other kind of quote is plain
// text inside it. A doubled quote stands for one, so 'it''s' yields it's. A missing end or text
// after the closing quote fails.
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

// The first character alone picks the reader, and its refusal is final: the text is not tried as
// another kind. The text must come trimmed.
bool readParameter(std::string_view s, Parameter& p)
{
    // Two commas in a row, or one at either end of the parameters, leave an empty text here, which
    // makes the unit a syntax error.
    if (s.empty())
        return false;
    const char c = s.front();
    if (c == '"' || c == '\'')
        return readString(s, p);
    if (isDigit(c) || c == '+' || c == '-' || c == '.')
        return readNumeric(s, p);
    if (c == '#')
        return readNonDecimal(s, p);
    if (c == '(')
        return readChannelList(s, p);
    if (isAlpha(c)) {
        for (char ch : s)
            if (!isAlpha(ch) && !isDigit(ch) && ch != '_')
                return false;
        // Words are stored in upper case, which lets ReadBound and ReadBoolean compare them with
        // fixed spellings.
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

// The parameters, split at ',' outside strings and parentheses (a channel list's).
std::optional<std::vector<Parameter>> readParameters(std::string_view s)
{
    std::vector<Parameter> out;
    s = trim(s);
    // A command without parameters gives an empty vector; nullopt is kept for parameters that
    // cannot be read.
    if (s.empty())
        return out;
    std::size_t start = 0;
    char quote = 0;
    bool inList = false;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        // The comma supplied past the end closes the last parameter through the ordinary branch.
        // If a string or a list is still open at that step, its end is missing and the whole text
        // is refused.
        const char c = i < s.size() ? s[i] : ',';
        if (quote) {
            if (c == quote)
                quote = 0;
            else if (i == s.size())
                return std::nullopt;
            continue;
        }
        if (inList) {
            if (c == ')')
                inList = false;
            else if (i == s.size())
                return std::nullopt;
            continue;
        }
        if (c == '(') {
            inList = true;
        } else if (c == '"' || c == '\'') {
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

// IEEE 488.2's suffix multipliers and their powers of ten.
struct Multiplier {
    std::string_view name;
    int exponent;
};
// M is milli and MA is mega, so MV is a thousandth of a volt and MAV a million volts. ReadSuffix
// compares whole names, so the order of the entries does not matter.
constexpr Multiplier kMultipliers[] = {{"EX", 18}, {"PE", 15}, {"T", 12}, {"G", 9},   {"MA", 6},  {"K", 3},
                                       {"M", -3},  {"U", -6},  {"N", -9}, {"P", -12}, {"F", -15}, {"A", -18}};

// A parameter's detail for an error: its text, a string in quotes, a number's suffix.
std::string detailOf(const Parameter& p)
{
    switch (p.kind) {
    case Parameter::Kind::String: return "\"" + p.text + "\"";
    case Parameter::Kind::Character: return p.text;
    case Parameter::Kind::ChannelList: return "channel list";
    case Parameter::Kind::Numeric: break;
    }
    return p.suffix.empty() ? std::string() : "suffix " + p.suffix;
}

// A suffix where none is allowed (-138); too long says so first (-134).
int suffixRefusal(const std::string& suffix)
{
    return suffix.size() > kMaxSuffixLength ? err::kSuffixTooLong : err::kSuffixNotAllowed;
}

}   // namespace

// The units are views into line, which must outlive them. An empty line gives one empty unit, and
// a semicolon at the end adds an empty last one. ParseUnit reports an empty unit as a syntax
// error, so a caller that tolerates them has to skip them first.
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
    // An open quote hides the semicolons after it, so the rest of the line lies in the last unit.
    // The units are returned all the same, and the caller may pass null when it does not need to
    // know.
    if (unterminated)
        *unterminated = quote != 0;
    return units;
}

// Reads the header, then hands the text after it to readParameters. ":OUTP2:STAT? 1" gives an
// absolute query with the mnemonics OUTP2 and STAT, the suffixes 2 and none, and one numeric
// parameter. The digits stay in the mnemonic as well, because pattern matching splits them off
// again.
ParsedUnit ParseUnit(std::string_view text)
{
    ParsedUnit p;
    const std::string_view s = trim(text);
    // The header is everything up to the first blank.
    std::size_t headerEnd = 0;
    while (headerEnd < s.size() && !isBlank(s[headerEnd]))
        ++headerEnd;
    const std::string_view header = s.substr(0, headerEnd);
    // Only this copy is cut to kMaxDetail; the mnemonics below are read from the full header.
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
        // A common command's name is letters only. In "*SAV1", typed without the blank, the 1 is
        // left over and fails the check for the header's end below.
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
            // Each mnemonic must begin with a letter, which refuses a lone colon, a doubled one
            // and one at the end of the header.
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
    // The suffixes run parallel to the mnemonics; a common command has one mnemonic and so gets
    // one empty suffix.
    if (!p.unit.common)
        for (const std::string& m : p.unit.mnemonics)
            p.unit.suffixes.push_back(SplitMnemonic(m).suffix);
    else
        p.unit.suffixes.emplace_back();
    return p;
}

// Only digits at the end make a suffix: OUTP2 gives OUTP and 2, while A1B stays whole. The number
// is held to kSuffixCap as the digits are added, so larger suffixes all come out as the cap.
Mnemonic SplitMnemonic(std::string_view mnemonic)
{
    std::size_t end = mnemonic.size();
    while (end > 0 && isDigit(mnemonic[end - 1]))
        --end;
    if (end == 0 || end == mnemonic.size())   // all digits is no mnemonic; no digits, no suffix
        return {std::string(mnemonic), std::nullopt};
    unsigned n = 0;
    for (char c : mnemonic.substr(end))
        n = std::min(kSuffixCap, n * 10 + unsigned(c - '0'));
    return {std::string(mnemonic.substr(0, end)), n};
}

// Capitals and digits make a node's short form, and the whole name in upper case its long form.
// MEASure[:VOLTage]? gives MEAS or MEASURE, then an optional VOLT or VOLTAGE, and the query flag.
// Brackets do not nest: the first closing one ends the optional part.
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
    // Ends the name gathered so far and makes it a node. A bracket beside a colon calls this with
    // nothing gathered, so an empty name is passed over.
    auto flush = [&] {
        if (name.empty())
            return;
        // The mark for a numbered node is taken off before the two forms are built, so it appears
        // in neither.
        const bool numbered = name.back() == '#';
        if (numbered)
            name.pop_back();
        Pattern::Node n{{}, upperCopy(name), optional, numbered};
        for (char c : name)
            if ((c >= 'A' && c <= 'Z') || isDigit(c))
                n.shortForm.push_back(c);
        p.nodes.push_back(std::move(n));
        name.clear();
    };
    for (char c : text) {
        if (c == '[') {
            // The name before the bracket has to be ended while the old flag still holds; set
            // first, the flag would make that node optional too. The closing bracket keeps the
            // same order for the same reason.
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

// Compares the mnemonics only: the pattern's query and common flags are not looked at, so the
// caller has to compare those itself.
bool MatchesPattern(const Pattern& pattern, const std::vector<std::string>& mnemonics)
{
    std::vector<std::size_t> taken(pattern.nodes.size(), std::string::npos);
    return matchNodes(mnemonics, 0, pattern.nodes, 0, taken);
}

// The result has one entry for each node of the pattern, not for each typed mnemonic, so a
// position means the same node however the header was shortened. With [SOURce#]:VOLTage,
// SOUR2:VOLT gives 2 and none, and VOLT gives none and none. An empty entry therefore covers a
// node left out and one typed without digits; nullopt for the whole means no match.
std::optional<std::vector<std::optional<unsigned>>> MatchSuffixes(const Pattern& pattern,
                                                                  const std::vector<std::string>& mnemonics)
{
    std::vector<std::size_t> taken(pattern.nodes.size(), std::string::npos);
    if (!matchNodes(mnemonics, 0, pattern.nodes, 0, taken))
        return std::nullopt;
    std::vector<std::optional<unsigned>> out(pattern.nodes.size());
    for (std::size_t j = 0; j < taken.size(); ++j)
        if (taken[j] != std::string::npos && pattern.nodes[j].numbered)
            out[j] = SplitMnemonic(mnemonics[taken[j]]).suffix;
    return out;
}

// Guard: on the digits as written, never a double's product (32.005 x 100 is 3200.5000000000005).
std::optional<std::uint16_t> RoundHalfEven(const Decimal& d, int shift)
{
    if (d.infinite)
        return std::nullopt;
    // Without leading zeros the number of digits measures the magnitude. Digits that are all zero
    // give 0 whatever the sign or exponent, so -0 is accepted.
    const std::size_t firstNonZero = d.digits.find_first_not_of('0');
    if (firstNonZero == std::string::npos)
        return 0;
    const std::string_view digits = std::string_view(d.digits).substr(firstNonZero);
    // value = digits x 10^e; the whole part has n + e digits.
    const long e = d.exponent + shift;
    // 32.005 with shift 2 has digits 32005 and e = -3 + 2 = -1, so four digits are whole: 3200,
    // with a 5 dropped. That is a tie and 3200 is even, so it stays; 32.015 gives 3201 and a 5,
    // and goes up to 3202.
    const long wholeDigits = long(digits.size()) + e;
    if (wholeDigits > 5)   // 100000 or more
        return std::nullopt;
    std::uint32_t whole = 0;
    // At most five digits are gathered, so a huge exponent costs no time and whole cannot
    // overflow. Zeros stand in where the digits run out: 5 with e = 2 gives 500.
    for (long k = 0; k < wholeDigits; ++k)
        whole = whole * 10 + std::uint32_t(k < long(digits.size()) ? digits[std::size_t(k)] - '0' : 0);
    // The first digit dropped decides, the rest only break a tie.
    if (wholeDigits >= 0 && wholeDigits < long(digits.size())) {
        // With no whole digits the first digit itself decides: 0.5 is a tie and goes to the even
        // 0, while 0.51 goes to 1. A negative count means a value below 0.1, which skips this step
        // and stays 0.
        const char first = digits[std::size_t(wholeDigits)];
        const bool restZero = digits.find_first_not_of('0', std::size_t(wholeDigits) + 1) == std::string_view::npos;
        if (first > '5' || (first == '5' && (!restZero || whole % 2 == 1)))
            ++whole;
    }
    // The sign is tested after rounding, so -0.3 becomes 0 and is accepted, while -0.6 becomes 1
    // and is refused.
    if (whole > 0 && d.negative)
        return std::nullopt;
    // Five digits can reach 99999, and rounding can carry 65535.5 to 65536, so the 16-bit limit is
    // tested last.
    if (whole > 65535)
        return std::nullopt;
    return std::uint16_t(whole);
}

// Gives the power of ten that a suffix adds; no suffix, or the unit alone, leaves the exponent at
// its default. The comparison is exact, so both texts must use the same case, and ReadNumeric's
// counterpart here stores suffixes in upper case.
SuffixScale ReadSuffix(std::string_view suffix, std::string_view unit)
{
    SuffixScale s;
    if (suffix.empty() || suffix == unit)
        return s;
    if (suffix.size() > kMaxSuffixLength) {
        s.error = err::kSuffixTooLong;
        s.detail = "suffix " + std::string(suffix.substr(0, kMaxSuffixLength)) + "...";
        return s;
    }
    // The unit is cut off the end first and only the rest is looked up, so for the unit A the
    // suffix MA is M with exponent -3, not mega. The length test comes first to keep the
    // subtraction from wrapping.
    if (suffix.size() > unit.size() && suffix.substr(suffix.size() - unit.size()) == unit) {
        const std::string_view prefix = suffix.substr(0, suffix.size() - unit.size());
        for (const Multiplier& m : kMultipliers) {
            if (m.name == prefix) {
                s.exponent = m.exponent;
                return s;
            }
        }
    }
    s.error = err::kInvalidSuffix;
    s.detail = "suffix " + std::string(suffix) + " for " + std::string(unit);
    return s;
}

// Tries the words for a bound first, then a number with an optional suffix. The bounds are
// returned as the limits hold them, without a range check.
SetpointValue ReadSetpoint(const Parameter& p, const SetpointLimits& limits)
{
    SetpointValue v;
    if (auto bound = ReadBound(p)) {
        v.hundredths = BoundValue(*bound, limits);
        return v;
    }
    if (p.kind != Parameter::Kind::Numeric) {
        v.error = err::kIllegalParameterValue;
        v.detail = detailOf(p);
        return v;
    }
    const SuffixScale scale = ReadSuffix(p.suffix, limits.unit);
    if (scale.error != err::kNone) {
        v.error = scale.error;
        v.detail = scale.detail;
        return v;
    }
    const int shift = 2 + scale.exponent;   // hundredths = value x 10^shift
    // The suffix only moves the exponent, so scaling loses no digits. 1500 MV for the unit V has
    // shift 2 - 3 = -1 and gives 150 hundredths, which is 1.50 V.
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

// Takes ON, OFF or a finite number without a suffix, which is on when it rounds to something other
// than zero: 0.5 rounds to 0 and is off, 0.6 is on.
BooleanValue ReadBoolean(const Parameter& p)
{
    BooleanValue b;
    if (p.kind == Parameter::Kind::Character && (p.text == "ON" || p.text == "OFF")) {
        b.on = p.text == "ON";
    } else if (p.kind == Parameter::Kind::Numeric && !p.suffix.empty()) {
        b.error = suffixRefusal(p.suffix);
    } else if (p.kind == Parameter::Kind::Numeric && !p.decimal.infinite) {
        // The magnitude rounded: beyond what RoundHalfEven holds is non-zero all the same.
        Decimal magnitude = p.decimal;
        magnitude.negative = false;
        const auto whole = RoundHalfEven(magnitude, 0);
        b.on = !whole || *whole != 0;
    } else {
        // Infinities end here too, along with strings, channel lists and other words.
        b.error = err::kIllegalParameterValue;
    }
    return b;
}

// An empty result says only that this is no bound word, not that it is an error, so ReadSetpoint
// can go on to read a number.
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

// A fraction is rounded, not refused, before the range is checked: 2.5 is read as 2 and 3.5 as 4.
// Words such as MIN are illegal values here, and a max above 65535 has no effect, because
// RoundHalfEven returns nothing larger.
IntegerValue ReadInteger(const Parameter& p, unsigned min, unsigned max)
{
    IntegerValue v;
    if (p.kind != Parameter::Kind::Numeric) {
        v.error = err::kIllegalParameterValue;
        v.detail = detailOf(p);
        return v;
    }
    if (!p.suffix.empty()) {
        v.error = suffixRefusal(p.suffix);
        v.detail = detailOf(p);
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

namespace {

// HTTP's methods, as a browser, curl or a crawler sends them.
constexpr std::string_view kHttpMethods[] = {"GET",   "HEAD",  "POST",    "PUT",    "DELETE",
                                             "PATCH", "TRACE", "OPTIONS", "CONNECT"};

}   // namespace

// Splits the line at its first and last space and wants a known method, a target without blanks
// and a version, as in "GET / HTTP/1.1". Case matters here, unlike in SCPI headers.
bool IsHttpRequestLine(std::string_view line)
{
    // A line cut at the newline alone still carries its carriage return, which would spoil the
    // exact length test on the version.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    const std::size_t first = line.find(' ');
    const std::size_t last = line.rfind(' ');
    // With a single space both searches find the same place, so there is no third part.
    if (first == std::string_view::npos || last == first)
        return false;
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, last - first - 1);
    const std::string_view version = line.substr(last + 1);
    if (std::find(std::begin(kHttpMethods), std::end(kHttpMethods), method) == std::end(kHttpMethods))
        return false;
    if (target.empty() || target.find_first_of(" \t") != std::string_view::npos)
        return false;
    // "HTTP/" digit "." digit
    return version.size() == 8 && version.substr(0, 5) == "HTTP/" && isDigit(version[5]) && version[6] == '.'
        && isDigit(version[7]);
}

// The length is taken from the body, so the text can change without breaking the reply. This only
// builds the bytes: sending them and closing the connection, as the header announces, is up to the
// caller.
std::string HttpBadRequest()
{
    constexpr std::string_view body = "This port takes SCPI command lines (a raw socket), not HTTP.\n";
    std::string out = "HTTP/1.0 400 Bad Request\r\nContent-Type: text/plain; charset=us-ascii\r\nContent-Length: ";
    out += std::to_string(body.size());
    out += "\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
}

}   // namespace scpi
