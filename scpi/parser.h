// SPDX-License-Identifier: GPL-3.0-or-later
// The SCPI command language of `psuctl serve`, as pure functions: a line is
// split into program message units, each unit into a header and its
// parameters, a header is matched against a command pattern (short and long
// forms, optional nodes), and the parameters are read as setpoints or
// booleans. No I/O, no state: the standard library and the module's limits
// (psu/module.h) only.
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

struct Parameter {
    enum class Kind { Numeric, Character, String };
    Kind kind = Kind::Numeric;
    double number = 0;       // Numeric: the nearest double (for booleans)
    Decimal decimal;         // Numeric: the value exactly
    std::string suffix;      // Numeric: unit suffix, upper case ("V", "MV"), may be empty
    std::string text;        // Character: upper case; String: the contents
};

struct Unit {
    bool common = false;                 // "*IDN?"
    bool absolute = false;               // started with ':'
    bool query = false;                  // a '?' in the header
    std::vector<std::string> mnemonics;  // upper case; for a common command the name after '*'
    std::vector<Parameter> parameters;
    std::string header;                  // the header as typed, for error details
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
// brackets may be left out.
struct Pattern {
    struct Node {
        std::string shortForm;
        std::string longForm;
        bool optional = false;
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
bool MatchesPattern(const Pattern& pattern, const std::vector<std::string>& mnemonics);

// d x 10^shift rounded to a whole number, half to even, on the decimal digits
// exactly; empty when that is negative or above 65535, or d is infinite.
std::optional<std::uint16_t> RoundHalfEven(const Decimal& d, int shift);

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
// "A"): a decimal number with an optional suffix (the base unit or its milli
// form, e.g. "V" or "MV"), rounded to hundredths half to even on its decimal
// text (32.005 V is 32.00 V, whatever its exponent), or MIN/MAX
// (MINimum/MAXimum) naming the limits, or DEF (DEFault) the default. The
// value is not clamped: outside [limits.lower, limits.upper] it is
// kDataOutOfRange.
SetpointValue ReadSetpoint(const Parameter& p, const SetpointLimits& limits);

// A boolean parameter: ON, OFF, 1 or 0 (a number equal to 1 or 0).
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
// IEEE 488.2 reads a number where an integer is due).
struct IntegerValue {
    int error = err::kNone;
    std::string detail;
    unsigned value = 0;
};
IntegerValue ReadInteger(const Parameter& p, unsigned min, unsigned max);

} // namespace scpi
