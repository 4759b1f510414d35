// SPDX-License-Identifier: GPL-3.0-or-later
// The poll period held from the start time: the slot after each round trip.
#include "cli/pollschedule.h"

#include <QTest>

// Checks psuctl::NextSlot row by row: nextSlot_data() fills a table of last slot, elapsed time,
// interval and expected slot, and Qt Test runs nextSlot() once for each row. The expected slot is
// the first one at or after the elapsed time, but at least one past the last.
class TestPollSchedule : public QObject {
    Q_OBJECT
private slots:
    void nextSlot_data();
    void nextSlot();
};

void TestPollSchedule::nextSlot_data()
{
    QTest::addColumn<qint64>("last");
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<qint64>("interval");
    QTest::addColumn<qint64>("next");
    QTest::newRow("first round trip short: slot 1") << qint64(0) << qint64(30) << qint64(333) << qint64(1);
    QTest::newRow("round trips do not add up: slot 10 at 3330")
        << qint64(9) << qint64(3030) << qint64(333) << qint64(10);
    QTest::newRow("ended exactly on the next slot") << qint64(0) << qint64(333) << qint64(333) << qint64(1);
    QTest::newRow("overran one slot: skipped") << qint64(0) << qint64(400) << qint64(333) << qint64(2);
    // 2700 / 333 is about 8.1, so slots 5 to 8 have passed and slot 9, at 2997, is next.
    QTest::newRow("overran three slots") << qint64(4) << qint64(2700) << qint64(333) << qint64(9);
    QTest::newRow("clock at the start") << qint64(0) << qint64(0) << qint64(100) << qint64(1);
}

void TestPollSchedule::nextSlot()
{
    QFETCH(qint64, last);
    QFETCH(qint64, elapsed);
    QFETCH(qint64, interval);
    QFETCH(qint64, next);
    QCOMPARE(psuctl::NextSlot(last, elapsed, interval), next);
}

QTEST_GUILESS_MAIN(TestPollSchedule)
#include "test_pollschedule.moc"
