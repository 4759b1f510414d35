// SPDX-License-Identifier: GPL-3.0-or-later
// A sequence run from the window's 序列 dialog against psu-sim, through the
// window's own port: its frames on the wire at their times (the simulator's
// time-stamped log) in the gaps of the window's acquisition, which goes on
// meanwhile with every one of its checks good; the step rows of the record
// file; an operator's command stopping the run first, then going ahead; a
// simulator falling silent mid-run, the reason in the dialog. With
// PSU_SCREENSHOT_DIR set, the first run leaves sequence-dialog-window.png there.
#include "panel/frmmain.h"
#include "panel/paneltools.h"
#include "panel/sequencedialog.h"
#include "panel/windowtext.h"
#include "link/messages.h"

#include "tests/support/panelfixture.h"
#include "tests/support/readfile.h"
#include "tests/support/timedlog.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <memory>

using namespace timedlog;

namespace {

constexpr int kWaitMs = 3000;

double monotonicSeconds()
{
    // steady_clock is CLOCK_MONOTONIC here, the clock of the simulator's log.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// The window on COM1 = a psu-sim of its own, its tools, the dialog.
struct WindowOnSim {
    explicit WindowOnSim(const QString& dir, const QString& name)
        : sim(dir, {QStringLiteral("--log-times"), QStringLiteral("--load"), QStringLiteral("10")}, name)
    {
        if (!sim.isReady())
            return;
        qputenv("PSU_PANEL_COM1", sim.linkPath().toLocal8Bit());
        f = std::make_unique<PanelFixture>();
        tools = std::make_unique<PanelTools>(f->w());
        d = tools->sequenceDialog();
        d->showMessage = [this](const QString& m) { f->messages << m; };
        QObject::connect(&f->w(), &frmmain::replyChecked, &f->w(), [this](const CheckedReply& c) {
            verdicts.append({monotonicSeconds(), c.check.accepted()});
        });
        f->w().Command1->click();
    }
    bool ready() const { return f && f->w().IsConnected(); }

    struct Verdict {
        double seconds;
        bool accepted;
    };
    SimProcess sim;
    std::unique_ptr<PanelFixture> f;
    std::unique_ptr<PanelTools> tools;
    SequenceDialog* d = nullptr;
    QList<Verdict> verdicts;   // the window's own checks
};

}   // namespace

class TestWindowSequence : public QObject {
    Q_OBJECT
private slots:
    void threeStepsBesideAcquisition();
    void operatorCommandStopsFirst_data();
    void operatorCommandStopsFirst();
    void silentModuleMidRun();
    void portLostMidRun();
    void closingTheProgramSwitchesOff();

private:
    QTemporaryDir dir_;
};

void TestWindowSequence::threeStepsBesideAcquisition()
{
    WindowOnSim s(dir_.path(), QStringLiteral("ttyThree"));
    QVERIFY2(s.ready(), qPrintable(s.sim.errorString() + s.f->messages.join(u'|')));
    frmmain& w = s.f->w();
    const QString record = dir_.filePath(QStringLiteral("three-record.csv"));
    QVERIFY(s.tools->startRecording(record));
    w.Command_OK3->click();
    QVERIFY(w.IsAcquiring());

    const QString csv = dir_.filePath(QStringLiteral("three.csv"));
    writeFile(csv, "voltage_V,current_A,dwell_s,output,ramp\n5,1,1,on,hold\n10,2,1,on,ramp\n3.3,0.5,0.5,on,hold\n");
    QVERIFY(s.d->importCsv(csv));
    auto* start = s.d->findChild<QPushButton*>(QStringLiteral("StartButton"));
    QVERIFY2(start->isEnabled(), qPrintable(start->toolTip()));
    const QByteArray shots = qgetenv("PSU_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        s.d->resize(720, 760);
        s.d->show();
    }
    QSignalSpy done(s.d, &SequenceDialog::finished);
    const qsizetype before = s.verdicts.size();
    start->click();
    QVERIFY(s.d->running());
    if (!shots.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(s.d->statusText().startsWith(u"第 2/3 步"), kWaitMs);
        QTest::qWait(500);
        QVERIFY(s.d->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/sequence-dialog-window.png")));
    }
    QVERIFY(done.wait(10000));
    QVERIFY2(s.d->statusText() == QStringLiteral("完成，输出已关闭"), qPrintable(s.d->statusText()));
    QVERIFY(s.sim.state().endsWith(QStringLiteral("cc=50 cv=330 output=0")));
    QVERIFY(w.IsAcquiring());   // acquisition went on all along
    s.tools->stopRecording();

    // The window's own checks during the run: about one per 333 ms, every
    // one good (a frame of the sequence inside a window transaction would
    // have spoilt its transcript).
    const QList<WindowOnSim::Verdict> during = s.verdicts.mid(before);
    QVERIFY2(during.size() >= 6, qPrintable(QString::number(during.size())));
    for (const auto& v : during)
        QVERIFY(v.accepted);

    // On the wire: the steps' frames; the ramp from 5 V 1 A to 10 V 2 A in
    // ceil(1000 / 333) = 4 increments; the end's output off.
    const QList<Logged> log = timedLog(s.sim);
    const QStringList want{setpoints(100, 500),
                           setpoints(125, 625),
                           setpoints(150, 750),
                           setpoints(175, 875),
                           setpoints(200, 1000),
                           setpoints(50, 330),
                           kOff};
    QCOMPARE(writesOf(log), want);
    // No frame inside a window transaction: after each window read (written
    // 160 ms before its verdict) the line stays quiet until the verdict.
    int windowReads = 0;
    for (const auto& v : during) {
        const double sent = v.seconds - psu::kReplyWindowMs / 1000.0;
        for (qsizetype i = 0; i < log.size(); ++i) {
            if (log[i].frame != kRead || std::abs(log[i].seconds - sent) > 0.030)
                continue;
            ++windowReads;
            if (i + 1 < log.size())
                QVERIFY2(log[i + 1].seconds - log[i].seconds > 0.150,
                         qPrintable(QStringLiteral("%1 %2 ms after a window read")
                                        .arg(log[i + 1].frame)
                                        .arg((log[i + 1].seconds - log[i].seconds) * 1000.0, 0, 'f', 1)));
            break;
        }
    }
    QVERIFY2(windowReads >= during.size() - 1, qPrintable(QString::number(windowReads)));
    // Each step on the wire near its time from the first: a step waits at
    // most for a window transaction and the room before the next tick.
    const auto at = [&](const QString& f) {
        for (const Logged& l : log)
            if (l.frame == f)
                return l.seconds;
        return -1.0;
    };
    const double t0 = at(setpoints(100, 500));
    QStringList devs;
    for (const auto& [f, ms] :
         QList<std::pair<QString, int>>{{setpoints(125, 625), 1000}, {setpoints(50, 330), 2000}, {kOff, 2500}}) {
        const double dev = (at(f) - t0) * 1000.0 - ms;
        devs << QString::number(dev, 'f', 1);
        QVERIFY2(dev > -10.0 && dev < 300.0, qPrintable(QStringLiteral("%1 %2 ms off").arg(f).arg(dev)));
    }
    qInfo("step 2, step 3 and the end against their schedule (ms): %s", qPrintable(devs.join(u' ')));

    // The record file: each step's first write carries the step's number.
    const QList<QByteArray> rows = readFile(record).split('\n');
    QVERIFY(rows.first().endsWith(",sent,received,step"));
    QList<QList<QByteArray>> steps;
    for (const QByteArray& row : rows.mid(1)) {
        const QList<QByteArray> fields = row.split(',');
        if (fields.size() == 14 && !fields[13].isEmpty())
            steps.append(fields);
    }
    QCOMPARE(steps.size(), 3);
    const QList<QList<QByteArray>> wantSteps{{"1", "1.00", "5.00"}, {"2", "1.25", "6.25"}, {"3", "0.50", "3.30"}};
    for (int k = 0; k < 3; ++k) {
        QCOMPARE(steps[k][1], QByteArray("set"));
        QCOMPARE(steps[k][3], QByteArray("ok"));
        QCOMPARE((QList<QByteArray>{steps[k][13], steps[k][8], steps[k][9]}), wantSteps[k]);
    }
}

void TestWindowSequence::operatorCommandStopsFirst_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("after");   // the window's frame after the output-off, "" when the port closed
    QTest::newRow("读取") << "Command3" << kRead;
    QTest::newRow("设置") << "Command2" << setpoints(150, 1200);
    QTest::newRow("关闭串口") << "Command1" << QString();
}

void TestWindowSequence::operatorCommandStopsFirst()
{
    QFETCH(QString, button);
    QFETCH(QString, after);
    WindowOnSim s(dir_.path(), QStringLiteral("ttyCmd"));
    QVERIFY2(s.ready(), qPrintable(s.sim.errorString() + s.f->messages.join(u'|')));
    frmmain& w = s.f->w();
    w.Command_OK3->click();
    s.d->setSteps({{500, 100, 30000, true, false}});
    QSignalSpy done(s.d, &SequenceDialog::finished);
    QVERIFY(s.d->start());
    QTRY_VERIFY_WITH_TIMEOUT(timedLog(s.sim).size() >= 3 && writesOf(timedLog(s.sim)).contains(setpoints(100, 500)),
                             kWaitMs);
    // The operator types new setpoints and clicks (acquisition goes on: a
    // reading meanwhile must not write over them).
    w.Text3->setText(QStringLiteral("1.50"));
    w.Text4->setText(QStringLiteral("12.00"));
    QSignalSpy checks(w.Timer1, &QTimer::timeout);
    w.findChild<QPushButton*>(button)->click();
    // The click waits for the run's end: nothing of the window's yet.
    QVERIFY(s.d->running());
    QVERIFY(done.wait(kWaitMs));
    QVERIFY2(s.d->statusText().startsWith(u"已停止：stopped") && s.d->statusText().endsWith(u"输出已关闭"),
             qPrintable(s.d->statusText()));
    if (after.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(!w.IsConnected(), kWaitMs);
        QVERIFY(s.sim.state().endsWith(QStringLiteral("output=0")));
        QCOMPARE(writesOf(timedLog(s.sim)).constLast(), kOff);
        return;
    }
    // Then the command, as a click does it: its own request and verdict.
    QTRY_VERIFY_WITH_TIMEOUT(!checks.isEmpty(), kWaitMs);
    QVERIFY(!w.IsAcquiring());   // the command stopped acquisition, as it does
    QCOMPARE(w.Message_Show->toPlainText(), kStatusReplyGood);
    QTRY_VERIFY_WITH_TIMEOUT(timedLog(s.sim).constLast().frame == after, kWaitMs);
    const QList<Logged> log = timedLog(s.sim);
    qsizetype off = -1;
    for (qsizetype i = 0; i < log.size(); ++i)
        if (log[i].frame == kOff)
            off = i;
    QStringList frames;
    for (const Logged& l : log)
        frames << l.frame;
    // The output-off write, then the window's request right after it.
    QVERIFY2(off >= 0 && off + 2 == log.size(), qPrintable(frames.join(u'|')));
    QVERIFY(s.sim.state().contains(QStringLiteral("output=0")));
    QVERIFY(s.f->messages.isEmpty());
}

void TestWindowSequence::silentModuleMidRun()
{
    WindowOnSim s(dir_.path(), QStringLiteral("ttySilent"));
    QVERIFY2(s.ready(), qPrintable(s.sim.errorString() + s.f->messages.join(u'|')));
    s.f->w().Command_OK3->click();
    s.d->setSteps({{500, 100, 1000, true, false}, {600, 100, 10000, true, false}});
    QSignalSpy done(s.d, &SequenceDialog::finished);
    QVERIFY(s.d->start());
    QTRY_VERIFY_WITH_TIMEOUT(writesOf(timedLog(s.sim)).contains(setpoints(100, 600)), kWaitMs);
    QVERIFY(s.sim.command(QStringLiteral("fault silent")));
    QVERIFY(done.wait(kWaitMs));
    const QString status = s.d->statusText();
    QVERIFY2(status.startsWith(u"已停止：exchange-failed") && status.contains(u"no-reply")
                 && status.contains(u"the output-off write failed 3 times"),
             qPrintable(status));
    // The simulator takes the writes it does not answer: the output is off,
    // and the dialog says plainly that it could not confirm it.
    QVERIFY2(status.endsWith(u"输出可能仍然打开！"), qPrintable(status));
    const QStringList writes = writesOf(timedLog(s.sim));
    QCOMPARE(writes.mid(writes.size() - 3), (QStringList{kOff, kOff, kOff}));
    QVERIFY(s.sim.state().endsWith(QStringLiteral("output=0")));
}

void TestWindowSequence::portLostMidRun()
{
    WindowOnSim s(dir_.path(), QStringLiteral("ttyGone"));
    QVERIFY2(s.ready(), qPrintable(s.sim.errorString() + s.f->messages.join(u'|')));
    s.f->w().Command_OK3->click();
    s.d->setSteps({{500, 100, 30000, true, false}});
    QSignalSpy done(s.d, &SequenceDialog::finished);
    QVERIFY(s.d->start());
    QTRY_VERIFY_WITH_TIMEOUT(writesOf(timedLog(s.sim)).contains(setpoints(100, 500)), kWaitMs);
    QVERIFY(s.sim.command(QStringLiteral("fault hangup")));
    QVERIFY(done.wait(kWaitMs));
    QVERIFY2(s.d->statusText().startsWith(u"已停止：port-lost") && s.d->statusText().endsWith(u"输出可能仍然打开！"),
             qPrintable(s.d->statusText()));
    // The window closed the port and told the operator, as it does.
    QTRY_VERIFY_WITH_TIMEOUT(!s.f->w().IsConnected(), kWaitMs);
    QVERIFY(s.f->messages.contains(comlink::kMsgPortLost));
}

void TestWindowSequence::closingTheProgramSwitchesOff()
{
    WindowOnSim s(dir_.path(), QStringLiteral("ttyQuit"));
    QVERIFY2(s.ready(), qPrintable(s.sim.errorString() + s.f->messages.join(u'|')));
    s.f->w().Command_OK3->click();   // acquisition on: the line is busy at the end
    s.d->setSteps({{500, 100, 30000, true, false}});
    QVERIFY(s.d->start());
    QTRY_VERIFY_WITH_TIMEOUT(writesOf(timedLog(s.sim)).contains(setpoints(100, 500)), kWaitMs);
    QVERIFY(s.sim.state().endsWith(QStringLiteral("output=1")));
    // Just after a window request, while its reply is on the line.
    QSignalSpy ticks(s.f->w().Timer2, &QTimer::timeout);
    QVERIFY(ticks.wait(kWaitMs));
    s.tools.reset();   // as at the end of main: the tools go before the window
    QTRY_VERIFY_WITH_TIMEOUT(s.sim.state().endsWith(QStringLiteral("output=0")), kWaitMs);
    QCOMPARE(writesOf(timedLog(s.sim)).constLast(), kOff);
}

QTEST_MAIN(TestWindowSequence)
#include "test_windowsequence.moc"
