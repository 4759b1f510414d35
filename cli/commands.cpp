// SPDX-License-Identifier: GPL-3.0-or-later
// The commands of psuctl, one function each, and the table that names them.
#include "cli/interrupt.h"
#include "cli/pollschedule.h"
#include "cli/psuctl.h"
#include "cli/readingformat.h"
#include "cli/run.h"
#include "cli/serve.h"
#include "cli/stdinwatch.h"
#include "cli/port.h"
#include "files/recordfile.h"
#include "protocol/modbus.h"
#include "psu/requests.h"
#include "psu/setpoints.h"
#include "psu/textchecks.h"
#include "seq/watchdog.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QRegularExpression>

#include <chrono>

namespace psuctl {

namespace {

// One day in milliseconds: 24 x 3,600 x 1,000. runPoll turns the accepted interval into
// microseconds, up to 86,400,000,000, so that product has to be worked out in 64 bits.
constexpr int kMaxIntervalMs = 86'400'000;

// The option names are shared by the table in Commands() and by the handlers that look them up, so
// that a renamed option cannot be registered under one name and tested under another.
const QString kOptInterval = QStringLiteral("interval");
const QString kOptCount = QStringLiteral("count");
const QString kOptCsv = QStringLiteral("csv");
const QString kOptYes = QStringLiteral("yes");
const QString kOptClamp = QStringLiteral("clamp");
const QString kOptWatchdog = QStringLiteral("watchdog");
// The output-off write of a watchdog trip is tried this often.
constexpr int kOffAttempts = 3;
// The longest sleep of the poll loop while an untripped watchdog is armed. With --interval 60000
// and --watchdog 5, the trip is noticed about 100 ms after the fifth second at the latest, not at
// the next reading.
constexpr int kWatchdogLookMs = 100;

// Digits only, 1..max; empty when the text is anything else.
std::optional<qint64> positiveNumber(const QString& text, qint64 max)
{
    const auto v = ParseDecimal(text, max);
    // The lower bound is tested here because only the upper one is handed to ParseDecimal. A
    // parsed 0 is refused just like text that is no number.
    if (!v || *v < 1)
        return std::nullopt;
    return v;
}

// "set: 1 argument given, the command is: set CURRENT VOLTAGE"
int wrongArgCount(const Invocation& inv, const char* command, const char* synopsis)
{
    // Two arguments to read give "read: 2 arguments given, the command is: read"; the plural s is
    // left out for exactly one argument, so zero also reads "0 arguments".
    return UsageError(QStringLiteral("%1: %2 argument%3 given, the command is: %4")
                          .arg(QLatin1String(command))
                          .arg(inv.args.size())
                          .arg(inv.args.size() == 1 ? QString() : QStringLiteral("s"))
                          .arg(QLatin1String(synopsis)));
}

void printFields(const GlobalOptions& o, const QList<Field>& fields)
{
    PrintOut(o.json ? FieldsJson(fields) : FieldsLine(fields));
}

// Opens, sends one request, and reports a failure. Empty on failure, with
// the exit status in status.
std::optional<comlink::ExchangeResult> oneRequest(Port& s, const protocol::Bytes& request, std::uint8_t address,
                                                  int& status)
{
    // The address parameter serves only the failure report; the request already carries its own.
    // Callers test the result and return status as it stands, so both failure paths must set it
    // before they leave.
    if (!s.open()) {
        status = kExitPort;
        return std::nullopt;
    }
    auto r = s.transact(request);
    if (!r.check.accepted()) {
        status = s.reportFailure(r, address);
        return std::nullopt;
    }
    status = kExitDone;
    return r;
}

int runRead(const Invocation& inv)
{
    if (!inv.args.isEmpty())
        return wrongArgCount(inv, "read", "read");
    Port s(inv.global);
    int status = kExitDone;
    const auto r = oneRequest(s, psu::BuildReadFrame(inv.global.address), inv.global.address, status);
    if (!r)
        return status;
    const auto& reading = r->reading;
    if (!reading) {   // accepted read replies always decode
        PrintErr(QStringLiteral("psuctl: %1: reply not decoded").arg(s.where()).toUtf8());
        return kExitReply;
    }
    PrintOut(inv.global.json ? ReadingJson(*reading) : ReadingLine(*reading));
    return kExitDone;
}

// Why a strict setpoint was refused, naming its limits; empty when it was not.
QString strictRefusal(const QString& text, const char* what, const psu::Limits& l, const psu::CheckedSetpoint& c)
{
    const QString unit = QLatin1String(l.unit);
    const QString range = QStringLiteral("%1 to %2 %3").arg(psu::LimitText(l.lower), psu::LimitText(l.upper), unit);
    switch (c.refusal) {
    case psu::SetpointRefusal::None: return {};
    case psu::SetpointRefusal::Empty:
        return QStringLiteral("set: %1 is empty: give a value from %2 (--clamp takes the window's default, %3 %4)")
            .arg(QLatin1String(what), range, psu::LimitText(l.defaultValue), unit);
    // A negative number gets its own message because its form is right and only its sign is not:
    // "-3" is called negative, while "-3V" falls through to the message about plain decimals.
    case psu::SetpointRefusal::NotANumber:
        if (IsNegativeNumber(text))
            return QStringLiteral("set: %1 \"%2\" is negative: give a value from %3")
                .arg(QLatin1String(what), text, range);
        return QStringLiteral("set: %1 \"%2\" is not a plain decimal number from %3 such as 2.5 (%4)")
            .arg(QLatin1String(what), text, range, psu::kMsgBadParameter);
    // This case leaves the switch instead of returning, so the out-of-range message below closes
    // the function and every path returns a text. Callers take an empty string as "not refused".
    case psu::SetpointRefusal::OutOfRange: break;
    }
    return QStringLiteral("set: %1 \"%2\" is outside %3 (hundredths rounded half to even; --clamp takes the "
                          "nearest limit, as the window does)")
        .arg(QLatin1String(what), text, range);
}

}   // namespace

bool IsNegativeNumber(const QString& text)
{
    // The whole text must be a minus and a decimal with at least one digit: "-5", "-5.", "-.5" and
    // "-5.25" match, while "-", "-." and "- 5" do not. Being static, the expression is built only
    // on the first call.
    static const QRegularExpression negative(QStringLiteral("^-([0-9]+\\.?[0-9]*|\\.[0-9]+)$"));
    return negative.match(text).hasMatch();
}

QString SetpointRefusalText(const QString& text, bool voltage)
{
    const psu::Limits& limits = voltage ? psu::kVoltageLimits : psu::kCurrentLimits;
    // The text is always judged by the strict rules here, whatever options the command was given,
    // so the result is empty whenever the strict check has no objection.
    return strictRefusal(text, voltage ? "voltage" : "current", limits, psu::CheckSetpointText(text, limits));
}

namespace {

// Both values are settled before the port is opened, and they travel in one frame. A bad voltage
// therefore stops the command before the current is sent.
int runSet(const Invocation& inv)
{
    if (inv.args.size() != 2)
        return wrongArgCount(inv, "set", "set [--clamp] CURRENT VOLTAGE");
    const QString& currentText = inv.args[0];
    const QString& voltageText = inv.args[1];
    std::optional<psu::Setpoints> setpoints;
    if (inv.parser.isSet(kOptClamp)) {
        // The window's rules: defaults for empty texts, limits for values beyond them.
        for (const auto& [text, what] : {std::pair{currentText, "current"}, std::pair{voltageText, "voltage"}})
            if (!psu::SetpointTextAccepted(text)) {
                // The strict check is asked for its more exact wording first. It may find nothing
                // to refuse in a text that the window's rules reject, and then the general message
                // below is used, so the error is never blank.
                const QString why = SetpointRefusalText(text, QLatin1String(what) == u"voltage");
                return UsageError(!why.isEmpty() ? why
                                                 : QStringLiteral("set: %1 \"%2\" is not a plain decimal number (%3)")
                                                       .arg(QLatin1String(what), text, psu::kMsgBadParameter));
            }
        setpoints = psu::ApplySetpointRules(currentText, voltageText);
    } else {
        // Guard: a script's value is sent as given or not at all: an empty or
        // out-of-range value is a bug that must not become a default or a limit on a board.
        const auto current = psu::CheckSetpointText(currentText, psu::kCurrentLimits);
        const auto voltage = psu::CheckSetpointText(voltageText, psu::kVoltageLimits);
        // Both values are checked before either is reported, with the current first. If both are
        // wrong, only the message for the current is shown.
        for (const QString& why : {strictRefusal(currentText, "current", psu::kCurrentLimits, current),
                                   strictRefusal(voltageText, "voltage", psu::kVoltageLimits, voltage)})
            if (!why.isEmpty())
                return UsageError(why);
        // The strict branch hands over the values in hundredths, so 2.5 is carried as 250. It
        // always fills setpoints; the empty case tested below can only come from
        // ApplySetpointRules.
        setpoints = psu::Setpoints{current.hundredths, voltage.hundredths};
    }
    if (!setpoints)
        return UsageError(QStringLiteral("set: %1").arg(psu::kMsgBadParameter));
    const auto frame = psu::BuildSetpointFrame(inv.global.address, setpoints->currentRegister,
                                               setpoints->voltageRegister);

    Port s(inv.global);
    int status = kExitDone;
    if (!oneRequest(s, frame, inv.global.address, status))
        return status;
    // The answer shows the setpoints that went into the frame, not the typed texts. With --clamp
    // this is where the user sees that a default or a limit was taken instead.
    printFields(inv.global,
                {{QStringLiteral("cc"), setpoints->currentText()}, {QStringLiteral("cv"), setpoints->voltageText()}});
    return kExitDone;
}

int runOutput(const Invocation& inv)
{
    if (inv.args.size() != 1)
        return wrongArgCount(inv, "output", "output on|off");
    const QString state = inv.args[0];
    // The comparison is exact and respects case, so "ON" or "1" is a usage error and the port
    // stays closed.
    if (state != u"on" && state != u"off")
        return UsageError(QStringLiteral("output: \"%1\" is neither on nor off").arg(state));
    const bool on = state == u"on";
    Port s(inv.global);
    int status = kExitDone;
    if (!oneRequest(s, psu::BuildOutputFrame(inv.global.address, on), inv.global.address, status))
        return status;
    // JSON output gives the state as the word true or false, while the plain line repeats the
    // argument, on or off.
    printFields(inv.global,
                {{QStringLiteral("output"),
                  inv.global.json ? (on ? QStringLiteral("true") : QStringLiteral("false")) : state}});
    return kExitDone;
}

int runAddress(const Invocation& inv)
{
    if (inv.args.size() != 1)
        return wrongArgCount(inv, "address", "address NEW --yes");
    const auto newAddress = psu::ParseAddressText(inv.args[0]);
    if (!newAddress)
        return UsageError(QStringLiteral("address: \"%1\" is not a whole number from 0 to 255 (%2)")
                              .arg(inv.args[0], psu::kMsgBadParameter));
    // The number is checked before the consent, so a mistyped address is reported as such even
    // when --yes is missing as well. Both tests come before the port is opened.
    if (!inv.parser.isSet(kOptYes))
        return UsageError(QStringLiteral("address: refused without --yes: the new address is broadcast, "
                                         "and every module on the line takes it"));
    Port s(inv.global);
    int status = kExitDone;
    // The frame is built from the new address alone, and the address chosen in the global options
    // plays no part. A failure is therefore reported against the broadcast address.
    if (!oneRequest(s, psu::BuildAddressFrame(*newAddress), protocol::kBroadcastAddress, status))
        return status;
    printFields(inv.global, {{QStringLiteral("address"), QString::number(*newAddress)}});
    return kExitDone;
}

// All options are checked before the port is opened, so a usage error touches no device. After
// that one loop sends the request, prints one line per attempt, looks at the watchdog and waits
// for the next slot. It ends on the count, an interrupt, a failed stdout or a lost port.
int runPoll(const Invocation& inv)
{
    if (!inv.args.isEmpty())
        return wrongArgCount(inv, "poll", "poll [--interval MS] [--count N] [--csv] [--watchdog S]");
    qint64 intervalMs = psu::kPollPeriodMs;   // the window's acquisition period
    if (inv.parser.isSet(kOptInterval)) {
        const auto v = positiveNumber(inv.parser.value(kOptInterval), kMaxIntervalMs);
        if (!v)
            return UsageError(QStringLiteral("poll: --interval \"%1\" is not a whole number of milliseconds "
                                             "from 1 to %2")
                                  .arg(inv.parser.value(kOptInterval))
                                  .arg(kMaxIntervalMs));
        intervalMs = *v;
    }
    qint64 count = 0;   // 0: until Ctrl+C
    if (inv.parser.isSet(kOptCount)) {
        // Half the range is far more than a run can reach, and it keeps done + 1 in the loop below
        // from overflowing.
        const auto v = positiveNumber(inv.parser.value(kOptCount), std::numeric_limits<qint64>::max() / 2);
        if (!v)
            return UsageError(
                QStringLiteral("poll: --count \"%1\" is not a whole number above 0").arg(inv.parser.value(kOptCount)));
        count = *v;
    }
    qint64 watchdogS = 0;
    if (inv.parser.isSet(kOptWatchdog)) {
        // The limit is divided down to seconds here, so that the value multiplied by 1000 for
        // arm() cannot exceed kMaxWatchdogMs.
        const auto v = positiveNumber(inv.parser.value(kOptWatchdog), seq::kMaxWatchdogMs / 1000);
        if (!v)
            return UsageError(QStringLiteral("poll: --watchdog \"%1\" is not a number of seconds 1..%2")
                                  .arg(inv.parser.value(kOptWatchdog))
                                  .arg(seq::kMaxWatchdogMs / 1000));
        watchdogS = *v;
    }
    const bool csv = inv.parser.isSet(kOptCsv);
    const GlobalOptions& o = inv.global;

    Port s(o);
    if (!s.open())
        return kExitPort;
    CatchInterrupts();
    // A stdout that fails ends the run before any request (console.h).
    if (csv && !PrintOut(files::RecordHeader()))
        return kExitDone;

    const protocol::Bytes request = psu::BuildReadFrame(o.address);
    using Clock = std::chrono::steady_clock;
    // The common origin of the reading slots and of the watchdog's milliseconds. The clock is
    // steady, so setting the system time moves neither; the printed times come from QDateTime
    // instead.
    const auto start = Clock::now();
    const std::chrono::microseconds interval(intervalMs * 1000);
    // Set by a failed reading or a watchdog trip and never cleared, so one failure decides the
    // exit status even if later readings succeed.
    bool anyFailed = false;
    std::int64_t slot = 0;

    // --watchdog: every line on stdin is the controlling program's sign of
    // life; none for S seconds, or the end of stdin, switches the output off,
    // once (latched); the poll goes on showing it.
    StdinWatch stdinWatch;
    seq::Watchdog watchdog;
    const auto sinceStart = [&](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t - start).count();
    };
    if (watchdogS > 0) {
        stdinWatch.start();
        // The watchdog counts from start, which is time 0: with --watchdog 5 it is armed for 5000
        // ms, and the first line has to arrive within that time.
        watchdog.arm(watchdogS * 1000, 0);
    }
    // Run after each reading and after each wait. It passes on the time of the newest line, asks
    // whether the deadline has passed and, on a trip, sends the output-off write itself. It shares
    // the port with the readings, so it must not be called while a request is under way.
    const auto checkWatchdog = [&] {
        if (!watchdog.armed())
            return;
        // The newest line is fed before the check, so a line that arrived since the last look
        // still counts, with its own arrival time and not the time of this look.
        watchdog.feed(sinceStart(stdinWatch.lastLine()));
        const bool gone = stdinWatch.ended();
        // Once stdin has ended no further line can come, so the check is made with the due time
        // itself instead of the present time and the trip does not wait for the remaining seconds.
        // The tripped() test keeps this from repeating at every look.
        if (!(gone ? !watchdog.tripped() && watchdog.check(watchdog.dueMs())
                   : watchdog.check(sinceStart(Clock::now()))))
            return;
        anyFailed = true;
        bool off = false;
        // The loop stops at the first accepted reply. If no attempt is accepted, off stays false
        // and the message says that the output may still be on.
        for (int i = 0; i < kOffAttempts && !off; ++i)
            off = s.transact(psu::BuildOutputFrame(o.address, false)).accepted();
        const QString why = gone ? QStringLiteral("standard input ended")
                                 : QStringLiteral("no line on standard input for %1 s").arg(watchdogS);
        PrintErr(QStringLiteral("psuctl: %1, address %2: watchdog: %3: %4")
                     .arg(s.where())
                     .arg(o.address)
                     .arg(why,
                          off ? QStringLiteral("output off")
                              : QStringLiteral("THE OUTPUT MAY STILL BE ON: the output-off write failed"))
                     .toUtf8());
        // The trip gets a line of its own on stdout, stamped after the off attempts. In CSV mode
        // stdout gets nothing, as the trip is not a record row; the message on stderr and the exit
        // status still tell of it.
        const QString time = files::FormatRecordTime(QDateTime::currentDateTime());
        if (!csv)
            PrintOut(o.json ? FieldsJson({{QStringLiteral("time"), time, true},
                                          {QStringLiteral("error"), QStringLiteral("watchdog"), true}})
                            : time.toUtf8() + " error=watchdog");
    };
    // done counts requests, including those that failed, so --count 10 sends at most ten reads and
    // not as many as ten good readings would take.
    for (qint64 done = 0; (count == 0 || done < count) && !Interrupted(); ++done) {
        const auto r = s.transact(request);
        // The time the reply was judged, as the record file has it.
        const QDateTime checkedAt = QDateTime::currentDateTime();
        const QString time = files::FormatRecordTime(checkedAt);
        const auto& reading = r.reading;
        // A lost port is named before the reply check is consulted. The key appears only in the
        // error lines; a CSV row is formed from the check itself.
        const QString key = r.portLost() ? QStringLiteral("port-lost")
                                         : QString::fromStdString(protocol::ReasonKey(r.check));
        QByteArray line;
        // CSV comes first in this chain, so --csv wins over JSON output, and failed requests get a
        // row too.
        if (csv) {
            line = files::FormatRecordRow(files::MakeRecordRow(checkedAt, request, r.replyBytes(), r.check));
            line.chop(1);   // PrintOut ends the line
        } else if (reading && o.json) {
            line = ReadingJson(*reading, time);
        } else if (reading) {
            line = time.toUtf8() + ' ' + ReadingLine(*reading);
        } else if (o.json) {
            line = FieldsJson({{QStringLiteral("time"), time, true}, {QStringLiteral("error"), key, true}});
        } else {
            line = time.toUtf8() + " error=" + key.toUtf8();
        }
        // A reader that went away ends the run as Ctrl+C does; a write
        // error is reported when psuctl ends (console.h).
        if (!PrintOut(line))
            break;
        if (!reading) {
            anyFailed = true;
            s.reportFailure(r, o.address);
            // Only a lost port ends the run at once. After any other failure the poll goes on with
            // the next slot, and anyFailed carries the result to the exit status.
            if (r.portLost())
                return kExitReply;
        }
        // This comes before the count test, so that the last reading is also followed by a look at
        // the watchdog.
        checkWatchdog();
        // Leaves before the wait, so --count 1 returns right after its reading and does not sit
        // out an interval.
        if (count != 0 && done + 1 >= count)
            break;
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
        slot = NextSlot(slot, elapsed.count(), interval.count());
        // Due times are counted from start and not from the last reading, so delays do not add up:
        // at 1000 ms, slot 3 is due 3000 ms after start however long the earlier replies took.
        const auto due = start + slot * interval;
        bool interrupted = false;
        // The watchdog is looked at between readings too, at least every 100 ms.
        while (!interrupted && Clock::now() < due) {
            auto until = due;
            // The wait is cut into short pieces only while a trip is still possible. Without a
            // watchdog, or after its trip, one wait lasts until the slot is due.
            if (watchdog.armed() && !watchdog.tripped())
                until = std::min(until, Clock::now() + std::chrono::milliseconds(kWatchdogLookMs));
            interrupted = WaitUntil(until);
            checkWatchdog();
        }
        if (interrupted)
            break;
    }
    // An interrupt or a vanished reader is no failure in itself: the status is kExitDone unless a
    // reading failed or the watchdog tripped.
    return anyFailed ? kExitReply : kExitDone;
}

}   // namespace

const QList<CommandEntry>& Commands()
{
    using psu::kCurrentLimits;
    using psu::kVoltageLimits;
    using psu::LimitText;
    // Each entry holds the name, the synopsis, the help text, the options and the function to run.
    // The list is built on the first call and uses the option names above, so it must not be asked
    // for by a static initialiser in another source file, which may run before those strings
    // exist.
    static const QList<CommandEntry> commands{
        {QStringLiteral("read"), QStringLiteral("read"), QStringLiteral("one reading"), {}, runRead},
        {QStringLiteral("set"),
         QStringLiteral("set [--clamp] CURRENT VOLTAGE"),
         QStringLiteral("write both setpoints, %1-%2 A and %3-%4 V")
             .arg(LimitText(kCurrentLimits.lower), LimitText(kCurrentLimits.upper), LimitText(kVoltageLimits.lower),
                  LimitText(kVoltageLimits.upper)),
         {QCommandLineOption(kOptClamp,
                             QStringLiteral("set: the window's rules: an empty value takes %1 A / %2 V, "
                                            "a value beyond a limit the limit.")
                                 .arg(LimitText(kCurrentLimits.defaultValue), LimitText(kVoltageLimits.defaultValue)))},
         runSet},
        {QStringLiteral("output"), QStringLiteral("output on|off"), QStringLiteral("switch the output"), {}, runOutput},
        {QStringLiteral("address"),
         QStringLiteral("address NEW --yes"),
         QStringLiteral("broadcast a new slave address (every module on the line takes it)"),
         {QCommandLineOption(kOptYes, QStringLiteral("address: yes, broadcast the new address."))},
         runAddress},
        {QStringLiteral("poll"),
         QStringLiteral("poll [--interval MS] [--count N] [--csv] [--watchdog S]"),
         QStringLiteral("read every MS ms (default %1) until N readings or Ctrl+C").arg(psu::kPollPeriodMs),
         {QCommandLineOption(
              kOptInterval, QStringLiteral("poll, run: the reading period in ms (default %1).").arg(psu::kPollPeriodMs),
              QStringLiteral("MS")),
          QCommandLineOption(kOptCount, QStringLiteral("poll: stop after N readings."), QStringLiteral("N")),
          QCommandLineOption(kOptCsv, QStringLiteral("poll, run: the record file's header and rows.")),
          QCommandLineOption(kOptWatchdog,
                             QStringLiteral("poll: the output off when no line came on stdin for S "
                                            "seconds, or stdin ended; serve: when no client "
                                            "sent a line for S seconds. Latched."),
                             QStringLiteral("S"))},
         runPoll},
        RunCommand(),
        ServeCommand(),
    };
    return commands;
}

}   // namespace psuctl
