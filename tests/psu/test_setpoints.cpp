// SPDX-License-Identifier: GPL-3.0-or-later
// The set command's rules on the two setpoint texts: defaults, limits,
// rounding half to even on the decimal text, and refusal of text that is not
// a plain decimal; the strict rule psuctl applies without --clamp.
#include "psu/setpoints.h"

#include "psu/requests.h"

#include <QTest>

using psu::ApplySetpointRules;

// Checks two ways of turning typed setpoint text into register values in hundredths.
// ApplySetpointRules takes both texts at once, replaces empty ones by defaults, pulls values
// outside the limits to the nearest limit, and refuses the pair if one text is malformed.
// CheckSetpointText takes one text with its limits and does not correct it, but names the reason
// for a refusal. Both round half to even on the decimal digits, not on a double. The last test
// sends each register value through InUnits and EncodeSetpoint and expects it back unchanged.
class TestSetpoints : public QObject {
    Q_OBJECT
private slots:
    void rules_data();
    void rules();
    void refused_data();
    void refused();
    void strict_data();
    void strict();
    void registersScaleBackExactly();
};

void TestSetpoints::rules_data()
{
    QTest::addColumn<QString>("currentText");
    QTest::addColumn<QString>("voltageText");
    QTest::addColumn<int>("currentRegister");
    QTest::addColumn<int>("voltageRegister");
    QTest::addColumn<QString>("shownCurrent");
    QTest::addColumn<QString>("shownVoltage");

    // An empty text is not a refusal here: it stands for 2.50 A or 5.00 V. The strict check
    // refuses the same input as Empty.
    QTest::newRow("both empty: defaults") << ""
                                          << "" << 250 << 500 << "2.50"
                                          << "5.00";
    QTest::newRow("9 and 40: upper limits") << "9"
                                            << "40" << 500 << 3200 << "5.00"
                                            << "32.00";
    QTest::newRow("0 and 0.05: lower limits") << "0"
                                              << "0.05" << 3 << 10 << "0.03"
                                              << "0.10";
    QTest::newRow("0.03 is not above the lower limit") << "0.03"
                                                       << "5" << 3 << 500 << "0.03"
                                                       << "5.00";
    QTest::newRow("0.1 V is not above the lower limit") << "1"
                                                        << "0.1" << 100 << 10 << "1.00"
                                                        << "0.10";
    // 12.5 counts go to the even 12, and in the next row 123.5 go to the even 124.
    QTest::newRow("0.125 V: half to even") << "1"
                                           << "0.125" << 100 << 12 << "1.00"
                                           << "0.12";
    QTest::newRow("1.235 V: half to even") << "1"
                                           << "1.235" << 100 << 124 << "1.00"
                                           << "1.24";
    QTest::newRow("1 and 12") << "1"
                              << "12" << 100 << 1200 << "1.00"
                              << "12.00";
    // Digits may be missing on one side of the point: .5 and the 2. of the next row are read as
    // numbers, while a lone point is refused.
    QTest::newRow(".5 and 3.3") << ".5"
                                << "3.3" << 50 << 330 << "0.50"
                                << "3.30";
    QTest::newRow("2. and 32") << "2."
                               << "32" << 200 << 3200 << "2.00"
                               << "32.00";
    QTest::newRow("5 A exactly") << "5"
                                 << "" << 500 << 500 << "5.00"
                                 << "5.00";
    // Limits compared with the exact decimal, then half to even on the text.
    QTest::newRow("32.005 V is above 32: the limit") << "1"
                                                     << "32.005" << 100 << 3200 << "1.00"
                                                     << "32.00";
    // Above the limit as written, so it is not clamped, yet 3.01 counts round to the same 3.
    QTest::newRow("0.0301 A is above 0.03: 3") << "0.0301"
                                               << "5" << 3 << 500 << "0.03"
                                               << "5.00";
    QTest::newRow("0.035 A: 4") << "0.035"
                                << "5" << 4 << 500 << "0.04"
                                << "5.00";
    // Exactly 54.5 counts on the decimal text, so the even 54. As a double, .545 * 100 lands
    // slightly above the half and would give 55; 8.005 in the next row behaves the same way.
    QTest::newRow(".545 A: 54, not 55") << ".545"
                                        << "5" << 54 << 500 << "0.54"
                                        << "5.00";
    QTest::newRow("8.005 V: 800, not 801") << "1"
                                           << "8.005" << 100 << 800 << "1.00"
                                           << "8.00";
    QTest::newRow("4.995 A: 500") << "4.995"
                                  << "5" << 500 << 500 << "5.00"
                                  << "5.00";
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
    QVERIFY(s);
    QCOMPARE(int(s->currentRegister), currentRegister);
    QCOMPARE(int(s->voltageRegister), voltageRegister);
    // The shown text follows the register, not the input: 0.125 V is shown as 0.12.
    QCOMPARE(s->currentText(), shownCurrent);
    QCOMPARE(s->voltageText(), shownVoltage);
}

void TestSetpoints::refused_data()
{
    QTest::addColumn<QString>("currentText");
    QTest::addColumn<QString>("voltageText");
    // In every row one of the two texts is valid, so a single malformed one must refuse the pair.
    // Blanks are not trimmed, and a comma is no decimal point.
    QTest::newRow("lone point") << "."
                                << "5";
    QTest::newRow("two points") << "1.2.3"
                                << "5";
    QTest::newRow("letters") << "1"
                             << "abc";
    QTest::newRow("exponent") << "1e0"
                              << "5";
    QTest::newRow("sign") << "-1"
                          << "5";
    QTest::newRow("comma") << "1"
                           << "2,5";
    QTest::newRow("blank") << " 1"
                           << "5";
    QTest::newRow("blank inside") << "2"
                                  << "1 2";
}

void TestSetpoints::refused()
{
    QFETCH(QString, currentText);
    QFETCH(QString, voltageText);
    QVERIFY(!ApplySetpointRules(currentText, voltageText));
}

void TestSetpoints::strict_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("voltage");
    QTest::addColumn<int>("refusal");   // psu::SetpointRefusal
    QTest::addColumn<int>("hundredths");

    using R = psu::SetpointRefusal;
    // Refused texts report 0 hundredths. That lies below both lower limits, 3 and 10, so it cannot
    // be mistaken for an accepted value.
    QTest::newRow("empty current") << "" << false << int(R::Empty) << 0;
    QTest::newRow("empty voltage") << "" << true << int(R::Empty) << 0;
    QTest::newRow("1.2.3") << "1.2.3" << false << int(R::NotANumber) << 0;
    QTest::newRow("99 A") << "99" << false << int(R::OutOfRange) << 0;
    QTest::newRow("330 V") << "330" << true << int(R::OutOfRange) << 0;
    QTest::newRow("0 A") << "0" << false << int(R::OutOfRange) << 0;
    QTest::newRow("0.05 V") << "0.05" << true << int(R::OutOfRange) << 0;
    // Rounding comes before the range check: 2.5 counts become the even 2, below the minimum 3,
    // and in the next row 501.5 become 502, above 500.
    QTest::newRow("0.025 A: 0.02") << "0.025" << false << int(R::OutOfRange) << 0;
    QTest::newRow("5.015 A: 5.02") << "5.015" << false << int(R::OutOfRange) << 0;
    QTest::newRow("32.006 V: 32.01") << "32.006" << true << int(R::OutOfRange) << 0;
    QTest::newRow("0.03 A") << "0.03" << false << int(R::None) << 3;
    QTest::newRow("5 A") << "5" << false << int(R::None) << 500;
    // Above 5 A as written but accepted, since 500.5 counts round to the even 500. At the low end
    // 0.095 V passes likewise: 9.5 counts become 10.
    QTest::newRow("5.005 A: 5.00") << "5.005" << false << int(R::None) << 500;
    QTest::newRow("0.035 A: 0.04") << "0.035" << false << int(R::None) << 4;
    QTest::newRow("0.095 V: 0.10") << "0.095" << true << int(R::None) << 10;
    QTest::newRow("32.005 V: 32.00") << "32.005" << true << int(R::None) << 3200;
    QTest::newRow("0.125 V: 0.12") << "0.125" << true << int(R::None) << 12;
}

void TestSetpoints::strict()
{
    QFETCH(QString, text);
    QFETCH(bool, voltage);
    QFETCH(int, refusal);
    QFETCH(int, hundredths);
    const auto c = psu::CheckSetpointText(text, voltage ? psu::kVoltageLimits : psu::kCurrentLimits);
    QCOMPARE(int(c.refusal), refusal);
    QCOMPARE(int(c.hundredths), hundredths);
}

// A register value in amperes or volts scales back to exactly the register,
// for every value a register can hold.
void TestSetpoints::registersScaleBackExactly()
{
    // r is an int because a 16-bit counter would wrap from FFFF to 0 and the loop would not end.
    for (int r = 0; r <= 0xFFFF; ++r) {
        // Hundredths such as 0.03 have no exact binary double, so it is the rounding in
        // EncodeSetpoint that brings the count back to the same integer.
        const auto encoded = psu::EncodeSetpoint(psu::InUnits(std::uint16_t(r)));
        QVERIFY(encoded);
        if (int(*encoded) != r)
            QFAIL(qPrintable(QStringLiteral("register %1 scales back to %2").arg(r).arg(*encoded)));
    }
}

QTEST_GUILESS_MAIN(TestSetpoints)
#include "test_setpoints.moc"
