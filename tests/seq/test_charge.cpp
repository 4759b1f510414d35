// SPDX-License-Identifier: GPL-3.0-or-later
// Charge profiles: the profile's text and its refusals, the charge and energy
// integrated from readings, and each of the three ends.
#include "seq/charge.h"

#include <QTest>

using seq::ChargeEnd;
using seq::ChargeMonitor;
using seq::ChargeSpec;
using seq::ParseChargeSpec;

// Feeds profile texts to ParseChargeSpec and timed readings to ChargeMonitor, and compares the
// results with known values. Texts are in volts, amperes, seconds and ampere-hours; parsed fields
// and readings are in hundredths of a volt or ampere, milliseconds and milliampere-hours. A
// monitor gathers state from one feed() to the next, so each test or row makes its own and feeds
// it rising times. Declaring ChargeEnd as a metatype lets it be a column of a test table.
Q_DECLARE_METATYPE(seq::ChargeEnd)

class TestCharge : public QObject {
    Q_OBJECT
private slots:
    void profiles_data();
    void profiles();
    void refused_data();
    void refused();
    void integrates();
    void ends_data();
    void ends();
};

void TestCharge::profiles_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("cv");
    QTest::addColumn<int>("cc");
    QTest::addColumn<int>("taper");
    QTest::addColumn<qint64>("taperHold");
    // Here and in the taper and charge columns, -1 means the profile sets no such end.
    QTest::addColumn<qint64>("maxMs");
    QTest::addColumn<qint64>("maxMilliAh");

    // 14.4 V becomes 1440 and 36000 s becomes 36,000,000 ms; with no taper-s in the text the hold
    // is 60 s.
    QTest::newRow("lead-acid example") << "cv=14.4,cc=2,taper=0.2,max-s=36000" << 1440 << 200 << 20 << qint64(60000)
                                       << qint64(36'000'000) << qint64(-1);
    QTest::newRow("taper hold given") << "cc=1,cv=4.2,taper=0.05,taper-s=300" << 420 << 100 << 5 << qint64(300000)
                                      << qint64(-1) << qint64(-1);
    QTest::newRow("charge only") << "cv=8.4,cc=0.5,max-ah=2.25" << 840 << 50 << -1 << qint64(60000) << qint64(-1)
                                 << qint64(2250);
}

void TestCharge::profiles()
{
    QFETCH(QString, text);
    QFETCH(int, cv);
    QFETCH(int, cc);
    QFETCH(int, taper);
    QFETCH(qint64, taperHold);
    QFETCH(qint64, maxMs);
    QFETCH(qint64, maxMilliAh);
    QString why;
    const auto profile = ParseChargeSpec(text, &why);
    // QVERIFY2 returns from the test on failure, so the dereferences below see only a parsed
    // profile.
    QVERIFY2(profile, qPrintable(why));
    QCOMPARE(int(profile->voltage), cv);
    QCOMPARE(int(profile->current), cc);
    QCOMPARE(profile->taperCurrent ? int(*profile->taperCurrent) : -1, taper);
    QCOMPARE(profile->taperHoldMs, taperHold);
    QCOMPARE(profile->maxMs.value_or(-1), maxMs);
    QCOMPARE(profile->maxMilliAh.value_or(-1), maxMilliAh);
}

void TestCharge::refused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("why");
    QTest::newRow("no end") << "cv=14.4,cc=2"
                            << "an end is needed";
    QTest::newRow("no cv") << "cc=2,taper=0.1"
                           << "cv and cc are both needed";
    QTest::newRow("cv above 32 V") << "cv=33,cc=2,taper=0.1"
                                   << "cv=33 is not a value from 0.10 to 32.00 V";
    // Equality is refused too: cc and taper are both 1 A here.
    QTest::newRow("taper not below cc") << "cv=14,cc=1,taper=1"
                                        << "taper must lie below cc";
    QTest::newRow("taper 0") << "cv=14,cc=1,taper=0"
                             << "taper=0 is not a value from 0.01";
    QTest::newRow("taper-s without taper") << "cv=14,cc=1,max-s=10,taper-s=5"
                                           << "taper-s needs taper";
    QTest::newRow("fractional seconds") << "cv=14,cc=1,max-s=1.5"
                                        << "max-s=1.5 is not a whole number";
    // 1.0001 Ah would be 1000.1 mAh, and the profile holds whole mAh.
    QTest::newRow("four decimals of Ah") << "cv=14,cc=1,max-ah=1.0001"
                                         << "max-ah=1.0001 is not a charge";
    QTest::newRow("unknown key") << "cv=14,cc=1,chemistry=lipo"
                                 << "unknown key \"chemistry\"";
    // max-s=5 supplies an end, so the repeated cv is the only fault.
    QTest::newRow("twice") << "cv=14,cc=1,cv=12,max-s=5"
                           << "cv is given twice";
    QTest::newRow("not key=value") << "14.4,2"
                                   << "\"14.4\" is not key=value";
}

void TestCharge::refused()
{
    QFETCH(QString, text);
    QFETCH(QString, why);
    QString got;
    QVERIFY(!ParseChargeSpec(text, &got));
    // The table may hold just a part of the message, such as the lower bound without the upper
    // one.
    QVERIFY2(got.contains(why), qPrintable(got));
}

void TestCharge::integrates()
{
    // 2 A at 12 V for an hour in readings every 333 ms: 2 Ah, 24 Wh; then a
    // linear fall to 0 A over 30 min at 12 V: another 0.5 Ah and 6 Wh.
    ChargeMonitor m(*ParseChargeSpec(QStringLiteral("cv=12,cc=2,max-s=86400"), nullptr));
    qint64 t = 0;
    for (; t <= 3'600'000; t += 333)
        QCOMPARE(m.feed(t, 1200, 200), ChargeEnd::None);
    // The loop leaves t one step past the last reading, at 3,600,063 ms. The last one fed was at
    // 3,599,730 ms, and the expected charge is scaled to that.
    const qint64 hourEnd = t - 333;
    const double ahAtHour = m.ampereHours();
    QVERIFY(qAbs(ahAtHour - 2.0 * hourEnd / 3'600'000.0) < 1e-9);
    QVERIFY(qAbs(m.wattHours() - 24.0 * hourEnd / 3'600'000.0) < 1e-9);
    QVERIFY(!m.constantVoltage());
    // This needs the mean of neighbouring readings: 200 steps of 9 s averaging 1 A give 1800 As,
    // or 0.5 Ah. Counting only the later reading of each pair would give 1791 As, 0.4975 Ah, far
    // outside the 1e-9 tolerance.
    for (qint64 s = 1; s <= 200; ++s)   // 0.01 A less every 9 s
        m.feed(hourEnd + s * 9000, 1200, std::uint16_t(200 - s));
    QVERIFY(qAbs(m.ampereHours() - ahAtHour - 0.5) < 1e-9);
    QVERIFY(qAbs(m.wattHours() - 24.0 * hourEnd / 3'600'000.0 - 6.0) < 1e-9);
    // The voltage was 12 V all along; only the current falling below cc changes the answer.
    QVERIFY(m.constantVoltage());
}

void TestCharge::ends_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<int>("currentAfter");   // from 10 s on, in hundredths
    QTest::addColumn<ChargeEnd>("end");
    QTest::addColumn<qint64>("endsAt");

    // Readings every second: 2 A for 10 s, then currentAfter.
    QTest::newRow("taper after its hold")
        << "cv=14,cc=2,taper=0.2,taper-s=30" << 19 << ChargeEnd::Taper << qint64(40000);
    QTest::newRow("at the threshold is not below")
        << "cv=14,cc=2,taper=0.2,taper-s=30,max-s=100" << 20 << ChargeEnd::Time << qint64(100000);
    // 72 As is exactly the limit, so reaching it is enough and the end comes with the 36 s
    // reading, not the one after.
    QTest::newRow("charge: 2 A for 36 s is 0.02 Ah")
        << "cv=14,cc=2,max-ah=0.02" << 200 << ChargeEnd::Charge << qint64(36000);
}

void TestCharge::ends()
{
    QFETCH(QString, profile);
    QFETCH(int, currentAfter);
    QFETCH(ChargeEnd, end);
    QFETCH(qint64, endsAt);
    ChargeMonitor m(*ParseChargeSpec(profile, nullptr));
    // 200 s runs past the latest expected end, 100 s, so a missed end falls through to QFAIL.
    for (qint64 t = 0; t <= 200'000; t += 1000) {
        const ChargeEnd e = m.feed(t, 1400, t < 10'000 ? 200 : std::uint16_t(currentAfter));
        if (e != ChargeEnd::None) {
            QCOMPARE(e, end);
            QCOMPARE(t, endsAt);
            return;
        }
    }
    QFAIL("the charge never ended");
}

QTEST_APPLESS_MAIN(TestCharge)
#include "test_charge.moc"
