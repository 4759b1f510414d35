// SPDX-License-Identifier: GPL-3.0-or-later
// psuctl: the module from scripts. What the commands share: exit statuses,
// the global options, the command table and the console.
//
// Adding a command: write one function `int runName(const Invocation&)` and
// add a CommandEntry row to Commands() (commands.cpp); its own options go in
// the row, the parser and --help take them from there.
#pragma once

#include "psu/module.h"

#include <QByteArray>
#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

class QCommandLineParser;

#include <optional>

namespace psuctl {

constexpr int kExitDone = 0;
constexpr int kExitReply = 1;   // no reply, or a wrong one (reason on stderr)
constexpr int kExitUsage = 2;   // usage error (with the usage text)
constexpr int kExitPort = 3;    // the port could not be opened
constexpr int kExitWrite = 1;   // standard output could not be written (console.h)

constexpr int kMaxTimeoutMs = 3'600'000;
constexpr const char* kDefaultPort = "COM1";

struct GlobalOptions {
    QString port = QString::fromLatin1(kDefaultPort);   // DEVICE or COMn
    QString baud;                                       // resolved: --baud, com.txt line 2, or 9600
    bool baudFromComFile = false;
    std::uint8_t address = 1;
    int timeoutMs = psu::kReplyWindowMs;   // the window's reply check
    bool json = false;
};

struct Invocation {
    const GlobalOptions& global;
    const QCommandLineParser& parser;   // for the command's own options
    QStringList args;                   // after the command word
};

struct CommandEntry {
    QString name;
    QString synopsis;                    // "set CURRENT VOLTAGE"
    QString summary;                     // one line for --help
    QList<QCommandLineOption> options;   // accepted with this command only
    int (*run)(const Invocation&);
};

// Every command, in the order --help lists them.
const QList<CommandEntry>& Commands();

// Runs psuctl with these arguments (the program name first); returns the
// exit status.
int Run(const QStringList& arguments);

// The short usage text (synopsis and commands) that a usage error prints.
QByteArray UsageText();

// Console. Lines are written whole and at once. PrintOut is false once
// standard output has failed (console.h): the run then ends.
bool PrintOut(const QByteArray& line);
void PrintErr(const QByteArray& line);
// "psuctl: why" and the usage text on stderr; returns kExitUsage.
int UsageError(const QString& why);

// The time one request takes on the line at this rate (8N1: 10 bits a byte),
// in whole ms rounded up: the shortest --timeout (14 ms at 9600 baud).
constexpr int kBitsPerCharacter = 10;   // start bit, 8 data bits, stop bit
qint64 RequestOnLineMs(qint64 baud);

// "-1", "-0.5", "-.5": a negative number, which a command line parser would
// take for an option.
bool IsNegativeNumber(const QString& text);
// Why set refuses this current (or voltage) text, naming the limits; empty
// when it is a setpoint.
QString SetpointRefusalText(const QString& text, bool voltage);

// An option's number: plain decimal digits only (no sign, blank or point),
// within 0..max; empty for anything else.
std::optional<qint64> ParseDecimal(const QString& text, qint64 max);

}   // namespace psuctl
