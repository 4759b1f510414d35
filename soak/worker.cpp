// SPDX-License-Identifier: GPL-3.0-or-later
#include "soak/worker.h"

#include "panel/frmmain.h"
#include "tests/support/simprocess.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>

namespace soak {

namespace {

// Drives a panel window against its own psu-sim process inside one Qt event loop and judges
// request cycles against the simulator's trace. run() sets up both sides and hooks the window's
// two timers: a Timer2 tick closes the open cycle and starts a poll, and a Timer1 tick has the
// displays recorded before and after the reply check. Closed cycles queue in ended_ and are paired
// with trace lines strictly by order, so every request needs exactly one startCycle() and one
// endCycle(). finish() stops polling, waits for late replies, then closes the books, prints the
// report and leaves the event loop.
const QString kGood = QStringLiteral("通讯数据正常！");
const QString kBad = QStringLiteral("通讯数据错误！");
constexpr int kMaxErrorLines = 20;
// After the last poll: room for a late reply to land before the books close.
constexpr int kDrainMs = 500;
// Between a poll's reply check and the operator's command.
constexpr int kCommandAfterCheckMinMs = 20;
constexpr int kCommandAfterCheckMaxMs = 100;

// Resident memory in kB, or -1 if the file can't be opened or has no VmRSS line. "VmRSS:   5120
// kB" is cut after the colon, trimmed and split at the space, which gives 5120.
qint64 rssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

qint64 cpuMs()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    // Microseconds of user and system time are added before the division, so only one fraction is
    // lost: 600700 and 500600 give 1101 ms, where dividing each first would give 1100.
    return (qint64(u.ru_utime.tv_sec) + u.ru_stime.tv_sec) * 1000
        + (qint64(u.ru_utime.tv_usec) + u.ru_stime.tv_usec) / 1000;
}

void say(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    // Stdout is block-buffered on a pipe; flushing each line lets a reader have it even if the
    // process dies later.
    std::fflush(stdout);
}

const char* kindName(int kind)
{
    // Indexed by Worker::Kind, so the order here must follow the enum and kind must be 0 to 3.
    static const char* const names[] = {"poll", "set", "read", "output"};
    return names[kind];
}

}   // namespace

Worker::Worker(const WorkerOptions& options) : options_(options), rng_(options.seed) {}

// Defined here because the unique_ptr members need the full SimProcess and frmmain types, which
// the header only declares. Members go in reverse order: the window first, then the simulator,
// then the directory.
Worker::~Worker() = default;

// Returns 3 when the setup fails or the soak is aborted, 1 when the books show an error, and 0
// otherwise.
int Worker::run()
{
    dir_ = std::make_unique<QTemporaryDir>();
    if (!dir_->isValid()) {
        say(QStringLiteral("error no temporary directory"));
        return 3;
    }
    sim_ = std::make_unique<SimProcess>(dir_->path(),
                                        QStringList{QStringLiteral("--random-faults"), QString::number(options_.seed),
                                                    QStringLiteral("--late-ms"), QString::number(options_.lateMs)},
                                        QStringLiteral("ttySOAK%1").arg(options_.id));
    if (!sim_->isReady()) {
        say(QStringLiteral("error ") + sim_->errorString());
        return 3;
    }

    // The window maps COM1 through the environment when it opens the port.
    qputenv("PSU_PANEL_COM1", sim_->linkPath().toLocal8Bit());
    const QString settings = dir_->filePath(QStringLiteral("com.txt"));
    {
        // The inner scope closes the file, and so flushes it, before the window is created and
        // given its path.
        QFile f(settings);
        if (!f.open(QIODevice::WriteOnly) || f.write("1\r\n9600\r\n") < 0) {
            say(QStringLiteral("error cannot write com.txt"));
            return 3;
        }
    }
    window_ = std::make_unique<frmmain>();
    frmmain& w = *window_;
    w.settingsPath = settings;
    w.launchUrl = [](const QString&) {};
    // The abort is queued because this runs inside a window handler, and finish() may click the
    // window's buttons. A message during the setup below is held until the event loop starts, and
    // also goes into the text of the connection error.
    w.showMessage = [this](const QString& m) {
        messages_ << m;
        QMetaObject::invokeMethod(
            this, [this, m] { abort(QStringLiteral("operator message \"%1\"").arg(m)); }, Qt::QueuedConnection);
    };
    w.Form_Load();
    w.Command1_Click();
    if (!w.IsConnected()) {
        say(QStringLiteral("error the panel did not open %1: %2").arg(sim_->linkPath(), messages_.join(u'|')));
        return 3;
    }

    // Seen before the handlers run: the tick's opening step and the reply
    // check. The check's outcome is read right after its handler.
    w.Timer1->installEventFilter(this);
    w.Timer2->installEventFilter(this);
    // Qt calls slots in the order they were connected, so this must stay after the window is built
    // and loaded; otherwise the results would be read before the check had produced them.
    connect(w.Timer1, &QTimer::timeout, this, &Worker::afterCheck);
    // The caller has to set deadlineMs: at its default of 0 the abort would fire as soon as the
    // event loop runs.
    QTimer::singleShot(options_.deadlineMs, this,
                       [this] { abort(QStringLiteral("deadline of %1 s passed").arg(options_.deadlineMs / 1000)); });

    // bounded() leaves out its upper limit, hence the + 1: the default options give 20 to 50 polls
    // before the next command.
    untilCommand_ = rng_.bounded(options_.commandEveryMin, options_.commandEveryMax + 1);
    clock_.start();
    sample(0);
    w.Command_OK3->click();
    const int status = qApp->exec();
    return exitCode_ != 0 ? exitCode_ : status;
}

// The filter sees the timer event before QTimer emits timeout(), so the transcripts still belong
// to the cycle being closed. Returning false lets the event go on to the timer.
bool Worker::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Timer && window_) {
        if (watched == window_->Timer2) {
            endCycle();
            startCycle(Kind::Poll);
        } else if (watched == window_->Timer1) {
            beforeCheck();
        }
    }
    return false;
}

// The hex text takes three characters per byte, so a length of 21 means 7 bytes. The length is
// taken separately from the kept text so that correlate() can tell when the text holds fewer bytes
// than were received.
Transcript Worker::transcriptNow() const
{
    const std::string& kept = window_->ReceiveHex.text();
    return {BytesOfHex(QString::fromLatin1(kept.data(), qsizetype(kept.size()))),
            qsizetype(window_->ReceiveHex.length() / 3)};
}

Displays Worker::displaysNow() const
{
    const frmmain& w = *window_;
    // The order matters: these are compared as a whole with what DisplaysAfter() returns.
    return {w.AI_SHOW[0]->text(), w.AI_SHOW[1]->text(), w.AI_SHOW[2]->text(),
            w.Text3->text(),      w.Text4->text(),      w.Command5->text()};
}

// The cycle's number is requests_ - 1 from here on, counting from 0 as correlated_ does. An open
// cycle must be ended first, or it is overwritten and later cycles pair with the wrong trace
// lines.
void Worker::startCycle(Kind kind)
{
    current_ = Cycle{};
    current_.kind = kind;
    inCycle_ = true;
    ++requests_;
}

// Does nothing without an open cycle, so callers needn't test for one. It must run before the next
// request is sent, while SendHex and ReceiveHex still hold this cycle's bytes.
void Worker::endCycle()
{
    if (!inCycle_)
        return;
    current_.whole = transcriptNow();
    current_.request = BytesOfHex(QString::fromStdString(window_->SendHex));
    inCycle_ = false;
    ended_.push_back(std::move(current_));
    correlateEnded();
}

void Worker::error(const QString& what)
{
    // Keeps 20 messages, then adds one closing note as the 21st entry and drops the rest.
    if (errors_.size() < kMaxErrorLines)
        errors_ << what;
    else if (errors_.size() == kMaxErrorLines)
        errors_ << QStringLiteral("(more errors left out)");
}

void Worker::beforeCheck()
{
    if (!inCycle_ || current_.checked) {
        error(QStringLiteral("a reply check ran with no request of its own (cycle %1)").arg(requests_ - 1));
        return;
    }
    Cycle& c = current_;
    // The five value displays get a mark of this cycle first: a rejected
    // reply must leave it standing, an accepted read must replace it, so that
    // "unchanged" is never mistaken for "rewritten with the same values".
    // Command5's caption is the output state and is left alone.
    frmmain& w = *window_;
    // The fifth request, number 4, is marked "#4"; a new mark per cycle also shows up a value left
    // over from an earlier one.
    const QString mark = QStringLiteral("#%1").arg(requests_ - 1);
    for (QLabel* display : w.AI_SHOW)
        display->setText(mark);
    w.Text3->setText(mark);
    w.Text4->setText(mark);
    c.before = displaysNow();
    c.atCheck = transcriptNow();
}

void Worker::afterCheck()
{
    if (!inCycle_ || current_.checked)
        return;   // reported by beforeCheck
    frmmain& w = *window_;
    Cycle& c = current_;
    c.checked = true;
    c.status = w.Message_Show->toPlainText();
    c.shownReply = w.Text2->toPlainText();
    c.after = displaysNow();
    c.request = BytesOfHex(QString::fromStdString(w.SendHex));
    // During the drain the outcome is still recorded for correlate(), but nothing is counted as a
    // judged poll and no new request is started.
    if (finishing_)
        return;

    if (c.kind != Kind::Poll) {
        w.Command_OK3->click();   // the command stopped acquisition: start it again
        return;
    }
    ++pollsJudged_;
    // Takes at most one mark per poll, so marks must be in ascending order.
    if (nextMark_ < options_.marks.size() && pollsJudged_ >= options_.marks[nextMark_]) {
        sample(pollsJudged_);
        ++nextMark_;
    }
    if (pollsJudged_ >= options_.polls) {
        finish();
        return;
    }
    if (--untilCommand_ <= 0) {
        untilCommand_ = rng_.bounded(options_.commandEveryMin, options_.commandEveryMax + 1);
        // The random delay of 20 to 100 ms puts the command at varying points around the next
        // tick, so that it sometimes overtakes a poll still waiting for its check.
        QTimer::singleShot(rng_.bounded(kCommandAfterCheckMinMs, kCommandAfterCheckMaxMs + 1), this,
                           &Worker::issueCommand);
    }
}

void Worker::issueCommand()
{
    // An abort can begin the finish while this call is waiting on its timer.
    if (finishing_)
        return;
    frmmain& w = *window_;
    // A tick that came first loses its check to the command (the check that
    // follows judges the command's transcripts): the poll is superseded.
    endCycle();
    // Draws 1 to 3, which skips Poll at 0.
    const auto kind = Kind(1 + rng_.bounded(3));
    QPushButton* button = nullptr;
    switch (kind) {
    // Text3 gets 0.10 to 5.00 and Text4 0.50 to 32.00; a draw of 237 is typed as "2.37".
    case Kind::Set:
        // Setpoints within the module's range, typed as the operator would.
        w.Text3->setText(QString::number(rng_.bounded(10, 501) / 100.0, 'f', 2));
        w.Text4->setText(QString::number(rng_.bounded(50, 3201) / 100.0, 'f', 2));
        button = w.Command2;
        break;
    case Kind::Read: button = w.Command3; break;
    default: button = w.Command5; break;
    }
    // The cycle is opened before the click, so the request sent by the click belongs to it.
    startCycle(kind);
    button->click();
}

void Worker::finish()
{
    if (finishing_)
        return;
    finishing_ = true;
    frmmain& w = *window_;
    // The button toggles polling, so it is clicked only while Timer2 runs; otherwise the click
    // would start polling again.
    if (w.Timer2->isActive())
        w.Command_OK3->click();
    // With the default lateMs of 200 this waits 700 ms, with the event loop still running so that
    // a pending reply check can complete.
    QTimer::singleShot(options_.lateMs + kDrainMs, this, [this] {
        endCycle();
        frmmain& w = *window_;
        if (w.IsConnected())
            w.Command1_Click();
        // Stopped before closeBooks() reads the trace for the last time, so no line can be added
        // after that read.
        sim_->stop();
        closeBooks();
        report();
        qApp->exit(exitCode_);
    });
}

void Worker::abort(const QString& why)
{
    error(why);
    // Set even when the finish is already under way, so a message during the drain still ends in
    // status 3.
    exitCode_ = 3;
    if (finishing_)
        return;
    // Close the books on what there is, the same way as at the end.
    finish();
}

// Samples are stored and printed by report() at the end.
void Worker::sample(int polls)
{
    samples_ << QStringLiteral("sample polls=%1 rss_kb=%2 cpu_ms=%3 t_ms=%4")
                    .arg(polls)
                    .arg(rssKb())
                    .arg(cpuMs())
                    .arg(clock_.elapsed());
}

void Worker::correlateEnded()
{
    if (!trace_.isOpen()) {
        trace_.setFileName(sim_->tracePath());
        if (!trace_.open(QIODevice::ReadOnly))
            return;   // not written yet: try again at the next cycle's end
    }
    while (!ended_.empty()) {
        // A read may end in the middle of a line: "abc\nde" yields "abc" now and keeps "de" until
        // the rest arrives.
        traceTail_ += trace_.readAll();
        const qsizetype nl = traceTail_.indexOf('\n');
        if (nl < 0)
            return;   // psu-sim has not written this request's line yet
        const QString text = QString::fromLatin1(traceTail_.left(nl));
        traceTail_.remove(0, nl + 1);
        const auto t = ParseTraceLine(text);
        if (!t) {
            ++lineMismatches_;
            error(QStringLiteral("trace line not understood: %1").arg(text));
            // The unreadable line is consumed but the cycle stays at the front, to be paired with
            // the next line.
            continue;
        }
        correlate(correlated_++, ended_.front(), *t);
        ended_.pop_front();
    }
}

// Looks for leftovers on each side: cycles without a trace line, trace text without a cycle, and
// sent replies that no cycle received.
void Worker::closeBooks()
{
    correlateEnded();
    if (!ended_.empty()) {
        ++lineMismatches_;
        error(QStringLiteral("the panel sent %1 requests, psu-sim traced %2").arg(requests_).arg(correlated_));
    }
    traceTail_ += trace_.readAll();
    if (!traceTail_.trimmed().isEmpty()) {
        ++lineMismatches_;
        error(QStringLiteral("psu-sim traced more requests than the panel sent: %1")
                  .arg(QString::fromLatin1(traceTail_.trimmed())));
    }
    if (arrivals_.waiting() > 0) {
        ++lineMismatches_;
        error(QStringLiteral("replies psu-sim sent that never reached the panel: %1")
                  .arg(arrivals_.describeWaiting().join(QStringLiteral(", "))));
    }
    if (wrongVerdicts_ + wrongDisplays_ + lineMismatches_ > 0 || !errors_.isEmpty())
        exitCode_ = exitCode_ ? exitCode_ : 1;
}

void Worker::correlate(int k, const Cycle& c, const TraceLine& t)
{
    auto detail = [this, k](const QString& what) { error(QStringLiteral("cycle %1: %2").arg(k).arg(what)); };
    const QString kind = QString::fromLatin1(kindName(int(c.kind)));

    if (t.rx != c.request) {
        ++lineMismatches_;
        detail(QStringLiteral("the panel sent %1, psu-sim received %2").arg(HexOfBytes(c.request), HexOfBytes(t.rx)));
    }
    ++faults_[t.fault];
    if (c.kind != Kind::Poll)
        ++commands_[int(c.kind)];

    // Every byte that reached this cycle must be whole replies psu-sim sent.
    arrivals_.sent(k, t.tx);
    if (const auto from = arrivals_.receive(c.whole)) {
        for (int r : *from)
            carriedOver_ += (r != k);
    } else {
        ++lineMismatches_;
        detail(QStringLiteral("received %1 (%2 bytes) is no sequence of replies psu-sim sent; waiting: %3")
                   .arg(HexOfBytes(c.whole.kept))
                   .arg(c.whole.length)
                   .arg(arrivals_.describeWaiting().join(QStringLiteral(", "))));
    }
    if (!c.checked) {
        if (c.kind == Kind::Poll)
            ++superseded_;
        else
            detail(QStringLiteral("the %1 command got no reply check").arg(kind));
        return;
    }
    // What the check saw is the start of what the cycle received.
    const qsizetype common = std::min(c.atCheck.kept.size(), c.whole.kept.size());
    if (c.atCheck.length > c.whole.length || c.atCheck.kept.left(common) != c.whole.kept.left(common)) {
        ++lineMismatches_;
        detail(QStringLiteral("the transcript at the check (%1) is not the start of the cycle's (%2)")
                   .arg(HexOfBytes(c.atCheck.kept), HexOfBytes(c.whole.kept)));
    }

    // The verdict on exactly the bytes the check had.
    const bool keptWhole = c.atCheck.length == c.atCheck.kept.size();
    const QByteArray& got = c.atCheck.kept;
    // If some bytes at the check are no longer kept, the expected verdict is a rejection.
    const bool accept = keptWhole && ReplyAccepted(c.request, got);
    const QString expectStatus = accept ? kGood : kBad;
    if (c.status != expectStatus) {
        ++wrongVerdicts_;
        detail(QStringLiteral("%1 (%2) with %3 received: \"%4\", should be \"%5\"")
                   .arg(kind, t.fault, HexOfBytes(got), c.status, expectStatus));
    }
    // A rejected reply must leave the marks from beforeCheck() standing. An empty result means the
    // bytes were accepted but give no displays to expect, which counts as a wrong display.
    const std::optional<Displays> expectShown = accept ? DisplaysAfter(got, c.before) : c.before;
    const QString expectReply = accept ? HexOfBytes(got) + u' ' : QString();
    if (!expectShown) {
        ++wrongDisplays_;
        detail(QStringLiteral("accepted a read reply of %1 bytes: %2").arg(got.size()).arg(HexOfBytes(got)));
    } else if (c.after != *expectShown || c.shownReply != expectReply) {
        ++wrongDisplays_;
        detail(QStringLiteral("%1 (%2): displays %3, reply box \"%4\"; should be %5, \"%6\"")
                   .arg(kind, t.fault, QStringList(c.after.begin(), c.after.end()).join(u' '), c.shownReply,
                        QStringList(expectShown->begin(), expectShown->end()).join(u' '), expectReply));
    }
    // Keys such as "poll.late" appear in the report as "accepted.poll.late" or
    // "rejected.poll.late".
    const QString key = (c.kind == Kind::Poll ? QStringLiteral("poll.") : QStringLiteral("command.")) + t.fault;
    ++(accept ? accepted_ : rejected_)[key];

    // Nominal timing: a reply is in within a few ms (a split one within
    // 30), a late one after a poll's check and before a command's.
    const bool nominallyAbsent = t.fault == QStringLiteral("silent")
        || (t.fault == QStringLiteral("late") && c.kind == Kind::Poll);
    const QByteArray nominal = nominallyAbsent ? QByteArray() : t.tx;
    // Only a count for the report: unusual timing doesn't affect the exit status.
    if (c.atCheck.length != nominal.size() || (keptWhole && got != nominal))
        ++offNominal_;
}

// Prints the samples, then the counts, then the errors, each line starting with its own keyword.
// Fault names and keys come out sorted because QMap iterates in key order.
void Worker::report()
{
    for (const QString& s : samples_)
        say(s);
    auto count = [](const QString& name, qint64 value) { say(QStringLiteral("count %1=%2").arg(name).arg(value)); };
    count(QStringLiteral("polls"), pollsJudged_);
    count(QStringLiteral("requests"), requests_);
    count(QStringLiteral("superseded"), superseded_);
    for (int k = 1; k <= 3; ++k)
        count(QStringLiteral("command.") + QString::fromLatin1(kindName(k)), commands_[k]);
    for (auto it = faults_.cbegin(); it != faults_.cend(); ++it)
        count(QStringLiteral("fault.") + it.key(), it.value());
    for (auto it = accepted_.cbegin(); it != accepted_.cend(); ++it)
        count(QStringLiteral("accepted.") + it.key(), it.value());
    for (auto it = rejected_.cbegin(); it != rejected_.cend(); ++it)
        count(QStringLiteral("rejected.") + it.key(), it.value());
    count(QStringLiteral("wrong_verdicts"), wrongVerdicts_);
    count(QStringLiteral("wrong_displays"), wrongDisplays_);
    count(QStringLiteral("line_mismatches"), lineMismatches_);
    count(QStringLiteral("carried_over"), carriedOver_);
    count(QStringLiteral("off_nominal"), offNominal_);
    count(QStringLiteral("messages"), messages_.size());
    count(QStringLiteral("elapsed_ms"), clock_.elapsed());
    for (const QString& e : errors_)
        say(QStringLiteral("error ") + e);
}

}   // namespace soak
