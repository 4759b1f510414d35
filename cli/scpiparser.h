// SPDX-License-Identifier: GPL-3.0-or-later
// The SCPI command language of `psuctl serve`, as pure functions: a line is
// split into program message units, each unit into a header and its
// parameters, the header is matched against the command tree (short and long
// forms, optional nodes), and the parameters are read as setpoints or
// booleans. No I/O, no state, standard library only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scpi {

// Standard error codes (SCPI-99 / IEEE 488.2) this server reports.
namespace err {
constexpr int kNone = 0;
constexpr int kSyntax = -102;
constexpr int kParameterNotAllowed = -108;
constexpr int kMissingParameter = -109;
constexpr int kUndefinedHeader = -113;
constexpr int kDataOutOfRange = -222;
constexpr int kIllegalParameterValue = -224;
constexpr int kHardware = -240;
constexpr int kQueueOverflow = -350;
constexpr int kInputBufferOverrun = -363;
} // namespace err

// "Syntax error", "Hardware error", ...; "Error" for a code not listed.
const char* ErrorText(int code);
// One error queue entry as SYSTem:ERRor? answers it: -240,"Hardware error;no-reply".
// The detail is cut to printable ASCII and a few dozen characters; a quote
// inside it is doubled, as SCPI strings are written.
std::string FormatError(int code, std::string_view detail = {});

// What SCPI answers for a value it could not get: 9.91E37, not-a-number.
constexpr std::string_view kNotANumber = "9.91E37";

// The program message units of one line, split at ';' outside quoted strings
// ("..." or '...', a doubled quote standing for itself). Leading and trailing
// blanks of each unit are dropped. unterminated is set when the line ends
// inside a string (the last unit then holds the rest of the line).
std::vector<std::string_view> SplitUnits(std::string_view line, bool* unterminated = nullptr);

struct Parameter {
    enum class Kind { Numeric, Character, String };
    Kind kind = Kind::Numeric;
    double number = 0;       // Numeric: the mantissa with its exponent
    std::string suffix;      // Numeric: unit suffix, upper case ("V", "MV"), may be empty
    std::string text;        // Character: upper case; String: the contents
};

struct Unit {
    bool common = false;                 // "*IDN?"
    bool absolute = false;               // started with ':'
    bool query = false;                  // header ended with '?'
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
// MatchCommand. A unit whose header ends in '?' stays a query even when the
// rest does not read (unit.query set with the error), so that its answer can
// still be given.
ParsedUnit ParseUnit(std::string_view text);

// The commands of the tree.
enum class Command {
    Idn, Rst, Cls, Opc, Wai,             // IEEE 488.2 common commands
    SystemError, SystemVersion,
    Voltage, Current, Apply, Output,
    MeasureVoltage, MeasureCurrent, MeasureInputVoltage,
};

// Finds the command a unit names, in the form it is given (set or query):
// empty when there is none (undefined header). Mnemonic matching is
// case-insensitive and exact in the short or long form ("VOLT" or
// "VOLTAGE", not "VOLTA"); nodes in brackets may be left out. A relative
// header is tried below the current path of the line first (set by the
// previous unit: "MEAS:VOLT?;CURR?" asks MEAS:CURR?), then from the root
// ("VOLT 5;OUTP ON"). path is the current path, updated on success; a line
// starts with it empty, and common commands leave it alone.
std::optional<Command> MatchCommand(const Unit& unit, std::vector<std::string>& path);

// A setpoint parameter in hundredths of its base unit (volts or amperes):
// a decimal number with an optional suffix (the base unit or its milli
// form, e.g. "V" or "MV"), rounded to two decimals half to even, or MIN/MAX
// (MINimum/MAXimum) naming the limits. The value is not clamped: outside
// [min, max] it is kDataOutOfRange. baseUnit is "V" or "A".
struct SetpointLimits {
    std::uint16_t min;  // hundredths
    std::uint16_t max;
    std::string_view baseUnit;
};
constexpr SetpointLimits kVoltageLimits{10, 3200, "V"};   // 0.10 .. 32.00 V
constexpr SetpointLimits kCurrentLimits{3, 500, "A"};     // 0.03 .. 5.00 A

struct SetpointValue {
    int error = err::kNone;
    std::string detail;
    std::uint16_t hundredths = 0;
};
SetpointValue ReadSetpoint(const Parameter& p, const SetpointLimits& limits);

// A boolean parameter: ON, OFF, 1 or 0 (a number equal to 1 or 0).
struct BooleanValue {
    int error = err::kNone;
    bool on = false;
};
BooleanValue ReadBoolean(const Parameter& p);

// MIN or MAX (MINimum, MAXimum) as a query's parameter ("VOLT? MAX").
enum class Bound { Min, Max };
std::optional<Bound> ReadBound(const Parameter& p);

} // namespace scpi
