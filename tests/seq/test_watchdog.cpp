// SPDX-License-Identifier: GPL-3.0-or-later
// The host's watchdog: trips once when the delay passes without a command,
// stays latched until cleared, and never trips disarmed.
#include "seq/watchdog.h"

#include <QTest>

class TestWatchdog : public QObject {
    Q_OBJECT
private slots:
    void trips_data();
    void trips();
    void latchedUntilCleared();
};

void TestWatchdog::trips_data()
{
    QTest::addColumn<qint64>("delay");
    QTest::addColumn<QList<qint64>>("commands");   // times of the commands
    QTest::addColumn<qint64>("tripsAt");           // -1: never within 100 s

    QTest::newRow("no command: at the delay") << qint64(5000) << QList<qint64>{} << qint64(5000);
    QTest::newRow("fed: counted from the last command")
        << qint64(5000) << QList<qint64>{1000, 4999, 9000} << qint64(14000);
    QTest::newRow("fed in time for ever") << qint64(5000) << [] {
        QList<qint64> l;
        for (qint64 t = 4000; t < 100'000; t += 4000)
            l.append(t);
        return l;
    }() << qint64(-1);
    QTest::newRow("disarmed: never") << qint64(0) << QList<qint64>{} << qint64(-1);
}

void TestWatchdog::trips()
{
    QFETCH(qint64, delay);
    QFETCH(QList<qint64>, commands);
    QFETCH(qint64, tripsAt);
    seq::Watchdog w;
    w.arm(delay, 0);
    qint64 trippedAt = -1;
    for (qint64 t = 0; t < 100'000; ++t) {
        if (commands.contains(t))
            w.feed(t);
        if (w.check(t)) {
            QCOMPARE(trippedAt, qint64(-1));   // once only
            trippedAt = t;
        }
    }
    QCOMPARE(trippedAt, tripsAt);
}

void TestWatchdog::latchedUntilCleared()
{
    seq::Watchdog w;
    w.arm(1000, 0);
    QVERIFY(w.check(1000));
    w.feed(1500);   // a command after the trip does not undo it
    QVERIFY(w.tripped());
    QVERIFY(!w.check(5000));
    QCOMPARE(w.dueMs(), qint64(-1));
    w.clear(6000);
    QVERIFY(!w.tripped());
    QCOMPARE(w.dueMs(), qint64(7000));
    QVERIFY(!w.check(6999));
    QVERIFY(w.check(7000));
}

QTEST_APPLESS_MAIN(TestWatchdog)
#include "test_watchdog.moc"
