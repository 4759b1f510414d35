// SPDX-License-Identifier: GPL-3.0-or-later
// psu-soak: thousands of poll cycles of the panel against psu-sim with
// random faults on the line and operator commands in between; every verdict
// checked, memory and CPU followed. Several panel+simulator pairs run side by
// side, each panel in a process of its own (one window on one UI thread, as
// the panel runs: an operator command's 100 ms pause in one window must not
// delay another window's ticks).
//
//   psu-soak [--cycles N] [--pairs P] [--seed S] [--late-ms MS]
#include "soak/check.h"
#include "soak/worker.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Runs as two kinds of process from one program. The parent plans the run, starts itself again
// once per pair with --worker, gathers what each child prints, adds up the counts and decides
// whether the run passed. A child runs one pair and returns its status. The only channel back is
// the child's standard output, as "sample", "count" and "error" lines, plus its exit code. The
// parent has no event loop running, so it has to keep the children's pipes moving itself while it
// waits.
constexpr int kDefaultCycles = 4000;
constexpr int kDefaultPairs = 8;
constexpr int kDefaultLateMs = 200;
// Counted over all pairs together, not per pair: with 8 pairs a stretch is 125 cycles of each.
constexpr int kCyclesPerStretch = 1000;
constexpr double kPollPeriodS = 0.333;
// Bounds in time: the nominal run, half again for commands and a loaded
// machine, and a minute for start and finish.
constexpr double kSlack = 1.5;
constexpr int kFixedSlackMs = 60000;
// The parent waits this much longer than the bound it gives the workers, so a worker reaches its
// own limit before the parent stops it.
constexpr int kParentExtraMs = 30000;
// Memory growth per panel, from the end of the first thousand cycles to
// the end, beyond which the soak fails.
constexpr qint64 kRssGrowthLimitKb = 1024;

// Flushes each line, so that progress shows at once when the output goes to a pipe or a file.
void out(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// One measurement of a worker. polls and cpuMs are running totals, since the report takes
// differences between neighbouring samples; rssKb is the level at that moment.
struct Sample {
    int polls = 0;
    qint64 rssKb = 0;
    qint64 cpuMs = 0;
    qint64 tMs = 0;
};

struct WorkerResult {
    std::vector<Sample> samples;
    QMap<QString, qint64> counts;
    QStringList errors;
    // Stays a failure unless the process is seen to end normally with another code.
    int exitCode = -1;
    bool finished = false;
};

// Goes by the first word of each line and ignores lines of another kind. "sample polls=125
// rss_kb=41000" gives a sample with the other fields 0, and "count fault.late=7" adds 7 to the key
// fault.late.
WorkerResult parseWorker(const QByteArray& text)
{
    WorkerResult r;
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QStringLiteral("sample "))) {
            Sample s;
            // 7 is the length of "sample " with its space; unknown keys are passed over.
            for (const QString& kv : line.mid(7).split(u' ')) {
                const QString k = kv.section(u'=', 0, 0);
                const qint64 v = kv.section(u'=', 1).toLongLong();
                if (k == u"polls")
                    s.polls = int(v);
                else if (k == u"rss_kb")
                    s.rssKb = v;
                else if (k == u"cpu_ms")
                    s.cpuMs = v;
                else if (k == u"t_ms")
                    s.tMs = v;
            }
            r.samples.push_back(s);
        } else if (line.startsWith(QStringLiteral("count "))) {
            const QString kv = line.mid(6);
            // Adds instead of assigning, so a worker may report the same count more than once.
            r.counts[kv.section(u'=', 0, 0)] += kv.section(u'=', 1).toLongLong();
        } else if (line.startsWith(QStringLiteral("error "))) {
            r.errors << line.mid(6);
        }
    }
    return r;
}

// Reads the arguments that startWorkers writes, so the option names and units must stay the same
// in both places. The status returned becomes the exit code, and the parent counts anything but 0
// as a failed pair.
int runWorker(const QCommandLineParser& p)
{
    soak::WorkerOptions o;
    o.id = p.value(QStringLiteral("worker")).toInt();
    o.polls = p.value(QStringLiteral("polls")).toInt();
    o.seed = p.value(QStringLiteral("seed")).toUInt();
    o.lateMs = p.value(QStringLiteral("late-ms")).toInt();
    o.deadlineMs = p.value(QStringLiteral("deadline-ms")).toInt();
    for (const QString& m : p.value(QStringLiteral("marks")).split(u',', Qt::SkipEmptyParts))
        o.marks.push_back(m.toInt());
    soak::Worker worker(o);
    return worker.run();
}

// What the parent runs: the cycles split over the pairs, and each pair's
// sampling points and time bound.
struct SoakPlan {
    int pairs = 0;
    quint32 seed = 0;
    int lateMs = 0;
    // Rounded up, so the pairs together may run a few more cycles than were asked for.
    int perPair = 0;
    // Cycle counts of one pair, rising, with perPair as the last.
    QStringList marks;
    int deadlineMs = 0;
};

// The plan from the command line; empty (the reason printed) when it is refused.
std::optional<SoakPlan> planRun(const QCommandLineParser& p)
{
    SoakPlan plan;
    const int cycles = p.value(QStringLiteral("cycles")).toInt();
    plan.pairs = p.value(QStringLiteral("pairs")).toInt();
    plan.seed = p.value(QStringLiteral("seed")).toUInt();
    plan.lateMs = p.value(QStringLiteral("late-ms")).toInt();
    // toInt gives 0 for text that is not a number, so such a --cycles or --pairs is refused here
    // too.
    if (cycles < 1 || plan.pairs < 1 || plan.pairs > 32 || plan.lateMs < 0) {
        out(QStringLiteral("psu-soak: --cycles must be at least 1, --pairs 1 to 32"));
        return std::nullopt;
    }
    // Runs before any worker is started: verdicts from a checker that fails its own frames would
    // mean nothing.
    if (const QStringList failures = soak::SelfTest(); !failures.isEmpty()) {
        out(QStringLiteral("psu-soak: the checker fails its own test: ") + failures.join(QStringLiteral("; ")));
        return std::nullopt;
    }

    // Rounds up: 1000 cycles over 3 pairs make 334 each, 1002 in all.
    plan.perPair = (cycles + plan.pairs - 1) / plan.pairs;
    // Each pair samples memory and CPU where the pairs together pass a thousand cycles.
    for (int j = 1;; ++j) {
        // With 4000 cycles over 8 pairs, perPair is 500 and the marks are 125, 250 and 375; the
        // fourth would be 500 and ends the loop. With at most 32 pairs neighbouring marks lie
        // about 31 cycles apart or more, so none repeats.
        const int m = int(std::lround(double(j) * kCyclesPerStretch / plan.pairs));
        if (m >= plan.perPair)
            break;
        plan.marks << QString::number(m);
    }
    // The end is always sampled, even when the last stretch is shorter than the others.
    plan.marks << QString::number(plan.perPair);
    // For 500 cycles: 500 x 0.333 s x 1.5 is about 250 s, plus the fixed minute, about 310 s.
    plan.deadlineMs = int(plan.perPair * kPollPeriodS * 1000 * kSlack) + kFixedSlackMs;
    return plan;
}

void announce(const SoakPlan& plan)
{
    // Shows the rounded-up total, the one reportOutcome later asks for, rather than the number on
    // the command line.
    out(QStringLiteral("psu-soak: %1 poll cycles against psu-sim, split over %2 pairs side by side "
                       "(each pair one panel window in its own process and one psu-sim): %3 cycles each")
            .arg(plan.perPair * plan.pairs)
            .arg(plan.pairs)
            .arg(plan.perPair));
    out(QStringLiteral("  faults: psu-sim --random-faults (seed %1 + pair), about half of the replies spoiled: "
                       "silent, wrong CRC, exception, split, late (%2 ms), noise")
            .arg(plan.seed)
            .arg(plan.lateMs));
    out(QStringLiteral("  operator commands (set, read, output) at random every 20-50 poll cycles; "
                       "each pair bounded to %1 s")
            .arg(plan.deadlineMs / 1000));
}

// One worker process per pair, this program again with --worker.
std::vector<std::unique_ptr<QProcess>> startWorkers(const SoakPlan& plan)
{
    std::vector<std::unique_ptr<QProcess>> workers;
    for (int i = 0; i < plan.pairs; ++i) {
        auto proc = std::make_unique<QProcess>();
        // Uses the path of the running executable, so parent and workers are the same build.
        proc->setProgram(QCoreApplication::applicationFilePath());
        proc->setArguments({QStringLiteral("--worker"), QString::number(i), QStringLiteral("--polls"),
                            QString::number(plan.perPair), QStringLiteral("--marks"), plan.marks.join(u','),
                            QStringLiteral("--seed"), QString::number(plan.seed + quint32(i)),
                            QStringLiteral("--late-ms"), QString::number(plan.lateMs), QStringLiteral("--deadline-ms"),
                            QString::number(plan.deadlineMs)});
        // Warnings go straight through, so that no pipe fills behind a worker.
        proc->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Only standard output is read here; it carries the lines that parseWorker understands.
        proc->setReadChannel(QProcess::StandardOutput);
        proc->start();
        workers.push_back(std::move(proc));
    }
    return workers;
}

// Waits for every worker within the time bound (one that overruns is
// stopped by its handle) and reads what each reported.
std::vector<WorkerResult> collectWorkers(std::vector<std::unique_ptr<QProcess>>& workers, const SoakPlan& plan)
{
    std::vector<WorkerResult> results;
    // One deadline for all workers. They run at the same time, so waiting for them one after
    // another takes no longer than the slowest.
    QDeadlineTimer deadline(plan.deadlineMs + kParentExtraMs);
    for (auto& worker : workers) {
        QProcess& proc = *worker;
        QByteArray got;
        // Read as it comes, so that no pipe ever fills.
        while (proc.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            // Waits in steps of at most a second, so that the loop gets round to the other
            // workers' pipes.
            proc.waitForFinished(int(std::min<qint64>(deadline.remainingTime(), 1000)));
            got += proc.readAllStandardOutput();
            for (auto& other : workers)
                if (other.get() != &proc)
                    other->waitForReadyRead(0);
        }
        const bool ran = proc.state() == QProcess::NotRunning;
        if (!ran) {
            proc.kill();   // this worker alone, by its handle
            // Gives the killed process time to be reaped before its last output is read.
            proc.waitForFinished(5000);
        }
        // Picks up what was still buffered when the process ended, including all output of a
        // worker that had finished before its turn came.
        got += proc.readAllStandardOutput();
        WorkerResult r = parseWorker(got);
        r.finished = ran;
        // An exit code means something only after a normal end; a crash or a stop by the parent
        // counts as -1.
        r.exitCode = ran && proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
        if (!ran)
            r.errors << QStringLiteral("did not finish in time; stopped");
        results.push_back(std::move(r));
    }
    return results;
}

QMap<QString, qint64> totalCounts(const std::vector<WorkerResult>& results)
{
    QMap<QString, qint64> total;
    for (const WorkerResult& r : results)
        for (auto it = r.counts.cbegin(); it != r.counts.cend(); ++it)
            total[it.key()] += it.value();
    return total;
}

// Cycles, commands, faults and the verdicts under each fault.
void reportVerdicts(const QMap<QString, qint64>& total)
{
    // A missing key reads as 0, so the report shows its full table even when a fault never
    // occurred.
    auto c = [&](const QString& name) { return total.value(name); };
    static const QStringList kFaults = {QStringLiteral("none"),      QStringLiteral("silent"), QStringLiteral("badcrc"),
                                        QStringLiteral("exception"), QStringLiteral("split"),  QStringLiteral("late"),
                                        QStringLiteral("noise")};

    out(QString());
    out(QStringLiteral("cycles:           %1 poll cycles judged, %2 superseded by a command before their check, "
                       "%3 requests in all")
            .arg(c("polls"))
            .arg(c("superseded"))
            .arg(c("requests")));
    out(QStringLiteral("operator commands: %1 (set %2, read %3, output %4)")
            .arg(c("command.set") + c("command.read") + c("command.output"))
            .arg(c("command.set"))
            .arg(c("command.read"))
            .arg(c("command.output")));
    QStringList faultText;
    for (const QString& f : kFaults)
        faultText << QStringLiteral("%1 %2").arg(f).arg(c(QStringLiteral("fault.") + f));
    // Adds faults that were counted but are not in the fixed list, so that none goes unseen. The
    // table of verdicts below keeps to the fixed list.
    for (auto it = total.cbegin(); it != total.cend(); ++it)
        if (it.key().startsWith(QStringLiteral("fault.")) && !kFaults.contains(it.key().mid(6)))
            faultText << QStringLiteral("%1 %2").arg(it.key().mid(6)).arg(it.value());
    out(QStringLiteral("replies by fault: ") + faultText.join(QStringLiteral(", ")));
    out(QStringLiteral("verdicts (accepted / rejected):"));
    out(QStringLiteral("  %1 %2 %3")
            .arg(QStringLiteral("fault"), -10)
            .arg(QStringLiteral("polls"), 14)
            .arg(QStringLiteral("commands"), 14));
    for (const QString& f : kFaults) {
        // Builds keys such as "accepted.poll.late" and "rejected.command.late". Both parts go into
        // one arg() call, so text put in for the first is not searched for further place markers.
        auto pair = [&](const QString& who) {
            return QStringLiteral("%1 / %2")
                .arg(c(QStringLiteral("accepted.%1.%2").arg(who, f)))
                .arg(c(QStringLiteral("rejected.%1.%2").arg(who, f)));
        };
        out(QStringLiteral("  %1 %2 %3")
                .arg(f, -10)
                .arg(pair(QStringLiteral("poll")), 14)
                .arg(pair(QStringLiteral("command")), 14));
    }
    out(QStringLiteral("wrong verdicts:   %1 (status text); wrong displays: %2; line mismatches: %3")
            .arg(c("wrong_verdicts"))
            .arg(c("wrong_displays"))
            .arg(c("line_mismatches")));
    out(QStringLiteral("timing:           %1 replies landed in a later cycle; %2 checks saw other bytes "
                       "than nominal timing gives (judged on what they saw)")
            .arg(c("carried_over"))
            .arg(c("off_nominal")));
    if (c("carried_over") > 0)
        out(QStringLiteral("                  (a cycle counts under its own reply's fault; a reply that lands in a "
                           "later cycle is judged there, with that cycle's bytes)"));
}

// Memory and CPU per thousand cycles, summed over the pairs. True when the
// memory stays flat (or there are too few stretches to tell).
bool reportMemoryAndCpu(const std::vector<WorkerResult>& results, int pairs)
{
    // Takes the smallest number of samples any worker has, so a worker that stopped early shortens
    // the table and no index runs past its samples. With no results at all the table is empty.
    std::size_t stretches = results.empty() ? 0 : results.front().samples.size();
    for (const WorkerResult& r : results)
        stretches = std::min(stretches, r.samples.size());
    out(QString());
    out(QStringLiteral("memory and CPU (all %1 panel processes):").arg(pairs));
    out(QStringLiteral("  %1 %2 %3 %4")
            .arg(QStringLiteral("cycles"), 7)
            .arg(QStringLiteral("RSS/panel"), 11)
            .arg(QStringLiteral("CPU in stretch"), 15)
            .arg(QStringLiteral("CPU/1000 cycles"), 16));
    std::vector<double> cpuPerThousand;
    std::vector<double> rssMean;
    for (std::size_t s = 0; s < stretches; ++s) {
        // The totals at this sample over all workers, and those at the sample before it, from
        // which the cost of the stretch follows.
        qint64 polls = 0, rss = 0, cpu = 0, prevPolls = 0, prevCpu = 0;
        for (const WorkerResult& r : results) {
            polls += r.samples[s].polls;
            rss += r.samples[s].rssKb;
            cpu += r.samples[s].cpuMs;
            if (s > 0) {
                prevPolls += r.samples[s - 1].polls;
                prevCpu += r.samples[s - 1].cpuMs;
            }
        }
        const double meanRss = double(rss) / double(results.size());
        rssMean.push_back(meanRss);
        // The first sample has none before it, so its row shows a level but no CPU cost.
        if (s == 0) {
            out(QStringLiteral("  %1 %2 %3 %4")
                    .arg(polls, 7)
                    .arg(QStringLiteral("%1 KB").arg(meanRss, 0, 'f', 0), 11)
                    .arg(QStringLiteral("(start)"), 15)
                    .arg(QString(), 16));
            continue;
        }
        const qint64 stretchCpu = cpu - prevCpu;
        // Scales the cost to a thousand cycles, so that a short last stretch can be compared: 300
        // ms for 500 cycles gives 600 ms. The lower bound of 1 avoids a division by zero when no
        // cycle was added.
        const double perK = double(stretchCpu) * kCyclesPerStretch / double(std::max<qint64>(1, polls - prevPolls));
        cpuPerThousand.push_back(perK);
        out(QStringLiteral("  %1 %2 %3 %4")
                .arg(polls, 7)
                .arg(QStringLiteral("%1 KB").arg(meanRss, 0, 'f', 0), 11)
                .arg(QStringLiteral("%1 ms").arg(stretchCpu), 15)
                .arg(QStringLiteral("%1 ms").arg(perK, 0, 'f', 0), 16));
    }
    // Too little data does not fail the run; the text printed below says that nothing was judged.
    bool memoryFlat = true;
    if (rssMean.size() >= 3 && cpuPerThousand.size() >= 2) {
        // Measured from the second sample, not the first, so memory taken up before it does not
        // count as growth. A mean of 41000 KB there and 41600 KB at the end is a growth of 600 KB,
        // within the limit of 1024.
        const double growth = rssMean.back() - rssMean[1];
        memoryFlat = growth <= double(kRssGrowthLimitKb);
        // For information only: it is printed but does not change the result.
        const double cpuRatio = cpuPerThousand.back() / std::max(1.0, cpuPerThousand.front());
        out(QStringLiteral("  RSS from the first thousand to the end: %1%2 KB per panel (limit +%3 KB): %4")
                .arg(growth >= 0 ? QStringLiteral("+") : QString())
                .arg(growth, 0, 'f', 0)
                .arg(kRssGrowthLimitKb)
                .arg(memoryFlat ? QStringLiteral("flat") : QStringLiteral("GROWS")));
        out(QStringLiteral("  CPU per thousand cycles, last stretch / first: %1 (%2 ms CPU per poll cycle, "
                           "the soak's own checking in the panel's process included)")
                .arg(cpuRatio, 0, 'f', 2)
                .arg(cpuPerThousand.back() / kCyclesPerStretch, 0, 'f', 3));
    } else {
        out(QStringLiteral("  too few stretches to judge flatness (run at least 2000 cycles)"));
    }
    return memoryFlat;
}

// Each pair's errors, then the one-line outcome. Returns the exit status.
int reportOutcome(const std::vector<WorkerResult>& results, const QMap<QString, qint64>& total, const SoakPlan& plan,
                  bool memoryFlat, double seconds)
{
    auto c = [&](const QString& name) { return total.value(name); };
    int failedPairs = 0;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const WorkerResult& r = results[i];
        if (r.exitCode != 0)
            ++failedPairs;
        for (const QString& e : r.errors)
            out(QStringLiteral("pair %1: %2").arg(i).arg(e));
        // A worker that failed without an error line would otherwise add to the failed pairs
        // without a trace in the output.
        if (r.exitCode != 0 && r.errors.isEmpty())
            out(QStringLiteral("pair %1: ended with status %2").arg(i).arg(r.exitCode));
    }
    const qint64 wrong = c("wrong_verdicts") + c("wrong_displays");
    // All of these must hold. The last one catches a run in which workers ended with status 0 but
    // judged fewer cycles than planned.
    const bool ok = failedPairs == 0 && wrong == 0 && c("line_mismatches") == 0 && memoryFlat
        && c("polls") >= qint64(plan.perPair) * plan.pairs;
    out(QString());
    out(QStringLiteral("psu-soak: %1 in %2 s: %3 poll cycles, %4 commands, wrong verdicts = %5")
            .arg(ok ? QStringLiteral("PASSED") : QStringLiteral("FAILED"))
            .arg(seconds, 0, 'f', 0)
            .arg(c("polls"))
            .arg(c("command.set") + c("command.read") + c("command.output"))
            .arg(wrong));
    return ok ? 0 : 1;
}

// Returns 2 when the plan is refused and otherwise the status from reportOutcome, 0 for passed and
// 1 for failed, so a script can tell a bad call from a failed soak.
int runParent(const QCommandLineParser& p)
{
    const std::optional<SoakPlan> plan = planRun(p);
    if (!plan)
        return 2;
    announce(*plan);

    // A private runtime directory for the workers' window system, when the
    // session has none.
    QTemporaryDir runtimeDir;
    // Has to be set before startWorkers, since the children inherit the environment. runtimeDir
    // lives until this function returns, when the workers have been collected, and then removes
    // the directory.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtimeDir.isValid())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()));
    QElapsedTimer wall;
    // Started just before the workers, so the reported time covers their start and the collecting
    // of their output, not the self-test.
    wall.start();
    std::vector<std::unique_ptr<QProcess>> workers = startWorkers(*plan);
    const std::vector<WorkerResult> results = collectWorkers(workers, *plan);
    const double seconds = double(wall.elapsed()) / 1000.0;

    const QMap<QString, qint64> total = totalCounts(results);
    reportVerdicts(total);
    const bool memoryFlat = reportMemoryAndCpu(results, plan->pairs);
    return reportOutcome(results, total, *plan, memoryFlat, seconds);
}

}   // namespace

int main(int argc, char** argv)
{
    // Workers run a window, offscreen; the parent only starts and counts.
    bool worker = false;
    // Looks at the raw arguments because the kind of application object must be chosen before the
    // parser can run, which needs that object. Both "--worker 3" and "--worker=3" are recognised.
    for (int i = 1; i < argc; ++i)
        worker = worker || qstrcmp(argv[i], "--worker") == 0 || qstrncmp(argv[i], "--worker=", 9) == 0;
    // Must precede the application object, which reads the variable when it is built. A value
    // already set by the user wins, so the windows can be shown on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> app = worker ? std::make_unique<QApplication>(argc, argv)
                                                   : std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("psu-soak"));

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Soak run of the panel against psu-sim with random faults."));
    p.addHelpOption();
    p.addOption({QStringLiteral("cycles"), QStringLiteral("Poll cycles in all."), QStringLiteral("N"),
                 QString::number(kDefaultCycles)});
    p.addOption({QStringLiteral("pairs"), QStringLiteral("Panel+simulator pairs side by side."), QStringLiteral("P"),
                 QString::number(kDefaultPairs)});
    p.addOption({QStringLiteral("seed"), QStringLiteral("Fault seed of the first pair."), QStringLiteral("S"),
                 QStringLiteral("1")});
    p.addOption({QStringLiteral("late-ms"), QStringLiteral("Delay of a late reply."), QStringLiteral("MS"),
                 QString::number(kDefaultLateMs)});
    // Internal: one pair.
    p.addOption({QStringLiteral("worker"), QStringLiteral("Run one pair (internal)."), QStringLiteral("ID")});
    p.addOption({QStringLiteral("polls"), QStringLiteral("Poll cycles of this pair (internal)."), QStringLiteral("N")});
    p.addOption({QStringLiteral("marks"), QStringLiteral("Sampling points (internal)."), QStringLiteral("LIST")});
    p.addOption(
        {QStringLiteral("deadline-ms"), QStringLiteral("Time bound of this pair (internal)."), QStringLiteral("MS")});
    // Prints a message and ends the program by itself on an unknown option or --help, so the line
    // below sees only arguments that parsed.
    p.process(*app);
    return p.isSet(QStringLiteral("worker")) ? runWorker(p) : runParent(p);
}
