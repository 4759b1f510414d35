// SPDX-License-Identifier: GPL-3.0-or-later
// psuctl run FILE.csv | --charge PROFILE: the sequencer on psuctl's port.
#include "cli/run.h"

#include "cli/interrupt.h"
#include "cli/port.h"
#include "cli/readingformat.h"
#include "files/recordfile.h"
#include "seq/engineowner.h"
#include "seq/runner.h"
#include "seq/sequencefile.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace psuctl {

namespace {

// The option names are shared by RunCommand, which declares the options, and by readPlan and
// runRun, which look them up, so that both sides use the same spelling.
const QString kOptRepeat = QStringLiteral("repeat");
const QString kOptEnd = QStringLiteral("end");
const QString kOptRampStep = QStringLiteral("ramp-step");
const QString kOptCharge = QStringLiteral("charge");
const QString kOptInterval = QStringLiteral("interval");
const QString kOptCsv = QStringLiteral("csv");

// 24 hours, the longest poll period that --interval accepts.
constexpr int kMaxIntervalMs = 86'400'000;
constexpr int kBarWidth = 24;
constexpr int kInterruptCheckMs = 50;   // how soon Ctrl+C is seen between exchanges
// Used both in the command table and in the usage error for a wrong number of files.
const char* const kSynopsis = "run [--repeat N|inf] [--end off|hold] [--ramp-step MS] FILE.csv | run --charge PROFILE";

// Decides how the run reports on stderr: a terminal gets one progress line redrawn in place, a
// file or pipe gets one plain line per step.
bool stderrIsTerminal()
{
#ifdef Q_OS_WIN
    return _isatty(_fileno(stderr)) != 0;
#else
    return ::isatty(STDERR_FILENO) == 1;
#endif
}

// Writes the bytes without adding a line end, which the progress line needs in order to be
// redrawn. The flush shows it at once although it has no line end.
void writeErr(const QByteArray& text)
{
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
}

// Also used for amperes, since a step holds both of its setpoints in hundredths.
QByteArray volts(std::uint16_t hundredths) { return QByteArray::fromStdString(psu::FormatHundredths(hundredths)); }

// The sequence and how it runs, from the command line; empty after a usage
// error was printed (status in *status).
struct Plan {
    // Filled for a sequence file; with --charge it keeps its defaults and has no steps taken from
    // a file, so code that handles both cases must test charge first.
    seq::Sequence sequence;
    std::optional<seq::ChargeSpec> charge;
    // Besides the polling period this is the default ramp step, before that is raised to what the
    // line can carry.
    std::int64_t pollMs = psu::kPollPeriodMs;
    QString source;   // the file, or "charge"
};

// Checks the whole command line before runRun opens the port, so a usage error leaves the device
// untouched. Each failing path sets status and returns empty; on success status keeps the caller's
// value.
std::optional<Plan> readPlan(const Invocation& inv, int& status)
{
    // Prints the error, stores the exit status and returns nullopt, so a check can report and
    // leave readPlan in one return statement.
    const auto usage = [&status](const QString& why) {
        status = UsageError(QStringLiteral("run: ") + why);
        return std::nullopt;
    };
    const QCommandLineParser& p = inv.parser;
    Plan plan;
    if (p.isSet(kOptInterval)) {
        const auto v = ParseDecimal(p.value(kOptInterval), kMaxIntervalMs);
        // ParseDecimal accepts 0, so the lower limit needs its own test.
        if (!v || *v < 1)
            return usage(QStringLiteral("--interval \"%1\" is not a whole number of milliseconds from 1 to %2")
                             .arg(p.value(kOptInterval))
                             .arg(kMaxIntervalMs));
        plan.pollMs = *v;
    }
    const bool charge = p.isSet(kOptCharge);
    // Exactly one source must be given. The comparison catches neither (false == false) and both
    // (true == true), but --charge with two files gives true == false, which is why the size is
    // tested again.
    if (charge == (inv.args.size() == 1) || inv.args.size() > 1)
        return usage(QStringLiteral("give one sequence file, or --charge PROFILE; the command is: %1")
                         .arg(QLatin1String(kSynopsis)));
    if (charge) {
        // These options shape a sequence and have no effect on a charge, so they are refused
        // rather than ignored. --interval and --csv work with both.
        for (const QString& o : {kOptRepeat, kOptEnd, kOptRampStep})
            if (p.isSet(o))
                return usage(QStringLiteral("--%1 is for a sequence file, not for --charge").arg(o));
        QString why;
        plan.charge = seq::ParseChargeSpec(p.value(kOptCharge), &why);
        if (!plan.charge)
            return usage(QStringLiteral("--charge: ") + why);
        plan.source = QStringLiteral("charge");
        return plan;
    }

    plan.source = inv.args[0];
    const seq::SequenceFile file = seq::ReadSequenceFile(plan.source);
    if (file.error) {
        // A bad file is the caller's input, like a bad option: nothing was sent.
        PrintErr("psuctl: run: " + seq::ErrorText(plan.source, *file.error).toUtf8() + "; nothing was sent");
        // Same status as a usage error, but through PrintErr, so the message about the file is not
        // followed by the usage text.
        status = kExitUsage;
        return std::nullopt;
    }
    seq::Sequence& s = plan.sequence;
    s.steps = file.steps;
    if (p.isSet(kOptRepeat)) {
        const QString r = p.value(kOptRepeat);
        if (r == u"inf") {
            s.repeats = seq::kRepeatForever;
        } else {
            const auto n = ParseDecimal(r, seq::kMaxRepeats);
            if (!n || *n < 1)
                return usage(QStringLiteral("--repeat \"%1\" is neither a count from 1 to %2 nor inf")
                                 .arg(r)
                                 .arg(seq::kMaxRepeats));
            s.repeats = *n;
        }
    }
    if (p.isSet(kOptEnd)) {
        const QString e = p.value(kOptEnd);
        if (e != u"off" && e != u"hold")
            return usage(QStringLiteral("--end \"%1\" is neither off nor hold").arg(e));
        // Without --end the default of seq::Sequence stands.
        s.end = e == u"hold" ? seq::EndState::HoldLast : seq::EndState::OutputOff;
    }
    s.rampStepMs = plan.pollMs;
    // Baud text that is not plain decimal digits, or is above the limit, becomes 0 here instead of
    // ending the run.
    const qint64 baud = ParseDecimal(inv.global.baud, 99'999'999).value_or(0);
    const std::int64_t least = seq::MinRampStepMs(baud);
    if (p.isSet(kOptRampStep)) {
        const auto v = ParseDecimal(p.value(kOptRampStep), seq::kMaxDwellMs);
        if (!v || *v < 1)
            return usage(
                QStringLiteral("--ramp-step \"%1\" is not a whole number of milliseconds").arg(p.value(kOptRampStep)));
        // A period asked for by the user is refused when it is too short, while the default
        // further down is raised silently. With a least step of 30 ms, --ramp-step 20 is an error,
        // but --interval 20 alone gives a ramp step of 30.
        if (*v < least)
            return usage(QStringLiteral("--ramp-step %1 is faster than the line allows at %2 baud: at least %3 ms")
                             .arg(*v)
                             .arg(inv.global.baud)
                             .arg(least));
        s.rampStepMs = *v;
    } else {
        s.rampStepMs = std::max<std::int64_t>(s.rampStepMs, least);
    }
    // Checked last, when steps, repeats, end state and ramp step all have their final values. An
    // empty string means that the sequence is accepted.
    if (const std::string why = seq::CheckSequence(s); !why.empty())
        return usage(QString::fromStdString(why));
    return plan;
}

// The closing line on stderr: why the run ended, the charge figures if there was a charge, and
// last what is known of the output.
QByteArray outcomeLine(const seq::Outcome& o, const Plan& plan)
{
    QByteArray line = "psuctl: run ";
    // Steps and passes count from 0 inside and from 1 in what the user reads: step 0 of cycle 1 is
    // "step 1 of pass 2".
    const QByteArray at = "step " + QByteArray::number(o.step + 1) + " of pass " + QByteArray::number(o.cycle + 1)
        + " after " + DurationText(o.elapsedMs);
    if (o.reason == seq::StopReason::Completed) {
        line += plan.charge ? "completed: charge ended by " + QByteArray(seq::ChargeEndKey(o.chargeEnd)) : "completed";
        line += " after " + DurationText(o.elapsedMs);
    } else {
        line += QByteArray(seq::StopReasonKey(o.reason)) + " at " + at;
        if (!o.detail.isEmpty())
            line += ": " + o.detail.toUtf8();
    }
    if (plan.charge)
        line += "; " + QByteArray::number(o.ampereHours, 'f', 3) + " Ah, " + QByteArray::number(o.wattHours, 'f', 2)
            + " Wh";
    // The order matters: a confirmed off comes first, then an output knowingly left on. A
    // completed hold that is neither ended on a step with its output off. Whatever remains is
    // unconfirmed and gets the warning.
    if (o.outputOff)
        line += "; output off";
    else if (o.outputLeftOn)
        line += "; output left on (--end hold)";
    else if (o.reason == seq::StopReason::Completed && plan.sequence.end == seq::EndState::HoldLast && !plan.charge)
        line += "; the last step's output (off) held";
    else
        line += "; THE OUTPUT MAY STILL BE ON: the output-off write was not confirmed";
    return line;
}

// Builds the plan, opens the port and then lets the runner's signals do the work inside a local
// event loop. The handlers share the locals below by reference: stepStarted records the position,
// readingTaken prints it with the values, exchanged writes record rows, and finished stores the
// outcome and ends the loop. A handler that must end the run calls runner.stop and leaves the rest
// to finished, so the closing report is printed in one place.
int runRun(const Invocation& inv)
{
    int status = kExitDone;
    const auto plan = readPlan(inv, status);
    if (!plan)
        return status;
    const GlobalOptions& o = inv.global;
    const bool csv = inv.parser.isSet(kOptCsv);

    // Opened before anything goes to standard output, so a port that fails to open leaves no
    // record header behind.
    Port port(o);
    if (!port.open())
        return kExitPort;
    CatchInterrupts();
    if (csv && !PrintOut(files::RecordHeader()))
        return kExitDone;

    // The sequence is an owner of the line's queue, beside nothing else here.
    seq::EngineOwner line(port.engine(), o.timeoutMs);
    // Port, line and runner are declared in the order they depend on each other, so they are
    // destroyed in reverse, the runner first.
    seq::Runner runner(line, o.address);
    runner.setPollPeriodMs(plan->pollMs);
    const bool terminal = stderrIsTerminal();
    // Tells the other handlers that an unfinished line stands on the terminal, to be erased before
    // a reading and ended before the closing report.
    bool progressShown = false;
    int passStep = 0;
    std::int64_t pass = 0;
    // A charge is shown as a single step in a single pass.
    const int steps = plan->charge ? 1 : int(plan->sequence.steps.size());

    const auto progress = [&] {
        if (!terminal)
            return;
        RunProgress p{passStep, steps, pass, plan->charge ? 1 : plan->sequence.repeats, runner.elapsedMs(), {}};
        // The charge's time limit stands in for its total. Without a total, ProgressLine leaves
        // out the time left and the bar.
        if (plan->charge)
            p.totalMs = plan->charge->maxMs;
        else
            p.totalMs = seq::TotalMs(plan->sequence);
        // The carriage return goes back to the start of the line, and the escape sequence erases
        // what a longer previous line left to the right.
        writeErr("\r" + ProgressLine(p, kBarWidth) + "\x1b[K");
        progressShown = true;
    };

    QObject::connect(&runner, &seq::Runner::stepStarted, &runner,
                     [&](std::int64_t cycle, int step, std::int64_t scheduledMs, std::int64_t actualMs) {
                         // Set before progress() is called, which reads both, as do the readings
                         // that follow in this step.
                         passStep = step;
                         pass = cycle;
                         if (terminal) {
                             progress();
                             return;
                         }
                         const seq::Moment m = runner.moment();
                         QByteArray text = "psuctl: step " + QByteArray::number(step + 1) + '/'
                             + QByteArray::number(steps) + " pass " + QByteArray::number(cycle + 1);
                         if (!plan->charge && plan->sequence.repeats != seq::kRepeatForever)
                             text += '/' + QByteArray::number(plan->sequence.repeats);
                         // A charge has no steps in the plan, so its setpoints come from the
                         // sequence the runner holds.
                         const seq::Step& st = plan->charge ? runner.sequence().steps[0]
                                                            : plan->sequence.steps[std::size_t(step)];
                         // Both times are in ms and printed as seconds: 1500 gives "1.500". Due
                         // and actual stand side by side, so a late step can be seen.
                         text += " at " + QByteArray::number(actualMs / 1000.0, 'f', 3) + " s (due "
                             + QByteArray::number(scheduledMs / 1000.0, 'f', 3) + " s): cc=" + volts(st.current)
                             + " cv=" + volts(st.voltage) + " output=" + (st.output ? "on" : "off")
                             + (st.ramp ? " ramp" : "");
                         Q_UNUSED(m);
                         PrintErr(text);
                     });
    QObject::connect(&runner, &seq::Runner::readingTaken, &runner, [&](const psu::Reading& r, std::int64_t) {
        // With --csv standard output belongs to the record rows written by the exchanged handler,
        // so a reading then merely refreshes the progress.
        if (!csv) {
            const QString time = files::FormatRecordTime(QDateTime::currentDateTime());
            QList<Field> extra{{QStringLiteral("step"), QString::number(passStep + 1)},
                               {QStringLiteral("pass"), QString::number(pass + 1)}};
            if (const seq::ChargeMonitor* c = runner.charge()) {
                extra.append({QStringLiteral("ah"), QString::number(c->ampereHours(), 'f', 4)});
                extra.append({QStringLiteral("wh"), QString::number(c->wattHours(), 'f', 3)});
            }
            QByteArray out;
            if (o.json) {
                const QByteArray fields = FieldsJson(extra);
                // Joins two objects into one: the extra fields lose both braces, the reading loses
                // its opening one, and its closing brace ends the result:
                // {"time":"...","step":2,"pass":1,"vin":24.00,...}.
                out = "{\"time\":" + JsonString(time) + ',' + fields.mid(1, fields.size() - 2) + ','
                    + ReadingJson(r).mid(1);
            } else {
                out = time.toUtf8() + ' ' + FieldsLine(extra) + ' ' + ReadingLine(r);
            }
            // Standard output may share the terminal with stderr; the progress line is erased
            // first so that the reading starts on a clear line, and progress() draws it again
            // below.
            if (progressShown)
                writeErr("\r\x1b[K");
            // Stopping through the runner, rather than returning, keeps the normal ending:
            // finished still fires, and the reason Stopped gives exit status 1.
            if (!PrintOut(out))
                runner.stop(seq::StopReason::Stopped, QStringLiteral("standard output closed"));
        }
        progress();
    });
    // The record's step column: the step's number on the row of its first
    // frame, empty on every other row.
    QString csvStep;
    QObject::connect(&runner, &seq::Runner::stepExchanged, &runner,
                     [&](std::int64_t, int step) { csvStep = QString::number(step + 1); });
    QObject::connect(&runner, &seq::Runner::exchanged, &runner,
                     [&](const protocol::Bytes& request, const seq::ExchangeResult& r) {
                         if (!csv)
                             return;
                         files::RecordRow record = files::MakeRecordRow(QDateTime::currentDateTime(), request,
                                                                        r.replyBytes(), r.check);
                         // Takes the number and clears it in one go, so the next row has an empty
                         // step column until stepExchanged sets it again.
                         record.step = std::exchange(csvStep, QString());
                         const QByteArray row = files::FormatRecordRow(record);
                         // PrintOut takes a line without its end, as ReadingLine gives it, so the
                         // last byte of the row is dropped.
                         if (!PrintOut(row.left(row.size() - 1)))
                             runner.stop(seq::StopReason::Stopped, QStringLiteral("standard output closed"));
                     });

    QEventLoop loop;
    seq::Outcome outcome;
    QObject::connect(&runner, &seq::Runner::finished, &loop, [&](const seq::Outcome& out) {
        // Copied before the loop is told to quit, because the code after exec() reads it.
        outcome = out;
        loop.quit();
    });
    QTimer interrupt;
    QObject::connect(&interrupt, &QTimer::timeout, &runner, [&] {
        // Ctrl+C is polled here on the event loop, where the runner can be stopped in the ordinary
        // way. The timer stops itself first, so the stop is requested once.
        if (Interrupted() && runner.isRunning()) {
            interrupt.stop();
            runner.stop(seq::StopReason::Stopped, QStringLiteral("interrupted"));
        }
    });
    interrupt.start(kInterruptCheckMs);

    QString why;
    const bool started = plan->charge ? runner.startCharge(*plan->charge, &why) : runner.start(plan->sequence, &why);
    // A start that the runner refuses counts as a usage error and returns before the event loop is
    // entered.
    if (!started)
        return UsageError(QStringLiteral("run: ") + why);
    loop.exec();
    // Ends the progress line, so that the report starts on a line of its own.
    if (progressShown)
        writeErr("\n");
    if (o.json) {
        QList<Field> f{
            {QStringLiteral("end"), QString::fromLatin1(seq::StopReasonKey(outcome.reason)), true},
            {QStringLiteral("step"), QString::number(outcome.step + 1)},
            {QStringLiteral("pass"), QString::number(outcome.cycle + 1)},
            {QStringLiteral("elapsed_s"), QString::number(outcome.elapsedMs / 1000.0, 'f', 3)},
            {QStringLiteral("output_off"), outcome.outputOff ? QStringLiteral("true") : QStringLiteral("false")}};
        // "reason" carries the detail text and is left out when there is none; the key for why the
        // run ended is in "end".
        if (!outcome.detail.isEmpty())
            f.append({QStringLiteral("reason"), outcome.detail, true});
        if (plan->charge) {
            f.append({QStringLiteral("charge_end"), QString::fromLatin1(seq::ChargeEndKey(outcome.chargeEnd)), true});
            f.append({QStringLiteral("ah"), QString::number(outcome.ampereHours, 'f', 4)});
            f.append({QStringLiteral("wh"), QString::number(outcome.wattHours, 'f', 3)});
        }
        PrintErr(FieldsJson(f));
    } else {
        PrintErr(outcomeLine(outcome, *plan));
    }
    // Success means that the run completed. An interrupt, a failed exchange or a closed standard
    // output gives 1, even if the output was switched off properly.
    return outcome.reason == seq::StopReason::Completed ? kExitDone : kExitReply;
}

}   // namespace

QByteArray DurationText(std::int64_t ms)
{
    // A negative duration counts as 0, and fractions of a second are dropped. For 3723000 ms: 3723
    // s, so 1 hour, 62 % 60 = 2 minutes and 3 seconds, "1:02:03".
    const std::int64_t s = std::max<std::int64_t>(0, ms) / 1000;
    return QByteArray::number(s / 3600) + ':' + QByteArray::number(s / 60 % 60).rightJustified(2, '0') + ':'
        + QByteArray::number(s % 60).rightJustified(2, '0');
}

QByteArray ProgressLine(const RunProgress& p, int barWidth)
{
    QByteArray line = "step " + QByteArray::number(p.step + 1) + '/' + QByteArray::number(p.steps);
    line += "  pass " + QByteArray::number(p.pass + 1);
    // 0 passes means for ever, so the count stands alone, without "/N".
    if (p.passes > 0)
        line += '/' + QByteArray::number(p.passes);
    line += "  " + DurationText(p.elapsedMs) + " elapsed";
    if (!p.totalMs)
        return line;
    // At least 1, so that a total of 0 cannot cause a division by zero in the bar.
    const std::int64_t total = std::max<std::int64_t>(1, *p.totalMs);
    // A run past its total keeps a full bar and 0:00:00 left instead of a negative rest.
    const std::int64_t done = std::clamp<std::int64_t>(p.elapsedMs, 0, total);
    line += "  " + DurationText(total - done + 999) + " left  [";   // rounded up
    // Multiplied in 64 bits before dividing, otherwise the fraction would be cut to 0: 2000 of
    // 7000 ms at width 24 is 48000 / 7000 = 6 marks and 18 blanks.
    const int filled = int(done * barWidth / total);
    line += QByteArray(filled, '#') + QByteArray(barWidth - filled, ' ') + ']';
    return line;
}

CommandEntry RunCommand()
{
    // The values follow the member order of CommandEntry. --interval and --csv serve run as well,
    // although their help texts start with "poll:".
    return {
        QStringLiteral("run"),
        QString::fromLatin1(kSynopsis),
        QStringLiteral("run a sequence file or a charge profile; the output off at the end, on a failure "
                       "or Ctrl+C"),
        {QCommandLineOption(kOptRepeat, QStringLiteral("run: how often the steps run (default 1), or inf."),
                            QStringLiteral("N|inf")),
         QCommandLineOption(kOptEnd, QStringLiteral("run: after the last step, off (default) or hold its values."),
                            QStringLiteral("off|hold")),
         QCommandLineOption(kOptRampStep,
                            QStringLiteral("run: a ramp's setpoint period in ms (default the poll period, never "
                                           "below what the line carries)."),
                            QStringLiteral("MS")),
         QCommandLineOption(kOptCharge,
                            QStringLiteral("run: a charge profile, cv=V,cc=A and any of taper=A[,taper-s=S], "
                                           "max-s=S, max-ah=AH."),
                            QStringLiteral("PROFILE")),
         QCommandLineOption(kOptInterval, QStringLiteral("poll: period in ms (default %1).").arg(psu::kPollPeriodMs),
                            QStringLiteral("MS")),
         QCommandLineOption(kOptCsv, QStringLiteral("poll: the record file's header and rows."))},
        runRun};
}

}   // namespace psuctl
