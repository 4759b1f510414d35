// SPDX-License-Identifier: GPL-3.0-or-later
// The set command's rules on the two setpoint texts: defaults, limits,
// rounding half to even, and refusal of text that is not a plain decimal.
#include "link/setpoints.h"

#include <QTest>

using comlink::ApplySetpointRules;

// Two data-driven tests of ApplySetpointRules. Qt Test runs a slot once for each row its _data
// function adds. An accepted pair of texts comes back as an object with two register values in
// hundredths (2.50 A is 250) and the texts to show for them; a refused pair comes back as a result
// that tests false.
class TestSetpoints : public QObject {
    Q_OBJECT
private slots:
    void rules_data();
    void rules();
    void refused_data();
    void refused();
};

void TestSetpoints::rules_data()
{
    // Column names and types must match the QFETCH calls in rules(), and a row's values follow
    // this order.
    QTest::addColumn<QString>("currentText");
    QTest::addColumn<QString>("voltageText");
    QTest::addColumn<int>("currentRegister");
    QTest::addColumn<int>("voltageRegister");
    QTest::addColumn<QString>("shownCurrent");
    QTest::addColumn<QString>("shownVoltage");

    QTest::newRow("both empty: defaults") << "" << "" << 250 << 500 << "2.50" << "5.00";
    QTest::newRow("9 and 40: upper limits") << "9" << "40" << 500 << 3200 << "5.00" << "32.00";
    QTest::newRow("0 and 0.05: lower limits") << "0" << "0.05" << 3 << 10 << "0.03" << "0.10";
    QTest::newRow("0.03 is not above the lower limit") << "0.03" << "5" << 3 << 500 << "0.03" << "5.00";
    QTest::newRow("0.1 V is not above the lower limit") << "1" << "0.1" << 100 << 10 << "1.00" << "0.10";
    // 0.125 is 12.5 hundredths and goes to the even 12; in the next row 123.5 goes to the even
    // 124. Rounding ties always up or always down would fail one of the two.
    QTest::newRow("0.125 V: half to even") << "1" << "0.125" << 100 << 12 << "1.00" << "0.12";
    QTest::newRow("1.235 V: half to even") << "1" << "1.235" << 100 << 124 << "1.00" << "1.24";
    QTest::newRow("1 and 12") << "1" << "12" << 100 << 1200 << "1.00" << "12.00";
    QTest::newRow(".5 and 3.3") << ".5" << "3.3" << 50 << 330 << "0.50" << "3.30";
    QTest::newRow("2. and 32") << "2." << "32" << 200 << 3200 << "2.00" << "32.00";
    QTest::newRow("5 A exactly") << "5" << "" << 500 << 500 << "5.00" << "5.00";
}

void TestSetpoints::rules()
{
    QFETCH(QString, currentText);
    QFETCH(QString, voltageText);
    QFETCH(int, currentRegister);
    QFETCH(int, voltageRegister);
    QFETCH(QString, shownCurrent);
    QFETCH(QString, shownVoltage);

    const auto s = ApplySetpointRules(currentText, voltageText);
    // Ends the row on a refusal, before the result is dereferenced.
    QVERIFY(s);
    QCOMPARE(int(s->currentRegister), currentRegister);
    QCOMPARE(int(s->voltageRegister), voltageRegister);
    QCOMPARE(s->currentText(), shownCurrent);
    QCOMPARE(s->voltageText(), shownVoltage);
}

void TestSetpoints::refused_data()
{
    QTest::addColumn<QString>("currentText");
    QTest::addColumn<QString>("voltageText");
    // A row sets one bad text beside a good one, so a refusal can be traced to a single box.
    QTest::newRow("lone point") << "." << "5";
    QTest::newRow("two points") << "1.2.3" << "5";
    QTest::newRow("letters") << "1" << "abc";
    QTest::newRow("exponent") << "1e0" << "5";
    // A sign is refused outright, not raised to the lower limit as 0 is.
    QTest::newRow("sign") << "-1" << "5";
    QTest::newRow("comma") << "1" << "2,5";
    QTest::newRow("blank") << " 1" << "5";
}

void TestSetpoints::refused()
{
    QFETCH(QString, currentText);
    QFETCH(QString, voltageText);
    QVERIFY(!ApplySetpointRules(currentText, voltageText));
}

QTEST_GUILESS_MAIN(TestSetpoints)
#include "test_setpoints.moc"
