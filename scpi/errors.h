// SPDX-License-Identifier: GPL-3.0-or-later
// The errors this instrument reports (SCPI-99 / IEEE 488.2 codes; the
// positive ones are this device's own), as one list: each row gives the constant's name, the standard code and its text.
// A new error is one row here; err::kName, ErrorText and FormatError all
// read it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// X(name, code, text)
#define PSU_SCPI_ERRORS(X)                                                                                             \
    X(kNone, 0, "No error")                                                                                            \
    X(kSyntax, -102, "Syntax error")                                                                                   \
    X(kParameterNotAllowed, -108, "Parameter not allowed")                                                             \
    X(kMissingParameter, -109, "Missing parameter")                                                                    \
    X(kUndefinedHeader, -113, "Undefined header")                                                                      \
    X(kHeaderSuffixOutOfRange, -114, "Header suffix out of range")                                                     \
    X(kInvalidSuffix, -131, "Invalid suffix")                                                                          \
    X(kSuffixTooLong, -134, "Suffix too long")                                                                         \
    X(kSuffixNotAllowed, -138, "Suffix not allowed")                                                                   \
    X(kTriggerIgnored, -211, "Trigger ignored")                                                                        \
    X(kInitIgnored, -213, "Init ignored")                                                                              \
    X(kSettingsConflict, -221, "Settings conflict")                                                                    \
    X(kDataOutOfRange, -222, "Data out of range")                                                                      \
    X(kIllegalParameterValue, -224, "Illegal parameter value")                                                         \
    X(kListsNotSameLength, -226, "Lists not same length")                                                              \
    X(kDataStale, -230, "Data corrupt or stale")                                                                       \
    X(kHardware, -240, "Hardware error")                                                                               \
    X(kMassStorage, -250, "Mass storage error")                                                                        \
    X(kCorruptMedia, -253, "Corrupt media")                                                                            \
    X(kQueueOverflow, -350, "Queue overflow")                                                                          \
    X(kInputBufferOverrun, -363, "Input buffer overrun")                                                               \
    X(kOverVoltageTripped, 301, "Over-voltage protection tripped")                                                     \
    X(kOverCurrentTripped, 302, "Over-current protection tripped")                                                     \
    X(kSequenceStopped, 303, "List stopped")                                                                           \
    X(kWatchdogTripped, 304, "Watchdog tripped")

namespace scpi {

namespace err {
#define PSU_SCPI_ERROR_CONSTANT(name, code, text) constexpr int name = code;
PSU_SCPI_ERRORS(PSU_SCPI_ERROR_CONSTANT)
#undef PSU_SCPI_ERROR_CONSTANT
}   // namespace err

// The most of a detail (a header, a parameter) an error entry quotes.
constexpr std::size_t kMaxDetail = 100;   // with code and text well within SCPI's 255

// A command error (-100 to -199): the unit did not parse or named no command.
constexpr bool IsCommandError(int code) { return code <= -100 && code > -200; }

// "Syntax error", "Hardware error", ...; "Error" for a code not listed.
const char* ErrorText(int code);
// One error queue entry as SYSTem:ERRor? answers it: -240,"Hardware error;no-reply".
// The detail is cut to printable ASCII and a few dozen characters; a quote
// inside it is doubled, as SCPI strings are written.
std::string FormatError(int code, std::string_view detail = {});

}   // namespace scpi
