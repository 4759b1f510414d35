// SPDX-License-Identifier: GPL-3.0-or-later
// The SCPI command language of `psuctl serve`, as pure functions: a line is
// split into program message units, each unit into a header and its
// parameters, a header is matched against a command pattern (short and long
// forms, optional nodes, numeric suffixes), and the parameters are read as
// setpoints with their units, booleans, whole numbers or channel lists. No
// I/O, no state: the standard library and the module's limits (psu/module.h)
// only.
#pragma once

#include "scpi/errors.h"

#include "psu/module.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scpi {

// What SCPI answers for a value it could not get: 9.91E37, not-a-number.
constexpr std::string_view kNotANumber = "9.91E37";

// The program message units of one line, split at ';' outside quoted strings
// ("..." or '...', a doubled quote standing for itself). Leading and trailing
// blanks of each unit are dropped. unterminated is set when the line ends
// inside a string (the last unit then holds the rest of the line).
std::vector<std::string_view> SplitUnits(std::string_view line, bool* unterminated = nullptr);

// A decimal number as it was written: digits x 10^exponent, so that it can
// be rounded exactly ("32.005" is digits 32005, exponent -3; a double holds
// 32.00499999999999900524). INFinity, NINFinity and a signed INF are infinite.
struct Decimal {
    bool negative = false;
    bool infinite = false;
    std::string digits;   // the mantissa's digits without its point
    long exponent = 0;
};

// The most entries a channel list may name once its ranges are written out
// ("(@1:1000)" is a thousand): a longer one does not read.
constexpr std::size_t kMaxChannelListEntries = 1024;
// The longest suffix IEEE 488.2 allows: twelve characters.
constexpr std::size_t kMaxSuffixLength = 12;

struct Parameter {
    // Numeric: decimal ("5.0E0", "500 mA") or non-decimal ("#H1F", "#Q17",
    // "#B101", no suffix); ChannelList: "(@1)", "(@1,3)", "(@1:3)".
    enum class Kind { Numeric, Character, String, ChannelList };
    Kind kind = Kind::Numeric;
    double number = 0;                // Numeric: the nearest double (for booleans)
    Decimal decimal;                  // Numeric: the value exactly
    std::string suffix;               // Numeric: unit suffix, upper case ("V", "MV"), may be empty
    std::string text;                 // Character: upper case; String: the contents
    std::vector<unsigned> channels;   // ChannelList: each channel in the order written, ranges written out
};

// A header mnemonic split into its name and its numeric suffix: "SOUR2" is
// SOUR and 2, "OUTP" is OUTP and none. The suffix is read as far as it
// goes; one beyond any channel stands for itself as kSuffixCap.
constexpr unsigned kSuffixCap = 1'000'000;
struct Mnemonic {
    std::string name;
    std::optional<unsigned> suffix;
};
Mnemonic SplitMnemonic(std::string_view mnemonic);

struct Unit {
    bool common = false;                  // "*IDN?"
    bool absolute = false;                // started with ':'
    bool query = false;                   // a '?' in the header
    std::vector<std::string> mnemonics;   // upper case, as typed ("SOUR2"); for a common command the name after '*'
    std::vector<std::optional<unsigned>> suffixes;   // each mnemonic's numeric suffix ("SOUR2": 2), none if absent
    std::vector<Parameter> parameters;
    std::string header;   // the header as typed, for error details
    // Set once the command is found (FindCommand): the numeric suffix typed
    // on its numbered node ("SOUR2:VOLT", also "SOUR2:VOLT 5;CURR 1" for the
    // CURR), none when there is none.
    std::optional<unsigned> channelSuffix;
};

struct ParsedUnit {
    int error = err::kNone;   // kSyntax when the unit does not read
    std::string detail;
    Unit unit;
};

// Reads one program message unit (as SplitUnits gives it). Only the lexical
// form is checked here: a well-formed header that names no command is left to
// the command table. A unit with a '?' in its header ("VOLT?MAX", "*IDN?x")
// stays a query even when it does not read (unit.query set with the error),
// so that its answer can still be given.
ParsedUnit ParseUnit(std::string_view text);

// A command's header as the manuals write it, with its form:
// "[SOURce:]VOLTage[:LEVel]" (set), "SYSTem:ERRor[:NEXT]?" (query), "*IDN?".
// Each node is its long form with the short form in upper case; nodes in
// brackets may be left out; a node followed by '#' takes a numeric suffix
// ("[SOURce#:]VOLTage", "OUTPut#[:STATe]", "STATus:QUEStionable:INSTrument:ISUMmary#?").
struct Pattern {
    struct Node {
        std::string shortForm;
        std::string longForm;
        bool optional = false;
        bool numbered = false;   // '#': the typed mnemonic may end in digits
    };
    bool common = false;
    bool query = false;
    std::vector<Node> nodes;
};
Pattern ParsePattern(std::string_view text);

// True when the typed mnemonics (upper case) name the pattern: each node
// exactly in its short or long form ("VOLT" or "VOLTAGE", not "VOLTA"),
// optional nodes left out or not. The form (set or query) is the caller's
// to compare.
// A mnemonic with a numeric suffix names only a node that takes one
// ("SOUR2:VOLT" is [SOURce#:]VOLTage, "VOLT2" is no VOLTage).
bool MatchesPattern(const Pattern& pattern, const std::vector<std::string>& mnemonics);

// The numeric suffix typed for each of the pattern's nodes when the
// mnemonics name it (one element per node: none where the node was left
// out or typed without a suffix); empty when they do not name it.
std::optional<std::vector<std::optional<unsigned>>> MatchSuffixes(const Pattern& pattern,
                                                                  const std::vector<std::string>& mnemonics);

// d x 10^shift rounded to a whole number, half to even, on the decimal digits
// exactly; empty when that is negative or above 65535, or d is infinite.
std::optional<std::uint16_t> RoundHalfEven(const Decimal& d, int shift);

// A numeric parameter's suffix for a value in unit ("V", "A"): empty or the
// unit alone (exponent 0), or one of IEEE 488.2's multipliers before the
// unit (EX PE T G MA K M U N P F A: "KV" 3, "MV" -3, "UA" -6, "MAV" 6; "MA"
// is milliampere, as the standard reads M before A). Any other suffix is
// kInvalidSuffix ("V" for a current), one longer than kMaxSuffixLength
// kSuffixTooLong.
struct SuffixScale {
    int error = err::kNone;
    std::string detail;
    int exponent = 0;   // the value is number x 10^exponent units
};
SuffixScale ReadSuffix(std::string_view suffix, std::string_view unit);

using SetpointLimits = psu::Limits;
// The setpoints: the module's own limits, by default the window's 5.00 V and 2.50 A.
using psu::kCurrentLimits;
using psu::kVoltageLimits;
// The software protection levels: the same ranges, by default the top.
constexpr psu::Limits TopByDefault(const psu::Limits& l) { return {l.upper, l.lower, l.upper, l.step, l.unit}; }
constexpr SetpointLimits kOverVoltageLimits = TopByDefault(psu::kVoltageLimits);
constexpr SetpointLimits kOverCurrentLimits = TopByDefault(psu::kCurrentLimits);

struct SetpointValue {
    int error = err::kNone;
    std::string detail;
    std::uint16_t hundredths = 0;
};
// A setpoint parameter in hundredths of its base unit, limits.unit ("V" or
// "A"): a number with an optional suffix (ReadSuffix: "V", "mV", "0.005kV",
// "500uA"), rounded to hundredths half to even on its decimal
// text (32.005 V is 32.00 V, whatever its exponent), or MIN/MAX
// (MINimum/MAXimum) naming the limits, or DEF (DEFault) the default. The
// value is not clamped: outside [limits.lower, limits.upper] it is
// kDataOutOfRange.
SetpointValue ReadSetpoint(const Parameter& p, const SetpointLimits& limits);

// A boolean parameter: ON or OFF, or a number rounded to a whole one (half
// to even), any non-zero result ON as SCPI-99 reads it: 2 and -1 are ON,
// 0.4 and 0.5 OFF. A number with a suffix is kSuffixNotAllowed; an infinity
// or anything else kIllegalParameterValue.
struct BooleanValue {
    int error = err::kNone;
    bool on = false;
};
BooleanValue ReadBoolean(const Parameter& p);

// MIN, MAX or DEF (MINimum, MAXimum, DEFault) as a value or a query's
// parameter ("VOLT? MAX"), and the hundredths it names.
enum class Bound { Min, Max, Def };
std::optional<Bound> ReadBound(const Parameter& p);
std::uint16_t BoundValue(Bound bound, const SetpointLimits& limits);

// A whole number min..max (a decimal number rounded half to even, as
// IEEE 488.2 reads a number where an integer is due; no suffix).
struct IntegerValue {
    int error = err::kNone;
    std::string detail;
    unsigned value = 0;
};
IntegerValue ReadInteger(const Parameter& p, unsigned min, unsigned max);

// True when line (without its LF; a CR at its end is allowed) is an HTTP
// request line, "GET / HTTP/1.1" and the like: a method of HTTP's in upper
// case, a target without blanks, and the version. No SCPI line has that shape.
bool IsHttpRequestLine(std::string_view line);
// What the SCPI port answers such a line before it closes the connection:
// a whole HTTP/1.0 400 response with a short text saying what the port is.
std::string HttpBadRequest();

}   // namespace scpi
