// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "sim/console.h"
#include "sim/line.h"

namespace sim {

// The defaults and ranges in this text are typed by hand, not built from the constants in
// options.h, so a changed default has to be changed here too. The console's commands are appended
// at the end from commandHelp().
std::string usage()
{
    return "Usage: psu-sim (--link PATH | --device DEV) [options]\n"
           "A Modbus RTU stand-in for the 32 V / 5 A power-supply module.\n"
           "\n"
           "  --link PATH          create a pseudo-terminal and link its device end at PATH\n"
           "  --device DEV         use an existing serial device instead\n"
           "  --address N[,N...]   slave address, 1..255 (default 1); a comma list answers\n"
           "                       as several modules on one line, each with its own\n"
           "                       setpoints, output, load and fault\n"
           "  --baud B             line rate (default 9600)\n"
           "  --load OHMS          resistive load (default 24)\n"
           "  --log FILE           write every received request frame to FILE, in hex\n"
           "  --log-times          begin each logged request with the time its first byte\n"
           "                       arrived: CLOCK_MONOTONIC seconds, six decimals\n"
           "  --trace FILE         write one line per received frame: what was done with it\n"
           "  --fault NAME         initial fault: none silent badcrc exception split late\n"
           "                       noise babble shortread longread wrongecho\n"
           "  --late-ms MS         delay of a late reply (default 400)\n"
           "  --random-faults SEED give each reply a random fault (none about half the time)\n"
           "  --no-stdin           take no commands from stdin; exit on SIGTERM/SIGINT only\n"
           "  --help               show this text\n"
           "  --version            show the version\n"
           "\n"
           "Prints \"psu-sim: ready PATH -> /dev/pts/N\" when it listens. A request for an\n"
           "address not served stays unanswered. The broadcast address change (register 0)\n"
           "is answered with an echo by a single slave; with several it is ignored (trace:\n"
           "action=ignore-address-change), as all would take one address and echo at once.\n"
           "\n"
        + commandHelp();
}

namespace {

// Serves both a missing value and a list item that is not a number in range.
constexpr char kAddressUsage[] = "--address needs a number from 1 to 255, or a comma list of them (1,2)";

// A comma list of distinct slave addresses: "1" or "1,2,3".
bool parseAddresses(const std::string& text, std::vector<int>& addresses, std::string& why)
{
    // Collected apart from the result, so a refused list leaves addresses as it was. On success
    // the list replaces the default address instead of adding to it.
    std::vector<int> list;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        // An empty item, as in "1,,2" or after the last comma of "1,", comes out as an empty
        // string, which parseInt refuses. After a trailing comma, from equals the text's size,
        // which substr still accepts.
        const std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        long n = 0;
        if (!parseInt(item, kMinAddress, kMaxAddress, n)) {
            why = kAddressUsage;
            return false;
        }
        // Numbers are compared, not spellings, so "1,01" counts as a duplicate and the message
        // quotes "01".
        if (std::find(list.begin(), list.end(), n) != list.end()) {
            why = "--address lists " + item + " twice";
            return false;
        }
        list.push_back(static_cast<int>(n));
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    addresses = list;
    return true;
}

}   // namespace

// Writes value only on success, so a caller's earlier number survives a refused text. Both bounds
// are inclusive.
bool parseInt(const std::string& text, long min, long max, long& value)
{
    // Without this test an empty text would pass as 0: strtol converts nothing and leaves end on
    // the terminating zero, just as after a complete number.
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // The whole text must be used up: "12x" stops at the x and is refused.
    if (errno != 0 || *end != '\0' || v < min || v > max)
        return false;
    value = v;
    return true;
}

// Same scheme as parseInt: value changes only on success. Decimals are allowed, so "4.7" is a
// valid load.
bool parseLoad(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    // strtod also reads "inf" and "nan", and a NaN would slip through both comparisons, hence
    // isfinite. Zero is refused because ModuleModel::outputCurrent() divides by the load.
    if (errno != 0 || *end != '\0' || !std::isfinite(v) || v <= 0 || v > 1e9)
        return false;
    value = v;
    return true;
}

// Reads the arguments from left to right and stops at the first error, leaving options partly
// filled; the caller must not use them then. When an option is repeated, the last one counts.
// Rules that involve more than one option wait until the loop has ended.
std::string parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        // Splits "--baud=9600" into name and value at the first '=', so a path may itself contain
        // one: "--link=/tmp/a=b" gives "/tmp/a=b". Short options are not split.
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
            hasValue = true;
        }
        // Gets the current option's value, either from after the '=' or from the next argument. It
        // fails only when there is neither; "--link=" succeeds with an empty string, which is why
        // the path options test for that separately.
        auto take = [&](std::string& out) {
            if (hasValue) {
                out = value;
                return true;
            }
            if (i + 1 >= argc)
                return false;
            // Advancing i here keeps the loop from reading the value as an option of its own.
            out = argv[++i];
            return true;
        };
        std::string v;
        long n = 0;
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version" || arg == "-v") {
            options.version = true;
        } else if (arg == "--no-stdin") {
            options.useStdin = false;
        } else if (arg == "--link") {
            if (!take(options.link) || options.link.empty())
                return "--link needs a path";
        } else if (arg == "--device") {
            if (!take(options.device) || options.device.empty())
                return "--device needs a device path";
        } else if (arg == "--address") {
            std::string why;
            if (!take(v))
                return kAddressUsage;
            if (!parseAddresses(v, options.addresses, why))
                return why;
        } else if (arg == "--baud") {
            // The numeric range only keeps the cast to int within bounds; validBaud decides which
            // rates are accepted.
            if (!take(v) || !parseInt(v, 1, 4000000, n) || !Line::validBaud(static_cast<int>(n)))
                return "--baud needs one of 1200 2400 4800 9600 19200 38400 57600 115200 230400";
            options.baud = static_cast<int>(n);
        } else if (arg == "--load") {
            if (!take(v) || !parseLoad(v, options.load))
                return "--load needs a resistance in ohms above 0";
        } else if (arg == "--log") {
            if (!take(options.logPath) || options.logPath.empty())
                return "--log needs a file name";
        } else if (arg == "--log-times") {
            options.logTimes = true;
        } else if (arg == "--trace") {
            if (!take(options.tracePath) || options.tracePath.empty())
                return "--trace needs a file name";
        } else if (arg == "--fault") {
            if (!take(v))
                return "--fault needs a name";
            // Hangup is a fault value too, but it is refused as an initial fault, with the same
            // message as an unknown name.
            const auto fault = faultFromName(v);
            if (!fault || *fault == Fault::Hangup)
                return "--fault needs one of none silent badcrc exception split late noise babble "
                       "shortread longread wrongecho";
            options.fault = *fault;
        } else if (arg == "--late-ms") {
            // The limit in the message is typed out and has to follow kMaxLateMs.
            if (!take(v) || !parseInt(v, 0, kMaxLateMs, n))
                return "--late-ms needs milliseconds from 0 to 60000";
            options.lateMs = static_cast<int>(n);
        } else if (arg == "--random-faults") {
            // Seed 0 is a real seed: random faults are on whenever randomSeed holds a value,
            // whatever that value is.
            if (!take(v) || !parseInt(v, 0, 0xFFFFFFFFL, n))
                return "--random-faults needs a seed (0 to 4294967295)";
            options.randomSeed = static_cast<std::uint32_t>(n);
        } else {
            // Stray words without dashes end up here as well, since there are no positional
            // arguments.
            return "unknown option " + arg;
        }
    }
    // Lets "--help" or "--version" stand alone without a line to open. A bad option anywhere on
    // the command line is still reported first, because the loop has already returned its error.
    if (options.help || options.version)
        return {};
    // The two tests are equal when both paths are missing or both are given, so one comparison
    // catches either mistake.
    if (options.link.empty() == options.device.empty())
        return "give exactly one of --link PATH and --device DEV";
    return {};
}

}   // namespace sim
