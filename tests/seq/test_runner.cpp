// SPDX-License-Identifier: GPL-3.0-or-later
// The runner against a fake module: the frames of a three-step sequence with
// a ramp in their order, reads in between, and each way a run stops: done,
// stopped, a silent module, a lost port, a protection trip, a refused
// setpoint, a charge ending by taper. Every stop but a lost port ends with the
// output-off write, last.
#include "seq/runner.h"

#include "tests/support/crc16.h"
#include "tests/support/fakemodule.h"

#include <QSignalSpy>
#include <QTest>

using seq::Outcome;
using seq::Runner;
using seq::Sequence;
using seq::Step;
using seq::StopReason;

Q_DECLARE_METATYPE(seq::Outcome)

namespace {

QByteArray frame(const char* hexBody) { return testcrc::WithCrc(QByteArray::fromHex(hexBody)); }
const QByteArray kRead = frame("010300000006");
const QByteArray kOn = frame("010600020001");
const QByteArray kOff = frame("010600020000");
QByteArray setpoints(int cc, int cv)
{
    QByteArray b = QByteArray::fromHex("01100000000204");
    b.append(char(cc >> 8)).append(char(cc & 0xFF)).append(char(cv >> 8)).append(char(cv & 0xFF));
    return testcrc::WithCrc(b);
}

// The writes heard, reads left out.
QList<QByteArray> writes(const FakeModule& m)
{
    QList<QByteArray> w;
    for (const auto& h : m.heard)
        if (h.frame != kRead)
            w.append(h.frame);
    return w;
}

// 5 V 1 A for 0.3 s; ramp to 8 V 2 A in three increments of 100 ms; 3 V 0.5 A for 0.2 s.
Sequence threeSteps()
{
    Sequence s;
    s.steps = {Step{500, 100, 300, true, false}, Step{800, 200, 300, true, true}, Step{300, 50, 200, true, false}};
    s.rampStepMs = 100;
    return s;
}

Outcome run(Runner& runner, const Sequence& s, int timeoutMs = 10000)
{
    QSignalSpy done(&runner, &Runner::finished);
    QString why;
    if (!runner.start(s, &why))
        qFatal("refused: %s", qPrintable(why));
    if (!done.wait(timeoutMs))
        qFatal("no end");
    return done.takeFirst().at(0).value<Outcome>();
}

}   // namespace

class TestRunner : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<seq::Outcome>(); }
    void threeStepsInOrder();
    void holdLastLeavesTheOutputOn();
    void stops_data();
    void stops();
    void stopFromTheFrontEnd();
    void chargeEndsByTaper();
    void refusedBeforeAnythingIsSent();
    void triggeredSteps();
    void pauseHoldsTheSchedule();
};

void TestRunner::threeStepsInOrder()
{
    FakeModule module;
    Runner runner(module, 1);
    runner.setPollPeriodMs(1000);   // no read inside this run
    QList<std::pair<qint64, qint64>> starts;
    connect(&runner, &Runner::stepStarted, this, [&](qint64, int, qint64 scheduled, qint64 actual) {
        starts.append({scheduled, actual});
    });
    const Outcome o = run(runner, threeSteps());
    QCOMPARE(o.reason, StopReason::Completed);
    QVERIFY(o.outputOff);
    const QList<QByteArray> want{
        setpoints(100, 500), kOn, setpoints(133, 600), setpoints(167, 700), setpoints(200, 800),
        setpoints(50, 300),  kOff};
    QCOMPARE(writes(module), want);
    QCOMPARE(module.heard.first().frame, kRead);   // the read before the first step
    QCOMPARE(starts.size(), 3);
    for (int i = 0; i < 3; ++i)
        QVERIFY2(starts[i].second >= starts[i].first, "a step started before its time");
    QCOMPARE(starts[1].first, qint64(300));
    QCOMPARE(starts[2].first, qint64(600));
    // The frames came in the order of the schedule and never early. The
    // schedule's zero is after the read before the first step; a late frame
    // (a slow machine) is no fault here, an early one is. Whole
    // milliseconds on the fake's clock keep that order.
    const auto at = [&](const QByteArray& f) {
        for (const auto& h : module.heard)
            if (h.frame == f)
                return h.ms;
        return qint64(-1);
    };
    const qint64 zero = at(kRead);
    QVERIFY(at(setpoints(100, 500)) >= zero);
    QVERIFY(at(setpoints(167, 700)) >= zero + 400);
    QVERIFY(at(kOff) >= zero + 800);
}

void TestRunner::holdLastLeavesTheOutputOn()
{
    FakeModule module;
    Runner runner(module, 1);
    Sequence s = threeSteps();
    s.end = seq::EndState::HoldLast;
    const Outcome o = run(runner, s);
    QCOMPARE(o.reason, StopReason::Completed);
    QVERIFY(o.outputLeftOn);
    QVERIFY(!writes(module).contains(kOff));
    QVERIFY(module.output);
    QCOMPARE(int(module.cv), 300);
}

void TestRunner::stops_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<StopReason>("reason");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<bool>("offSent");

    QTest::newRow("silent module") << "silent" << StopReason::ExchangeFailed << "no-reply" << true;
    QTest::newRow("port lost") << "port" << StopReason::PortLost << "port-lost" << false;
    QTest::newRow("output switched off by the module")
        << "trip" << StopReason::ProtectionTrip << "the output was found off" << true;
    QTest::newRow("setpoint write refused") << "refuse" << StopReason::SetpointRefused << "exception-03" << true;
}

void TestRunner::stops()
{
    QFETCH(QString, fault);
    QFETCH(StopReason, reason);
    QFETCH(QString, detail);
    QFETCH(bool, offSent);
    FakeModule module;
    Runner runner(module, 1);
    runner.setPollPeriodMs(150);
    Sequence s = threeSteps();
    // The fault comes during the second step.
    QTimer::singleShot(400, this, [&] {
        if (fault == u"silent")
            module.silentFrom = int(module.heard.size());
        else if (fault == u"port")
            module.portLostFrom = int(module.heard.size());
        else if (fault == u"trip")
            module.tripOutput = true;
        else
            module.refuseSetpoints = true;
    });
    const Outcome o = run(runner, s);
    QCOMPARE(o.reason, reason);
    QVERIFY2(o.detail.contains(detail), qPrintable(o.detail));
    QCOMPARE(o.step, 1);
    QCOMPARE(module.heard.constLast().frame == kOff, offSent);
    // A silent module takes the output-off write but cannot confirm it: it
    // is tried three times.
    QCOMPARE(o.outputOff, offSent && fault != u"silent");
    if (fault == u"silent") {
        for (int i = 1; i <= 3; ++i)
            QCOMPARE(module.heard[module.heard.size() - i].frame, kOff);
        QVERIFY2(o.detail.contains(u"the output-off write failed 3 times"), qPrintable(o.detail));
    }
    if (offSent)
        QVERIFY(!module.output);
    QVERIFY(o.failed());
}

void TestRunner::stopFromTheFrontEnd()
{
    FakeModule module;
    Runner runner(module, 1);
    QSignalSpy done(&runner, &Runner::finished);
    Sequence s = threeSteps();
    s.repeats = seq::kRepeatForever;
    QVERIFY(runner.start(s));
    QTRY_VERIFY(module.output);
    runner.stop();
    QVERIFY(done.wait());
    const Outcome o = done.takeFirst().at(0).value<Outcome>();
    QCOMPARE(o.reason, StopReason::Stopped);
    QVERIFY(o.outputOff);
    QVERIFY(!o.failed());
    QCOMPARE(module.heard.constLast().frame, kOff);
    QVERIFY(!runner.isRunning());
}

void TestRunner::chargeEndsByTaper()
{
    // CC 2 A into 10 ohm until the voltage reaches CV 12 V; a load of 100 ohm
    // then draws 0.12 A, below the 0.2 A taper threshold.
    FakeModule module;
    module.loadOhms = 5.0;
    Runner runner(module, 1);
    runner.setPollPeriodMs(50);
    QSignalSpy done(&runner, &Runner::finished);
    QString why;
    auto profile = seq::ParseChargeSpec(QStringLiteral("cv=12,cc=2,taper=0.2,taper-s=1,max-s=60"), &why);
    QVERIFY2(profile, qPrintable(why));
    QVERIFY(runner.startCharge(*profile, &why));
    QTRY_VERIFY(module.output);
    QTest::qWait(300);   // a few readings at 2 A
    module.loadOhms = 100.0;
    QVERIFY(done.wait(10000));
    const Outcome o = done.takeFirst().at(0).value<Outcome>();
    QCOMPARE(o.reason, StopReason::Completed);
    QCOMPARE(o.chargeEnd, seq::ChargeEnd::Taper);
    QVERIFY(o.outputOff);
    QVERIFY(o.ampereHours > 0);
    QVERIFY(o.wattHours > o.ampereHours);   // at 10 V and more
    QCOMPARE(writes(module).first(), setpoints(200, 1200));
}

void TestRunner::refusedBeforeAnythingIsSent()
{
    FakeModule module;
    Runner runner(module, 1);
    Sequence s = threeSteps();
    s.steps[1].voltage = 3300;
    QString why;
    QVERIFY(!runner.start(s, &why));
    QCOMPARE(why, QStringLiteral("step 2: voltage 33.00 V is outside 0.10 to 32.00 V"));
    QTest::qWait(10);
    QVERIFY(module.heard.isEmpty());
}

void TestRunner::triggeredSteps()
{
    FakeModule module;
    Runner runner(module, 1);
    runner.setPollPeriodMs(100);   // reads go on while a step waits
    runner.setTriggeredSteps(true);
    QSignalSpy done(&runner, &Runner::finished);
    QVERIFY(runner.start(threeSteps()));
    QTRY_COMPARE(writes(module), (QList<QByteArray>{setpoints(100, 500), kOn}));
    // Step 1's 300 ms pass: step 2 waits for its trigger, the reads go on.
    QTRY_VERIFY(runner.waitingForTrigger());
    const qsizetype reads = module.heard.size();
    QTRY_VERIFY(module.heard.size() >= reads + 2);
    QCOMPARE(writes(module).size(), 2);
    QCOMPARE(runner.moment().step, 0);
    runner.trigger();
    QTRY_COMPARE(writes(module).size(), 3);
    QCOMPARE(writes(module).constLast(), setpoints(133, 600));   // the ramp's first increment
    // A trigger within the ramp starts step 3 at once; the ramp's rest is left out.
    runner.trigger();
    QTRY_COMPARE(writes(module).constLast(), setpoints(50, 300));
    QVERIFY(!writes(module).contains(setpoints(167, 700)));
    QTRY_VERIFY(runner.waitingForTrigger());   // the end waits too
    QVERIFY(done.isEmpty());
    runner.trigger();
    QVERIFY(done.wait());
    QCOMPARE(done.takeFirst().at(0).value<Outcome>().reason, StopReason::Completed);
    QCOMPARE(writes(module).constLast(), kOff);
}

void TestRunner::pauseHoldsTheSchedule()
{
    FakeModule module;
    Runner runner(module, 1);
    Sequence s;
    s.steps = {Step{500, 100, 300, true, false}, Step{600, 100, 300, true, false}};
    QVERIFY(runner.start(s));
    QTRY_COMPARE(writes(module).size(), 2);
    runner.pause();
    QVERIFY(runner.isPaused());
    const qint64 pausedAt = runner.elapsedMs();
    QTest::qWait(500);   // longer than the step: nothing may come
    QCOMPARE(writes(module).size(), 2);
    QCOMPARE(runner.elapsedMs(), pausedAt);
    runner.resume();
    QTRY_COMPARE(writes(module).size(), 3);
    QCOMPARE(writes(module).constLast(), setpoints(100, 600));
    QVERIFY(runner.elapsedMs() >= 300);
    QTRY_VERIFY(!runner.isRunning());
    QCOMPARE(writes(module).constLast(), kOff);
}

QTEST_MAIN(TestRunner)
#include "test_runner.moc"
