// SPDX-License-Identifier: GPL-3.0-or-later
// psuctl's command line: global options, the command word, dispatch.
#include "cli/psuctl.h"

#include "cli/console.h"
#include "cli/consoletext.h"
#include "cli/port.h"

#include "files/comsettings.h"
#include "files/devicesfile.h"
#include "link/deviceassignment.h"
#include "link/mscomm.h"
#include "psu/requests.h"
#include "psu/textchecks.h"
#include "version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>

namespace psuctl {

namespace {

// These names carry no dashes. The same strings register the options, look up their values, and
// tell negativeSetpoint which words are followed by a value.
const QString kOptPort = QStringLiteral("port");
const QString kOptBaud = QStringLiteral("baud");
const QString kOptAddress = QStringLiteral("address");
const QString kOptTimeout = QStringLiteral("timeout");
const QString kOptJson = QStringLiteral("json");

// Column at which a command's summary starts in the list, counted with the two leading spaces.
constexpr int kSynopsisWidth = 27;

// Each system's own names for ports and folders.
#ifdef Q_OS_WIN
constexpr const char* kPortHelp =
    "COM1 to COM256, or a device path such as \\\\.\\COM12. COM1 to COM9 are mapped as the "
    "window maps them (PSU_PANEL_COMn, else the port assigned in the panel's serial-devices "
    "dialog, else the port of that name). Default COM1.";
constexpr const char* kBaudHelp =
    "Line rate, 8N1. Default: line 2 of com.txt in the current folder, else of the installed "
    "panel's %APPDATA%\\psu-panel\\com.txt, else 9600.";
#else
constexpr const char* kPortHelp =
    "A device path, or COM1 to COM9 mapped as the window maps them (PSU_PANEL_COMn, else the "
    "device assigned in the panel's serial-devices dialog, else /dev/ttyUSB{n-1}). Default COM1.";
constexpr const char* kBaudHelp =
    "Line rate, 8N1. Default: line 2 of com.txt in the working directory when there is one, "
    "else 9600.";
#endif

// The com.txt whose line 2 is the default line rate: the working folder's;
// on Windows, where none is there, the installed panel's (%APPDATA%\psu-panel).
QString BaudComFile()
{
    // The path comes back even if no such file exists; readGlobalOptions falls back to the
    // built-in rate when no second line is read.
    const QString here = QDir::current().filePath(QString::fromLatin1(files::kSettingsFileName));
#ifdef Q_OS_WIN
    if (!QFileInfo::exists(here))
        return files::SettingsFileIn(files::UserSettingsDir());
#endif
    return here;
}

QByteArray commandList()
{
    QByteArray out;
    for (const CommandEntry& c : Commands()) {
        QByteArray line = "  " + c.synopsis.toUtf8();
        // The extra 1 keeps at least one space before the summary. A synopsis of 24 bytes makes a
        // line of 26 and is padded to 27; one of 25 makes 27, 28 with the space, so its summary
        // moves to the next line, indented by 27.
        if (line.size() + 1 > kSynopsisWidth)
            line += '\n' + QByteArray(kSynopsisWidth, ' ');
        else
            line = line.leftJustified(kSynopsisWidth, ' ');
        out += line + c.summary.toUtf8() + '\n';
    }
    return out;
}

// Must end with a newline: Run puts it in place of the first line of Qt's help text, newline
// included.
const QByteArray kSynopsis =
    "Usage: psuctl [--port DEVICE|COMn] [--baud RATE] [--address N] [--timeout MS] [--json] COMMAND [ARGS]\n";

QByteArray description()
{
    return "Drives the power-supply module from a shell: each command sends one request\n"
           "and judges the reply with the window's reply check.\n\n"
           "Commands:\n"
        + commandList()
        + "\nOutput: read prints \"vin=24.00 vout=12.00 iout=0.50 cc=1.00 cv=12.00 output=on\"\n"
          "(with --json one JSON object); set, output and address print what they sent\n"
          "(\"cc=0.50 cv=3.30\"); poll prints the read line after a time stamp, or with\n"
          "--csv the header and rows of the panel's record file, one row per reading.\n"
          "A failed reply's reason key and words go to stderr, naming the device.\n"
          "\nExit status: 0 done; 1 the module did not answer or answered wrongly (the\n"
          "reason on stderr; poll: any reading), or standard output could not be\n"
          "written (\"psuctl: write error: ...\"); 2 a usage error; 3 the port could not\n"
          "be opened (missing, busy or other). A reader that goes away (psuctl poll |\n"
          "head -1) ends the run as Ctrl+C does, with the port closed.";
}

}   // namespace

// Takes plain ASCII digits and nothing else: a sign, a space or an empty text gives nullopt.
// Leading zeros are allowed, so "007" is 7. Zero passes too, so a caller that needs a positive
// number has to check that itself.
std::optional<qint64> ParseDecimal(const QString& text, qint64 max)
{
    // Twelve digits stay below 10^12, so the sum below cannot overflow a qint64 and the limit can
    // be compared once, after the loop.
    if (text.isEmpty() || text.size() > 12)
        return std::nullopt;
    qint64 v = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        v = v * 10 + (c.unicode() - u'0');
    }
    if (v > max)
        return std::nullopt;
    return v;
}

// Time the request occupies the line, in whole milliseconds. The baud rate must be above zero,
// since it is the divisor; readGlobalOptions checks that before it calls.
qint64 RequestOnLineMs(qint64 baud)
{
    // The longest request psuctl sends is the setpoint write.
    const qint64 bits = qint64(psu::BuildSetpointFrame(0, 0, 0).size()) * kBitsPerCharacter;
    // Adding baud - 1 rounds the division up, so that the result is not shorter than the real
    // time. With 80 bits at 9600 baud, 89599 / 9600 gives 9 ms for an exact 8.33.
    return std::max<qint64>(1, (bits * 1000 + baud - 1) / baud);
}

bool PrintOut(const QByteArray& line) { return WriteOut(line + '\n'); }

void PrintErr(const QByteArray& line) { consoletext::Write(consoletext::Stream::Err, line + '\n'); }

QByteArray UsageText() { return kSynopsis + commandList() + "Try 'psuctl --help' for more.\n"; }

// Prints the reason, then the usage text, both on stderr. It returns the exit status so that a
// caller can print and leave in one statement.
int UsageError(const QString& why)
{
    PrintErr("psuctl: " + why.toUtf8());
    consoletext::Write(consoletext::Stream::Err, UsageText());
    return kExitUsage;
}

namespace {

// The global options, and every command's own ones (each name once).
void addOptions(QCommandLineParser& parser)
{
    // One parser takes the options of all commands, because the command word is known only after
    // parsing. foreignOption later refuses those that do not go with the chosen command.
    parser.addOption(
        {kOptPort, QString::fromLatin1(kPortHelp), QStringLiteral("DEVICE|COMn"), QString::fromLatin1(kDefaultPort)});
    // No default value here: the default depends on com.txt, which readGlobalOptions reads when
    // the option is not set.
    parser.addOption({kOptBaud, QString::fromLatin1(kBaudHelp), QStringLiteral("RATE")});
    parser.addOption({kOptAddress, QStringLiteral("Slave address of the module, 0 to 255. Default 1."),
                      QStringLiteral("N"), QStringLiteral("1")});
    parser.addOption({kOptTimeout,
                      QStringLiteral("How long to wait for a reply, in ms. Default %1.").arg(psu::kReplyWindowMs),
                      QStringLiteral("MS"), QString::number(psu::kReplyWindowMs)});
    parser.addOption({kOptJson, QStringLiteral("Print JSON objects instead of key=value lines.")});
    QStringList commandOptionNames;
    for (const CommandEntry& c : Commands())
        for (const QCommandLineOption& o : c.options) {
            // Commands may share an option, but the parser refuses a name it already has. The
            // first command in the table that lists the option supplies its help text and default.
            if (!commandOptionNames.contains(o.names().constFirst()))
                parser.addOption(o);
            commandOptionNames += o.names();
        }
    // This serves the help text alone; the parser does not check the command word against it.
    parser.addPositionalArgument(QStringLiteral("COMMAND"),
                                 QStringLiteral("read, set, output, address, poll, run or serve."),
                                 QStringLiteral("COMMAND [ARGS]"));
}

// Returns a pointer into the table from Commands(), or null for an unknown name. The table must
// outlive the pointer.
const CommandEntry* commandNamed(const QString& name)
{
    const CommandEntry* command = nullptr;
    for (const CommandEntry& c : Commands())
        if (c.name == name)
            command = &c;
    return command;
}

// A command's own options belong to it alone: why another command's option
// given with this one is refused, or empty.
QString foreignOption(const QCommandLineParser& parser, const CommandEntry& command)
{
    // The chosen command is skipped by address, which works because commandNamed took its pointer
    // from the same table.
    for (const CommandEntry& c : Commands()) {
        if (&c == &command)
            continue;
        for (const QCommandLineOption& o : c.options) {
            // An option with the same list of names in both commands counts as the chosen
            // command's own. If csv is held by poll alone and given with read, the answer is
            // "--csv belongs to poll, not to read".
            bool own = false;
            for (const QCommandLineOption& mine : command.options)
                own = own || mine.names() == o.names();
            if (!own && parser.isSet(o.names().constFirst()))
                return QStringLiteral("--%1 belongs to %2, not to %3")
                    .arg(o.names().constFirst(), c.name, command.name);
        }
    }
    return {};
}

// Why set refuses a negative number among its values ("set 1 -1"), naming
// the limits; empty when the arguments hold none. The global options that
// take a value may stand anywhere, their value after them.
QString negativeSetpoint(const QStringList& arguments)
{
    // Works on the raw arguments, as the parser has already failed on them. For "psuctl set 1 -1",
    // "set" turns afterSet on, "1" raises values to 1, and "-1" is then reported as the second
    // value, the voltage. --json is left out of this list because no value follows it.
    const QStringList valueOptions{kOptPort, kOptBaud, kOptAddress, kOptTimeout};
    bool afterSet = false;
    int values = 0;   // positional arguments after set: current, then voltage
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        // Tested before the dash check below, which would pass over "-1" as an option. A negative
        // number before set, or after two values, is left to the parser's own message.
        if (IsNegativeNumber(a)) {
            if (!afterSet || values > 1)
                return {};
            return SetpointRefusalText(a, values++ == 1);
        }
        if (a.startsWith(u'-')) {
            // One dash or two, since Run has the parser read single-dash words as long options.
            // "--port=COM2" gives the name "port=COM2", which is not in the list, so the next
            // argument is rightly not skipped.
            const QString name = a.mid(a.startsWith(QStringLiteral("--")) ? 2 : 1);
            // Without the skip, the 2 in "--address 2 set 1 -1" would pass for the command word
            // and end the search.
            if (valueOptions.contains(name))
                ++i;   // its value
            continue;
        }
        if (!afterSet) {
            if (a != u"set")
                return {};
            afterSet = true;
        } else {
            ++values;
        }
    }
    return {};
}

// The global options, checked; false after a usage error was printed.
bool readGlobalOptions(const QCommandLineParser& parser, const CommandEntry& command, GlobalOptions& g)
{
    const auto refuse = [](const QString& why) {
        UsageError(why);
        return false;
    };
    g.port = parser.value(kOptPort);
    if (g.port.isEmpty())
        return refuse(QStringLiteral("--port needs a device or COMn"));
#ifdef Q_OS_WIN
    if (const int n = ComNumberOf(g.port); n == 0 || n > kLastWindowsComPort)
        return refuse(QStringLiteral("--port \"%1\" is no port: Windows has COM1 to COM%2 (or \\\\.\\COMn)")
                          .arg(g.port)
                          .arg(kLastWindowsComPort));
#endif
    if (parser.isSet(kOptBaud)) {
        g.baud = parser.value(kOptBaud);
        // The upper limit keeps toInt() within an int; the second test refuses 0, which
        // ParseDecimal lets through.
        if (!ParseDecimal(g.baud, 99'999'999) || g.baud.toInt() <= 0)
            return refuse(QStringLiteral("--baud \"%1\" is not a line rate such as 9600").arg(g.baud));
    } else {
        const auto lines = files::ReadComFile(BaudComFile());
        // The file's text is taken over unchecked here, so the rate may still be no number when
        // the timeout is checked below.
        if (lines.line2 && !lines.line2->isEmpty()) {
            g.baud = *lines.line2;
            g.baudFromComFile = true;
        } else {
            g.baud = QString::fromLatin1(files::kDefaultBaud);
        }
    }
    // serve takes a list (--address 1,2,3) and reads it itself; the first is the global one.
    const QString addressText = command.name == u"serve" ? parser.value(kOptAddress).section(u',', 0, 0)
                                                         : parser.value(kOptAddress);
    const auto address = psu::ParseAddressText(addressText);
    if (!address)
        return refuse(
            QStringLiteral("--address \"%1\" is not a whole number from 0 to 255").arg(parser.value(kOptAddress)));
    g.address = *address;
    // Only the upper limit is applied here; 0 is refused below, where the least wait is known.
    const auto timeout = ParseDecimal(parser.value(kOptTimeout), kMaxTimeoutMs);
    if (!timeout)
        return refuse(QStringLiteral("--timeout \"%1\" is not a whole number of milliseconds up to %2")
                          .arg(parser.value(kOptTimeout))
                          .arg(kMaxTimeoutMs));
    // Guard: the wait starts when the request is with the driver; a shorter one
    // ends before the request is even on the line, and calls the module silent.
    if (const auto baud = ParseDecimal(g.baud, 99'999'999); baud && *baud > 0) {
        if (const qint64 least = RequestOnLineMs(*baud); *timeout < least)
            return refuse(QStringLiteral("--timeout \"%1\" is shorter than one request takes at %2 baud: "
                                         "at least %3 ms")
                              .arg(parser.value(kOptTimeout), g.baud)
                              .arg(least));
    } else if (*timeout < 1) {
        // Reached when the rate from com.txt is not a positive number: no line time can be worked
        // out, so 1 ms is the least.
        return refuse(QStringLiteral("--timeout \"%1\" is not a whole number of milliseconds from 1 to %2")
                          .arg(parser.value(kOptTimeout))
                          .arg(kMaxTimeoutMs));
    }
    g.timeoutMs = int(*timeout);
    g.json = parser.isSet(kOptJson);
    return true;
}

}   // namespace

int Run(const QStringList& arguments)
{
    // COMn opens the device assigned in devices.conf, unless PSU_PANEL_COMn names one.
    comlink::SetSavedDeviceReader(&files::SavedDevice);
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(description()));
    // With this mode "-port" means "--port" rather than four short options. It also makes "-1" an
    // unknown option, hence the negativeSetpoint check after a failed parse.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this text."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version."));
    parser.addOption(help);
    parser.addOption(version);
    addOptions(parser);

    // parse() reports an error by its result instead of ending the program, so usage errors keep
    // psuctl's own text and exit status. Help and version are therefore handled by hand below,
    // before a command is demanded.
    if (!parser.parse(arguments)) {
        // "set 1 -1": the parser takes -1 for an option; it is a setpoint.
        if (const QString why = negativeSetpoint(arguments); !why.isEmpty())
            return UsageError(why);
        return UsageError(parser.errorText());
    }
    if (parser.isSet(help)) {
        // Qt's first line names the program by its path; ours by its name.
        QByteArray text = parser.helpText().toUtf8();
        // Drops everything up to the first newline.
        text = kSynopsis + text.mid(text.indexOf('\n') + 1);
        WriteOut(text);
        return kExitDone;
    }
    if (parser.isSet(version)) {
        PrintOut(QByteArray("psuctl ") + PSU_VERSION);
        return kExitDone;
    }

    QStringList args = parser.positionalArguments();
    if (args.isEmpty())
        return UsageError(QStringLiteral("a command is needed"));
    const QString name = args.takeFirst();
    const CommandEntry* command = commandNamed(name);
    if (!command)
        return UsageError(QStringLiteral("unknown command \"%1\"").arg(name));
    if (const QString why = foreignOption(parser, *command); !why.isEmpty())
        return UsageError(why);

    GlobalOptions g;
    // The reason is already on stderr, so just the status is left to return.
    if (!readGlobalOptions(parser, *command, g))
        return kExitUsage;
    // The command's result becomes the exit status. g and parser are locals of this function and
    // last until run returns.
    return command->run(Invocation{g, parser, args});
}

}   // namespace psuctl
