// SPDX-License-Identifier: GPL-3.0-or-later
// The trigger system without a session: INITiate, *TRG and TRIGger:IMMediate
// under each source, as a table of steps and what each answers.
#include "scpi/trigger.h"

#include <QStringList>
#include <QTest>

using namespace scpi;

// Drives a Trigger through direct calls. One test replays rows of command words, turns each step
// into one string and compares the list with the row's expected answers; the other checks what a
// firing hands over. In both, initiate() arms or fires depending on the source, trigger() returns
// an error code or 0 for a firing, and take() then collects the levels.
class TestTrigger : public QObject {
    Q_OBJECT
private slots:
    void steps_data();
    void steps();
    void levelsTakenOnce();
};

void TestTrigger::steps_data()
{
    QTest::addColumn<QStringList>("steps");      // SOUR BUS|IMM, INIT, *TRG, TRIG
    QTest::addColumn<QStringList>("outcomes");   // per step: the error code, "fire" when the levels go out

    QTest::newRow("IMM: INIT fires at once") << QStringList{"INIT"} << QStringList{"fire"};
    QTest::newRow("IMM: INIT twice fires twice") << QStringList{"INIT", "INIT"} << QStringList{"fire", "fire"};
    QTest::newRow("*TRG while idle is ignored") << QStringList{"*TRG"} << QStringList{"-211"};
    QTest::newRow("BUS: INIT waits, *TRG fires")
        << QStringList{"SOUR BUS", "INIT", "*TRG"} << QStringList{"0", "0", "fire"};
    QTest::newRow("BUS: one trigger per INIT")
        << QStringList{"SOUR BUS", "INIT", "*TRG", "*TRG"} << QStringList{"0", "0", "fire", "-211"};
    QTest::newRow("BUS: INIT while armed is ignored")
        << QStringList{"SOUR BUS", "INIT", "INIT", "*TRG"} << QStringList{"0", "0", "-213", "fire"};
    QTest::newRow("BUS: TRIG:IMM fires too")
        << QStringList{"SOUR BUS", "INIT", "TRIG"} << QStringList{"0", "0", "fire"};
    QTest::newRow("BUS: TRIG:IMM while idle") << QStringList{"SOUR BUS", "TRIG"} << QStringList{"0", "-211"};
    // INIT under BUS arms; the later change to IMM neither fires nor disarms. *TRG is then refused
    // with -211, yet the trigger stays armed, so TRIG still fires.
    QTest::newRow("armed under BUS, then IMM: *TRG no more")
        << QStringList{"SOUR BUS", "INIT", "SOUR IMM", "*TRG", "TRIG"} << QStringList{"0", "0", "0", "-211", "fire"};
}

void TestTrigger::steps()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, outcomes);
    Trigger t;
    // Rows without a SOUR step rely on reset() leaving the source Immediate, which levelsTakenOnce
    // checks.
    t.reset(2);
    QStringList got;
    for (const QString& step : steps) {
        bool fires = false;
        // A SOUR step leaves this at 0 and so answers "0", as does an INIT that only arms.
        int error = 0;
        if (step == "SOUR BUS" || step == "SOUR IMM")
            t.setSource(step.endsWith("BUS") ? Trigger::Source::Bus : Trigger::Source::Immediate);
        else if (step == "INIT")
            error = t.initiate(fires);
        else if ((error = t.trigger(step == "*TRG")) == 0)
            fires = true;
        if (fires)
            t.take();
        got << (fires ? QStringLiteral("fire") : QString::number(error));
    }
    QCOMPARE(got, outcomes);
    // Each row ends either fired or never armed, so nothing may remain initiated.
    QVERIFY(!t.initiated());
}

void TestTrigger::levelsTakenOnce()
{
    Trigger t;
    t.reset(3);
    t.setSource(Trigger::Source::Bus);
    t.levels(1).voltage = 1200;
    t.levels(2).current = 50;
    // Preset to true so that the check below proves initiate() itself writes false when it only
    // arms.
    bool fires = true;
    QCOMPARE(t.initiate(fires), 0);
    QVERIFY(!fires);
    QCOMPARE(t.trigger(true), 0);
    const auto levels = t.take();
    QCOMPARE(levels.size(), std::size_t(3));
    QVERIFY(!levels[0].pending());
    QCOMPARE(*levels[1].voltage, std::uint16_t(1200));
    QVERIFY(!levels[1].current);
    QCOMPARE(*levels[2].current, std::uint16_t(50));
    QVERIFY(!t.levels(1).pending() && !t.levels(2).pending());   // a second trigger writes nothing
    t.reset(3);
    QCOMPARE(t.source(), Trigger::Source::Immediate);
}

QTEST_APPLESS_MAIN(TestTrigger)
#include "test_trigger.moc"
