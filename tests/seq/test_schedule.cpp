// SPDX-License-Identifier: GPL-3.0-or-later
// The sequence's schedule as a function of time since the start: step
// boundaries from the sum of dwells, a ramp's increments reaching the step's
// values at the last one, repeats, the end state, no drift after hours; and
// the frames that take the module from one setting to the next, in order.
#include "seq/schedule.h"

#include "tests/support/crc16.h"

#include <QTest>

using seq::Moment;
using seq::ScheduleAt;
using seq::Sequence;
using seq::Setting;
using seq::Step;

// Checks the schedule functions of seq/schedule.h as pure calculations: a sequence, the module's
// setting before it and a time go in, and the step, setting and next change come out. A shared
// three-step sequence with boundaries at 2000, 3000 and 3500 ms feeds the tests of moments,
// repeats and the profile, so their expected numbers all follow from it. Further tests cover a
// ramp from the module's own setting, long runs, refusal texts, and the frames that carry one
// setting to the next. The metatype declarations let these types travel as table columns through
// QFETCH.
Q_DECLARE_METATYPE(seq::EndState)
Q_DECLARE_METATYPE(seq::Setting)

namespace {

// 5 V 1 A for 2 s; ramp to 10 V 2 A over 1 s; 3 V 0.5 A output off for 0.5 s.
Sequence threeSteps()
{
    // Voltage and current are in hundredths and dwell in milliseconds, followed by the output and
    // ramp flags. The dwells add up to 3500 ms, and the 250 ms ramp step cuts the 1000 ms ramp
    // into four increments. Changing any of these shifts the expected times in several tests.
    Sequence s;
    s.steps = {Step{500, 100, 2000, true, false}, Step{1000, 200, 1000, true, true}, Step{300, 50, 500, false, false}};
    s.rampStepMs = 250;
    return s;
}

// The setting before the sequence, 12 V and 3 A with the output off. It shapes the result only
// where the first step is a ramp; threeSteps() begins with a hold, so its values come from the
// steps alone.
const Setting kInitial{1200, 300, false};

// Copies the frame into a QByteArray, so the result outlives the buffer it was read from and can
// be compared with an expected frame.
QByteArray bytes(const protocol::Bytes& b)
{
    return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
}

// Takes the frame without its checksum, two hex digits a byte. WithCrc appends the CRC from the
// tests' own table, so the expected bytes stay independent of the code under test.
QByteArray hexFrame(const char* hexBody) { return testcrc::WithCrc(QByteArray::fromHex(hexBody)); }

}   // namespace

class TestSchedule : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs the slots by name: moments_data() fills the table, then moments() runs once
    // for each row. Renaming one without the other breaks the pair.
    void moments_data();
    void moments();
    void repeats_data();
    void repeats();
    void firstRampStartsFromTheModule();
    void noDriftAfterHours();
    void foreverNeverEnds();
    void refused_data();
    void refused();
    void frames_data();
    void frames();
    void minRampStep();
    void profile();
};

// Rows sit on both sides of the boundaries, because a boundary belongs to the step or increment
// that begins there: 1999 is still step 1 and 2000 is already the ramp.
void TestSchedule::moments_data()
{
    QTest::addColumn<qint64>("at");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("tick");
    QTest::addColumn<int>("voltage");
    QTest::addColumn<int>("current");
    QTest::addColumn<bool>("output");
    QTest::addColumn<qint64>("next");
    QTest::addColumn<bool>("ended");

    // Steps and ticks count from 0 here, though the row names count from 1. The next column is an
    // absolute time since the start, not the time remaining.
    QTest::newRow("0: step 1") << qint64(0) << 0 << 0 << 500 << 100 << true << qint64(2000) << false;
    QTest::newRow("1999: still step 1") << qint64(1999) << 0 << 0 << 500 << 100 << true << qint64(2000) << false;
    // Four increments of 250 ms: 6.25, 7.5, 8.75, 10 V and 1.25 .. 2 A.
    QTest::newRow("2000: ramp tick 1 of 4") << qint64(2000) << 1 << 0 << 625 << 125 << true << qint64(2250) << false;
    QTest::newRow("2249: ramp tick 1") << qint64(2249) << 1 << 0 << 625 << 125 << true << qint64(2250) << false;
    QTest::newRow("2250: ramp tick 2") << qint64(2250) << 1 << 1 << 750 << 150 << true << qint64(2500) << false;
    QTest::newRow("2500: ramp tick 3") << qint64(2500) << 1 << 2 << 875 << 175 << true << qint64(2750) << false;
    QTest::newRow("2750: last tick holds the step's values")
        << qint64(2750) << 1 << 3 << 1000 << 200 << true << qint64(3000) << false;
    QTest::newRow("3000: step 3, output off") << qint64(3000) << 2 << 0 << 300 << 50 << false << qint64(3500) << false;
    // After the end the moment still names the last step and its setpoints, and -1 says that no
    // further change will come.
    QTest::newRow("3500: ended, output off") << qint64(3500) << 2 << 0 << 300 << 50 << false << qint64(-1) << true;
    QTest::newRow("a day later: ended") << qint64(86'400'000) << 2 << 0 << 300 << 50 << false << qint64(-1) << true;
}

void TestSchedule::moments()
{
    QFETCH(qint64, at);
    QFETCH(int, step);
    QFETCH(int, tick);
    QFETCH(int, voltage);
    QFETCH(int, current);
    QFETCH(bool, output);
    QFETCH(qint64, next);
    QFETCH(bool, ended);
    const Moment m = ScheduleAt(threeSteps(), kInitial, at);
    QCOMPARE(m.ended, ended);
    QCOMPARE(m.step, step);
    QCOMPARE(m.tick, tick);
    // The casts match the int columns, since QCOMPARE wants both sides of the same type.
    QCOMPARE(int(m.setting.voltage), voltage);
    QCOMPARE(int(m.setting.current), current);
    QCOMPARE(m.setting.output, output);
    QCOMPARE(m.nextMs, next);
}

void TestSchedule::repeats_data()
{
    QTest::addColumn<seq::EndState>("end");
    QTest::addColumn<qint64>("at");
    QTest::addColumn<qint64>("cycle");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("voltage");
    QTest::addColumn<bool>("output");
    QTest::addColumn<bool>("ended");

    // Two passes of 3.5 s.
    QTest::newRow("pass 2 begins at 3500")
        << seq::EndState::OutputOff << qint64(3500) << qint64(1) << 0 << 500 << true << false;
    // 5500 is 3500 + 2000, the ramp's start within the second pass. Its first increment is 500 +
    // 500 / 4 = 625, as in the first pass.
    QTest::newRow("pass 2 ramp from step 1")
        << seq::EndState::OutputOff << qint64(5500) << qint64(1) << 1 << 625 << true << false;
    QTest::newRow("end at 7000: output off")
        << seq::EndState::OutputOff << qint64(7000) << qint64(1) << 2 << 300 << false << true;
    QTest::newRow("end held: the last step's output (off)")
        << seq::EndState::HoldLast << qint64(7000) << qint64(1) << 2 << 300 << false << true;
}

void TestSchedule::repeats()
{
    QFETCH(seq::EndState, end);
    QFETCH(qint64, at);
    QFETCH(qint64, cycle);
    QFETCH(int, step);
    QFETCH(int, voltage);
    QFETCH(bool, output);
    QFETCH(bool, ended);
    Sequence s = threeSteps();
    // The count covers all passes, not extra ones: 2 * 3500 = 7000 ms. Cycles count from 0, so the
    // second and last pass is cycle 1, and it stays 1 at the end.
    s.repeats = 2;
    s.end = end;
    QCOMPARE(*seq::TotalMs(s), qint64(7000));
    const Moment m = ScheduleAt(s, kInitial, at);
    QCOMPARE(m.ended, ended);
    QCOMPARE(m.cycle, cycle);
    QCOMPARE(m.step, step);
    QCOMPARE(int(m.setting.voltage), voltage);
    QCOMPARE(m.setting.output, output);
}

void TestSchedule::firstRampStartsFromTheModule()
{
    // Ramp from the module's 12 V / 3 A down to 2 V / 1 A in 3 increments;
    // the second pass ramps from the last step (the same values: flat).
    Sequence s;
    // From 1200 to 200 in three increments gives 866.7, 533.3 and 200, rounded to the nearest
    // hundredth.
    s.steps = {Step{200, 100, 300, true, true}};
    s.rampStepMs = 100;
    s.repeats = 2;
    const int want[] = {867, 533, 200};
    for (int k = 0; k < 3; ++k)
        QCOMPARE(int(ScheduleAt(s, kInitial, k * 100).setting.voltage), want[k]);
    // 150 ms lies in the second increment, so the current has gone two thirds of the way: 300 -
    // 200 * 2 / 3 = 166.7, rounded to 167.
    QCOMPARE(int(ScheduleAt(s, kInitial, 150).setting.current), 167);
    QCOMPARE(int(ScheduleAt(s, kInitial, 300).setting.voltage), 200);
    QCOMPARE(int(ScheduleAt(s, kInitial, 400).setting.voltage), 200);
    // A ramp whose dwell is no whole number of increments: the last one is short.
    s.steps[0].dwellMs = 250;
    QCOMPARE(ScheduleAt(s, kInitial, 0).ticks, 3);
    // The third increment begins at 200 and is cut off by the dwell at 250, so it lasts 50 ms
    // instead of 100.
    QCOMPARE(ScheduleAt(s, kInitial, 200).nextMs, qint64(250));
}

void TestSchedule::noDriftAfterHours()
{
    // 200 steps of 333 ms for ever: step k starts at exactly k * 333 ms, also
    // ten hours in; each moment's next change is the following boundary.
    Sequence s;
    for (int i = 0; i < 200; ++i)
        s.steps.push_back(Step{std::uint16_t(100 + i), 100, 333, true, false});
    s.repeats = seq::kRepeatForever;
    // k is 108108 + 17 = 108125, which is step 125 of cycle 540. One millisecond before its start
    // the schedule must still be in step 124.
    const qint64 k = 10LL * 3600 * 1000 / 333 + 17;   // some step ten hours in
    const Moment m = ScheduleAt(s, kInitial, k * 333);
    QCOMPARE(m.stepStartMs, k * 333);
    QCOMPARE(m.step, int(k % 200));
    QCOMPARE(m.cycle, k / 200);
    QCOMPARE(m.nextMs, (k + 1) * 333);
    QCOMPARE(ScheduleAt(s, kInitial, k * 333 - 1).step, int((k - 1) % 200));
}

void TestSchedule::foreverNeverEnds()
{
    Sequence s = threeSteps();
    s.repeats = seq::kRepeatForever;
    QVERIFY(!seq::TotalMs(s));
    // A million full passes plus 2000 ms is about 3.5 billion ms, beyond a signed 32-bit integer,
    // so the times must be held in 64 bits.
    const Moment m = ScheduleAt(s, kInitial, 3500LL * 1'000'000 + 2000);
    QVERIFY(!m.ended);
    QCOMPARE(m.cycle, qint64(1'000'000));
    QCOMPARE(m.step, 1);
}

void TestSchedule::refused_data()
{
    QTest::addColumn<int>("voltage");
    QTest::addColumn<int>("current");
    QTest::addColumn<qint64>("dwell");
    QTest::addColumn<qint64>("repeats");
    QTest::addColumn<QString>("why");

    // The values lie just past a limit, one hundredth or one millisecond outside, so a bound moved
    // by a single unit shows up here.
    QTest::newRow("32.01 V") << 3201 << 100 << qint64(1000) << qint64(1)
                             << "step 1: voltage 32.01 V is outside 0.10 to 32.00 V";
    QTest::newRow("0.02 A") << 500 << 2 << qint64(1000) << qint64(1)
                            << "step 1: current 0.02 A is outside 0.03 to 5.00 A";
    QTest::newRow("dwell 99 ms") << 500 << 100 << qint64(99) << qint64(1)
                                 << "step 1: dwell must be from 100 ms to 864000 s";
    QTest::newRow("repeats -1") << 500 << 100 << qint64(1000) << qint64(-1)
                                << "the repeat count must be from 1 to 1000000, or for ever";
    QTest::newRow("good") << 500 << 100 << qint64(1000) << qint64(1) << "";
}

void TestSchedule::refused()
{
    QFETCH(int, voltage);
    QFETCH(int, current);
    QFETCH(qint64, dwell);
    QFETCH(qint64, repeats);
    QFETCH(QString, why);
    Sequence s;
    s.steps = {Step{std::uint16_t(voltage), std::uint16_t(current), dwell, true, false}};
    s.repeats = repeats;
    // An empty text means that the sequence is accepted, which is what the "good" row expects.
    QCOMPARE(QString::fromStdString(seq::CheckSequence(s)), why);
    QCOMPARE(QString::fromStdString(seq::CheckSequence(Sequence{})), QStringLiteral("the sequence has no steps"));
}

void TestSchedule::frames_data()
{
    QTest::addColumn<Setting>("onWire");
    QTest::addColumn<Setting>("wanted");
    QTest::addColumn<bool>("stepStart");
    QTest::addColumn<QList<QByteArray>>("frames");

    // Function 0x10 writes two registers from register 0: current first (0x0064 = 100, 1 A), then
    // voltage (0x01F4 = 500, 5 V). That is the reverse of the order in Setting.
    const QByteArray set5V1A = hexFrame("011000000002040064"
                                        "01F4");
    const QByteArray on = hexFrame("010600020001");
    const QByteArray off = hexFrame("010600020000");
    // Setpoints go first when the output comes on, so it never runs at the old 12 V and 3 A.
    QTest::newRow("output coming on: setpoints, then on")
        << Setting{1200, 300, false} << Setting{500, 100, true} << true << QList<QByteArray>{set5V1A, on};
    // The order turns round here: with the output off first, the new setpoints never reach a live
    // output.
    QTest::newRow("output going off: off, then setpoints")
        << Setting{1200, 300, true} << Setting{500, 100, false} << true << QList<QByteArray>{off, set5V1A};
    QTest::newRow("a step start with the same values: setpoints again")
        << Setting{500, 100, true} << Setting{500, 100, true} << true << QList<QByteArray>{set5V1A};
    // Only the stepStart flag differs from the row before. Within a ramp an unchanged setting
    // costs no traffic, while a step start writes its setpoints regardless.
    QTest::newRow("a ramp increment with the same values: nothing")
        << Setting{500, 100, true} << Setting{500, 100, true} << false << QList<QByteArray>{};
    QTest::newRow("a ramp increment: setpoints")
        << Setting{400, 100, true} << Setting{500, 100, true} << false << QList<QByteArray>{set5V1A};
}

void TestSchedule::frames()
{
    QFETCH(Setting, onWire);
    QFETCH(Setting, wanted);
    QFETCH(bool, stepStart);
    QFETCH(QList<QByteArray>, frames);
    QList<QByteArray> got;
    for (const auto& f : seq::FramesFor(1, onWire, wanted, stepStart))
        got.append(bytes(f));
    QCOMPARE(got, frames);
}

// The four lengths are a setpoint write, its reply, a read of six registers and its reply. 46
// bytes make 460 bits: 47.9 ms at 9600 baud gives 48, and 3.99 ms at 115200 gives 4.
void TestSchedule::minRampStep()
{
    // 13 + 8 + 8 + 17 bytes of ten bits at 9600 baud: 47.9 ms.
    QCOMPARE(seq::MinRampStepMs(9600), qint64(48));
    QCOMPARE(seq::MinRampStepMs(115200), qint64(4));
}

void TestSchedule::profile()
{
    // A point at each change and one at the end: 0, the ramp's four
    // increments, step 3, the end.
    const auto points = seq::ProfileOf(threeSteps(), kInitial, 86'400'000, 100);
    QList<qint64> at;
    for (const auto& p : points)
        at.append(p.ms);
    QCOMPARE(at, (QList<qint64>{0, 2000, 2250, 2500, 2750, 3000, 3500}));
    QCOMPARE(int(points[2].setting.voltage), 750);
    QCOMPARE(points.back().setting, (Setting{300, 50, false}));
    // Too many increments for the points allowed: the ramp is thinned out,
    // its steps are not; a run for ever ends at the limit.
    Sequence s = threeSteps();
    // With 1 ms increments each pass would need 1000 points for its ramp alone, far above the 60
    // allowed.
    s.rampStepMs = 1;
    s.repeats = seq::kRepeatForever;
    const auto thin = seq::ProfileOf(s, kInitial, 35'000, 60);
    QVERIFY(thin.size() <= 60);
    QCOMPARE(thin.back().ms, qint64(35'000));
    // 35 s holds ten passes with starts at 0, 2000 and 3000 ms into each, hence at least 30 step
    // starts among the points.
    int stepStarts = 0;
    for (const auto& p : thin)
        stepStarts += p.ms % 3500 == 0 || p.ms % 3500 == 2000 || p.ms % 3500 == 3000;
    QVERIFY(stepStarts >= 30);
}

// No application object is created; the functions tested need no event loop.
QTEST_APPLESS_MAIN(TestSchedule)
#include "test_schedule.moc"
