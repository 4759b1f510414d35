// SPDX-License-Identifier: GPL-3.0-or-later
// The step timer: it never fires before its deadline, a stop or a new start
// leaves no stray timeout behind, and a deadline already past fires at the
// event loop's next turn.
#include "seq/deadlinetimer.h"

#include <QSignalSpy>
#include <QTest>

#include <chrono>

using seq::DeadlineTimer;

namespace {
std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}   // namespace

class TestDeadlineTimer : public QObject {
    Q_OBJECT
private slots:
    void neverEarly_data();
    void neverEarly();
    void stopAndRestartLeaveOneTimeout();
    void pastDeadlineFiresNextTurn();
};

void TestDeadlineTimer::neverEarly_data()
{
    QTest::addColumn<std::int64_t>("leftNs");
    QTest::newRow("under a millisecond") << std::int64_t(300'000);
    QTest::newRow("between milliseconds") << std::int64_t(2'500'000);
    QTest::newRow("whole milliseconds") << std::int64_t(20'000'000);
}

void TestDeadlineTimer::neverEarly()
{
    QFETCH(std::int64_t, leftNs);
    DeadlineTimer timer;
#ifdef Q_OS_LINUX
    QVERIFY(timer.precise());
#endif
    for (int i = 0; i < 20; ++i) {
        std::int64_t firedNs = 0;
        auto c = connect(&timer, &DeadlineTimer::timeout, this, [&] { firedNs = nowNs(); });
        QSignalSpy spy(&timer, &DeadlineTimer::timeout);
        const std::int64_t deadline = nowNs() + leftNs;
        timer.start(leftNs);
        QVERIFY(timer.isActive());
        QVERIFY(spy.wait(2000));
        disconnect(c);
        QVERIFY2(firedNs >= deadline, qPrintable(QStringLiteral("%1 ns early").arg(deadline - firedNs)));
        QVERIFY(!timer.isActive());
    }
}

void TestDeadlineTimer::stopAndRestartLeaveOneTimeout()
{
    DeadlineTimer timer;
    QSignalSpy spy(&timer, &DeadlineTimer::timeout);
    timer.start(1'000'000);
    timer.stop();
    QVERIFY(!timer.isActive());
    // Moved while armed: one timeout, at the later deadline.
    timer.start(2'000'000);
    timer.start(30'000'000);
    QVERIFY(spy.wait(2000));
    // Nothing more comes: a stopped timer stays silent past where it was due.
    timer.start(5'000'000);
    timer.stop();
    QVERIFY(!spy.wait(40));   // well past both deadlines above
    QCOMPARE(spy.size(), 1);
}

void TestDeadlineTimer::pastDeadlineFiresNextTurn()
{
    DeadlineTimer timer;
    QSignalSpy spy(&timer, &DeadlineTimer::timeout);
    timer.start(-5'000'000);
    QCOMPARE(spy.size(), 0);   // not from inside start()
    QVERIFY(spy.wait(1000));
    QCOMPARE(spy.size(), 1);
}

QTEST_GUILESS_MAIN(TestDeadlineTimer)
#include "test_deadlinetimer.moc"
