// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/console.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "sim/options.h"
#include "sim/simulator.h"

namespace sim {

namespace {

using Words = std::vector<std::string>;

// What a command's parser took from its words.
struct Arguments {
    Fault fault = Fault::None;
    // Set only when "fault late" came with a delay; unset leaves the slave's own delay as it was.
    std::optional<int> lateMs;
    double load = 0;
    // A long because parseInt fills one; the action narrows it once the range is checked.
    long overshoot = 0;
    int address = 0;
    // Unset turns the random faults off.
    std::optional<std::uint32_t> seed;
};

enum class Scope {
    EachSlave,   // every slave, or the one "@N " names
    OneSlave,    // the only slave, or with several the one "@N " names
    Line,        // the line as a whole; "@N " is refused
};

// One row of kCommands. Console::run calls parse once and then act once for each target, so act
// can rely on the ranges parse has checked. A row with Scope::Line gets a null slave and must not
// use it.
struct Command {
    std::string_view name;
    std::string_view arguments;   // as usage and help show them
    Scope scope;
    // Takes the words after the name. False when they do not fit; why, when
    // set, says how (else the usage line is the answer).
    bool (*parse)(const Words& words, Arguments& args, std::string& why);
    // Acts on one slave (null for the line). An error text, empty when done.
    std::string (*act)(Simulator& sim, Slave* slave, const Arguments& args);
    std::string_view help;   // lines after the first start with '\n'
};

bool noWords(const Words& words, Arguments&, std::string&) { return words.empty(); }

// Takes a fault name and, for late alone, a delay. "fault late 250" sets both fault and lateMs;
// "fault silent 250" gets the usage text, as an unknown name does.
bool faultWords(const Words& words, Arguments& args, std::string& why)
{
    // The empty test comes first because words[0] does not exist without words.
    const auto fault = words.empty() ? std::nullopt : faultFromName(words[0]);
    if (!fault || words.size() > 2 || (words.size() == 2 && *fault != Fault::Late)) {
        why = "usage: fault none|silent|badcrc|exception|split|late [MS]|noise|babble|hangup"
              "|shortread|longread|wrongecho";
        return false;
    }
    args.fault = *fault;
    long ms = 0;
    if (words.size() == 2) {
        if (!parseInt(words[1], 0, kMaxLateMs, ms)) {
            why = "late delay must be 0 to " + std::to_string(kMaxLateMs) + " ms";
            return false;
        }
        args.lateMs = static_cast<int>(ms);
    }
    return true;
}

std::string stateLine(const Simulator& sim, const Slave& slave)
{
    // One reading of the map serves all six values, so they belong to the same moment.
    const auto regs = slave.model.readMap();
    char load[32];
    std::snprintf(load, sizeof load, "%g", slave.model.load);
    std::string text = "state address=" + std::to_string(slave.address) + " load=" + load
        + " fault=" + std::string(faultName(slave.fault));
    // The delay is shown only while late is the active fault, though the slave keeps it under the
    // others.
    if (slave.fault == Fault::Late)
        text += " late=" + std::to_string(slave.lateMs);
    const auto seed = sim.randomSeed();
    text += " random=" + (seed ? std::to_string(*seed) : std::string("off"));
    text += " line=" + std::string(sim.lineState());
    // The names follow the order of the first registers in the map: regs[0] is printed as vin,
    // regs[5] as output. The loop bound below must match the number of names.
    static constexpr const char* kNames[] = {"vin", "vout", "iout", "cc", "cv", "output"};
    for (int i = 0; i < 6; ++i)
        text += std::string(" ") + kNames[i] + "=" + std::to_string(regs[i]);
    return text;
}

// The order of the rows is the order help prints them in. A new command needs just a row here,
// with a name no other row has, since findCommand stops at the first match.
constexpr Command kCommands[] = {
    {.name = "fault",
     .arguments = "NAME [MS]",
     .scope = Scope::EachSlave,
     .parse = faultWords,
     .act =
         [](Simulator& sim, Slave* slave, const Arguments& args) {
             // Stored before the fault is set, so the new delay is in place when late begins. A
             // plain "fault late" keeps the last delay.
             if (args.lateMs)
                 slave->lateMs = *args.lateMs;
             sim.setFault(*slave, args.fault);
             return std::string();
         },
     .help = "none silent badcrc exception split late [MS] noise\n"
             "babble hangup shortread longread wrongecho\n"
             "(hangup: the device vanishes, for every slave;\n"
             "shortread: a read answered with one register;\n"
             "longread: with two more than asked; wrongecho: a\n"
             "write answered with another value's echo)"},
    {.name = "load",
     .arguments = "OHMS",
     .scope = Scope::EachSlave,
     .parse =
         [](const Words& words, Arguments& args, std::string& why) {
             // Filled in before the check: run looks at why only when parse returns false.
             why = "usage: load OHMS (above 0)";
             return words.size() == 1 && parseLoad(words[0], args.load);
         },
     .act =
         [](Simulator&, Slave* slave, const Arguments& args) {
             slave->model.load = args.load;
             return std::string();
         },
     .help = "the resistive load, above 0"},
    {.name = "overshoot",
     .arguments = "HUNDREDTHS",
     .scope = Scope::EachSlave,
     .parse =
         [](const Words& words, Arguments& args, std::string& why) {
             why = "usage: overshoot HUNDREDTHS (0 to 3200: volts x 100 above the regulated output)";
             return words.size() == 1 && parseInt(words[0], 0, 3200, args.overshoot);
         },
     .act =
         [](Simulator&, Slave* slave, const Arguments& args) {
             // The cast loses nothing, as parse let through 0 to 3200 only.
             slave->model.overshoot = static_cast<std::uint16_t>(args.overshoot);
             return std::string();
         },
     .help = "volts x 100 the output measures above its\n"
             "regulated value (0: none)"},
    {.name = "address",
     .arguments = "N",
     .scope = Scope::OneSlave,
     .parse =
         [](const Words& words, Arguments& args, std::string& why) {
             long n = 0;
             why = "usage: address N (" + std::to_string(kMinAddress) + " to " + std::to_string(kMaxAddress) + ")";
             if (words.size() != 1 || !parseInt(words[0], kMinAddress, kMaxAddress, n))
                 return false;
             args.address = static_cast<int>(n);
             return true;
         },
     .act =
         [](Simulator& sim, Slave* slave, const Arguments& args) {
             // Two slaves must not share an address, or findSlave could not tell them apart.
             // Giving a slave the address it already has finds the slave itself and is accepted.
             const Slave* other = findSlave(sim.slaves(), args.address);
             if (other && other != slave)
                 return "address " + std::to_string(args.address) + " is another slave's";
             slave->address = args.address;
             return std::string();
         },
     .help = "a new slave address, 1 to 255 (with several\n"
             "slaves only after @N, and none another slave has)"},
    {.name = "random",
     .arguments = "SEED|off",
     .scope = Scope::Line,
     .parse =
         [](const Words& words, Arguments& args, std::string&) {
             // A refusal here leaves why empty, so run answers with the synopsis, "usage: random
             // SEED|off". A number must fit the 32 bits of the seed.
             long n = 0;
             if (words.size() == 1 && words[0] == "off")
                 args.seed.reset();
             else if (words.size() == 1 && parseInt(words[0], 0, 0xFFFFFFFFL, n))
                 args.seed = static_cast<std::uint32_t>(n);
             else
                 return false;
             return true;
         },
     .act =
         [](Simulator& sim, Slave*, const Arguments& args) {
             sim.setRandomSeed(args.seed);
             return std::string();
         },
     .help = "a random fault for each reply whose slave's fault\n"
             "is none (one sequence for the whole line), or none"},
    {.name = "reopen",
     .arguments = "",
     .scope = Scope::Line,
     .parse = noWords,
     .act =
         [](Simulator& sim, Slave*, const Arguments&) {
             std::string why;
             // A failure needs some text even when reopen gives none, because an empty string
             // means done and would be answered by "ok".
             return sim.reopen(why) ? std::string() : why.empty() ? std::string("cannot reopen") : why;
         },
     .help = "the line again at the same place, after a hangup"},
    {.name = "state",
     .arguments = "",
     .scope = Scope::EachSlave,
     .parse = noWords,
     .act =
         [](Simulator& sim, Slave* slave, const Arguments&) {
             // The state lines come out before the answer: with two slaves, two of them and then
             // one "ok".
             say(stateLine(sim, *slave));
             return std::string();
         },
     .help = "one line per slave: \"state address=1 load=24\n"
             "fault=none random=off line=open vin=2400 vout=1200\n"
             "iout=50 cc=100 cv=1200 output=1\" (line: open, idle\n"
             "with nobody on it, or closed)"},
    {.name = "help",
     .arguments = "",
     .scope = Scope::Line,
     .parse = noWords,
     .act =
         [](Simulator&, Slave*, const Arguments&) {
             // Goes through say line by line; the newline that ends the text adds no empty line,
             // as getline stops there.
             std::istringstream lines(commandHelp());
             for (std::string line; std::getline(lines, line);)
                 say(line);
             return std::string();
         },
     .help = "this list"},
    {.name = "quit",
     .arguments = "",
     .scope = Scope::Line,
     .parse = noWords,
     .act =
         [](Simulator& sim, Slave*, const Arguments&) {
             // Console::run still answers "ok" after this; read then sees quitting() and leaves
             // the remaining lines alone.
             sim.quit();
             return std::string();
         },
     .help = "end the simulator"},
};

// The match is exact, case included. The pointer leads into the constant table and stays valid;
// null means no such command.
const Command* findCommand(std::string_view name)
{
    for (const Command& command : kCommands)
        if (command.name == name)
            return &command;
    return nullptr;
}

std::string synopsis(const Command& command)
{
    std::string text(command.name);
    // Without arguments no blank is added, so "quit" stays bare in usage and help.
    if (!command.arguments.empty())
        text.append(" ").append(command.arguments);   // appended (-Wrestrict: see cmake/common.cmake)
    return text;
}

// "1,2": the addresses served, for error texts.
std::string served(Simulator& sim)
{
    std::string text;
    for (const Slave& slave : sim.slaves())
        text.append(text.empty() ? "" : ",").append(std::to_string(slave.address));
    return text;
}

}   // namespace

void say(const std::string& text)
{
    // Flushed at once because stdout into a pipe is block buffered, and a program waiting there
    // for its answer would otherwise hang.
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string commandHelp()
{
    constexpr std::size_t kColumn = 21;   // where the help text starts, after two spaces
    std::string text = "Commands on stdin, one per line, each answered by \"ok\" (or \"error ...\").\n"
                       "With several slaves (--address 1,2) a command acts on each of them, or on\n"
                       "the one at address N with \"@N \" before it (\"@2 load 12\", \"@2 fault silent\",\n"
                       "\"@1 state\"); random, reopen, help and quit act on the line and take no @N.\n";
    for (const Command& command : kCommands) {
        std::string head = synopsis(command);
        // At least one blank follows the synopsis. The longest, "overshoot HUNDREDTHS", has 20
        // characters and just fills the 21; a longer one would push its first help line to the
        // right.
        head.resize(std::max(head.size() + 1, kColumn), ' ');
        text += "  " + head;
        // Each line break in the help text is followed by 2 + 21 blanks, which puts the next line
        // under the first.
        for (const char c : command.help)
            text += c == '\n' ? "\n  " + std::string(kColumn, ' ') : std::string(1, c);
        text += '\n';
    }
    text += "End of stdin ends the simulator.\n";
    return text;
}

// Reads until stdin has nothing more, then runs the whole lines gathered. The descriptor has to be
// non-blocking, or the loop would wait in read until stdin ends and no command would be answered
// before that.
void Console::read()
{
    char buf[1024];
    bool ended = false;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n > 0) {
            buffer_.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        // EAGAIN means nothing more for now, and after EINTR the rest is left to the next call. A
        // result of 0 or another error counts as the end.
        ended = !(n < 0 && (errno == EAGAIN || errno == EINTR));
        break;
    }
    // If the last line did have its newline, this adds an empty line, which run ignores.
    if (ended)
        buffer_ += '\n';   // a last line without its newline still counts
    std::size_t nl;
    // Tested before each line, so commands queued behind a "quit" are not run. A piece without its
    // newline stays in buffer_: "sta" now and "te\n" later make one "state".
    while (!simulator_.quitting() && (nl = buffer_.find('\n')) != std::string::npos) {
        const std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        run(line);
    }
    if (ended) {
        open_ = false;
        simulator_.quit();
    }
}

void Console::run(const std::string& line)
{
    // Splitting at white space also drops the carriage return of a CR LF line.
    std::istringstream in(line);
    Words words;
    for (std::string w; in >> w;)
        words.push_back(w);
    // A blank line gets no answer at all, neither "ok" nor an error.
    if (words.empty())
        return;
    auto error = [](const std::string& why) { say("error " + why); };

    std::optional<int> at;
    if (words[0].front() == '@') {
        long n = 0;
        // A lone "@2" is refused here, so a command word is sure to remain once the prefix is
        // erased.
        if (words.size() < 2 || !parseInt(words[0].substr(1), kMinAddress, kMaxAddress, n))
            return error("usage: @N COMMAND, N a served address (" + served(simulator_) + ")");
        at = static_cast<int>(n);
        words.erase(words.begin());
    }
    const Command* command = findCommand(words[0]);
    if (!command)
        return error("unknown command: " + words[0]);
    Arguments args;
    std::string why;
    // The words are checked before the targets are chosen: "@9 load x" complains about the load,
    // even when no slave has address 9.
    if (!command->parse(Words(words.begin() + 1, words.end()), args, why))
        return error(why.empty() ? "usage: " + synopsis(*command) : why);

    const std::string name(command->name);
    std::vector<Slave*> targets;
    if (command->scope == Scope::Line) {
        if (at)
            return error(name + " acts on the whole line: no @N");
        // The single null entry makes the loop below act once for the line.
        targets.push_back(nullptr);
    } else if (at) {
        Slave* slave = findSlave(simulator_.slaves(), *at);
        if (!slave)
            return error("no slave at address " + std::to_string(*at) + " (serving " + served(simulator_) + ")");
        targets.push_back(slave);
    } else if (command->scope == Scope::OneSlave && simulator_.slaves().size() > 1) {
        return error(name + " needs @N with several slaves (serving " + served(simulator_) + ")");
    } else {
        for (Slave& slave : simulator_.slaves())
            targets.push_back(&slave);
    }
    // Stops at the first failure, so a command gets one answer. The actions that can fail, address
    // and reopen, have at most one target, so no failure leaves some slaves changed and others
    // not.
    for (Slave* target : targets)
        if (const std::string failed = command->act(simulator_, target, args); !failed.empty())
            return error(failed);
    say("ok");
}

}   // namespace sim
