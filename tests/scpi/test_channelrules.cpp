// SPDX-License-Identifier: GPL-3.0-or-later
// The rules a channel's commands decide by before anything is sent: a
// setpoint against its protection levels, a step up or down, a protection
// delay, and the all-in-one reading's text.
#include "scpi/channelrules.h"

#include <QTest>

using namespace scpi;

// Data-driven Qt tests that call the rule functions directly with plain numbers or text and
// compare the verdict, with no link or module behind them. A slot ending in _data declares columns
// and rows; the slot without that ending runs once for each row and fetches the columns by name,
// so a column and its QFETCH must change together. Setpoints are counted in hundredths of a volt
// or ampere, delays in milliseconds. Setpoint rows hold int values that the test bodies narrow to
// 16 bits, so they must lie within 0 to 65535.
class TestChannelRules : public QObject {
    Q_OBJECT
private slots:
    void protectionConflict_data();
    void protectionConflict();
    void steps_data();
    void steps();
    void delays_data();
    void delays();
    void allMeasurements();
};

void TestChannelRules::protectionConflict_data()
{
    QTest::addColumn<int>("voltage");
    QTest::addColumn<int>("current");
    QTest::addColumn<bool>("ovpOn");
    QTest::addColumn<int>("ovpLevel");
    QTest::addColumn<bool>("ocpOn");
    QTest::addColumn<int>("ocpLevel");
    QTest::addColumn<QString>("conflict");

    // An empty string means no conflict. 32.00 V is far over the level of 0.10 V, but a protection
    // that is off does not count.
    QTest::newRow("both off, any level") << 3200 << 500 << false << 10 << false << 3 << "";
    QTest::newRow("below the OVP level") << 1199 << 100 << true << 1200 << false << 500 << "";
    // The comparison is strict: 12.00 V at a level of 12.00 V passes, 12.01 V does not.
    QTest::newRow("at the OVP level") << 1200 << 100 << true << 1200 << false << 500 << "";
    QTest::newRow("above the OVP level") << 1201 << 100 << true << 1200 << false << 500
                                         << "12.01 V above the over-voltage level 12.00 V";
    QTest::newRow("above the OCP level") << 500 << 81 << false << 3200 << true << 80
                                         << "0.81 A above the over-current level 0.80 A";
    QTest::newRow("OCP off, above its level") << 500 << 81 << false << 3200 << false << 80 << "";
    // 32.00 V is over 0.10 V and 5.00 A is over 0.03 A, yet one text comes back, and the voltage
    // takes precedence.
    QTest::newRow("both above: the voltage named")
        << 3200 << 500 << true << 10 << true << 3 << "32.00 V above the over-voltage level 0.10 V";
}

void TestChannelRules::protectionConflict()
{
    QFETCH(int, voltage);
    QFETCH(int, current);
    QFETCH(bool, ovpOn);
    QFETCH(int, ovpLevel);
    QFETCH(bool, ocpOn);
    QFETCH(int, ocpLevel);
    QFETCH(QString, conflict);
    // Each braced pair is a protection's switch and its level, over-voltage first.
    const std::string got = ProtectionConflict(std::uint16_t(voltage), std::uint16_t(current),
                                               {ovpOn, std::uint16_t(ovpLevel)}, {ocpOn, std::uint16_t(ocpLevel)});
    QCOMPARE(QString::fromStdString(got), conflict);
}

void TestChannelRules::steps_data()
{
    QTest::addColumn<int>("present");
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("up");
    QTest::addColumn<bool>("voltage");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("next");
    QTest::newRow("5.00 V up 0.01") << 500 << 1 << true << true << 0 << 501;
    QTest::newRow("5.00 V down 0.50") << 500 << 50 << false << true << 0 << 450;
    QTest::newRow("up to the top exactly") << 3100 << 100 << true << true << 0 << 3200;
    // 3150 + 100 = 3250 passes the top of 3200 and must give an error, not 3200. The last 0 is a
    // filler: steps() compares the result only when there is no error.
    QTest::newRow("beyond the top: refused, not clamped")
        << 3150 << 100 << true << true << int(err::kDataOutOfRange) << 0;
    // With voltage false the current limits apply: 13 - 10 = 3, so 0.03 A is still accepted.
    QTest::newRow("down to the bottom exactly") << 13 << 10 << false << false << 0 << 3;
    // 5 - 10 is negative, which an unsigned 16-bit setpoint cannot hold; a range error is
    // expected, not a wrapped value.
    QTest::newRow("below the bottom") << 5 << 10 << false << false << int(err::kDataOutOfRange) << 0;
}

void TestChannelRules::steps()
{
    QFETCH(int, present);
    QFETCH(int, step);
    QFETCH(bool, up);
    QFETCH(bool, voltage);
    QFETCH(int, error);
    QFETCH(int, next);
    const SetpointValue v = StepSetpoint(std::uint16_t(present), std::uint16_t(step), up,
                                         voltage ? kVoltageLimits : kCurrentLimits);
    QCOMPARE(v.error, error);
    if (error == 0)
        QCOMPARE(int(v.hundredths), next);
}

void TestChannelRules::delays_data()
{
    QTest::addColumn<QString>("parameter");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("ms");
    QTest::addColumn<QString>("text");
    // A bare number is in seconds, and the text form has three decimals.
    QTest::newRow("0.25") << "0.25" << 0 << 250 << "0.250";
    QTest::newRow("250 ms") << "250 ms" << 0 << 250 << "0.250";
    QTest::newRow("1.5 S") << "1.5 S" << 0 << 1500 << "1.500";
    // 0.5 ms lies halfway between 0 and 1 and goes to the even 0; 1.5 ms in the next row goes to
    // the even 2.
    QTest::newRow("0.0005 half to even") << "0.0005" << 0 << 0 << "0.000";
    QTest::newRow("0.0015 half to even") << "0.0015" << 0 << 2 << "0.002";
    QTest::newRow("MAX") << "MAX" << 0 << 60000 << "60.000";
    QTest::newRow("DEF") << "DEF" << 0 << 0 << "0.000";
    QTest::newRow("MIN") << "MIN" << 0 << 0 << "0.000";
    QTest::newRow("61") << "61" << int(err::kDataOutOfRange) << 0 << "";
    QTest::newRow("-1") << "-1" << int(err::kDataOutOfRange) << 0 << "";
    QTest::newRow("1 V") << "1 V" << int(err::kInvalidSuffix) << 0 << "";
    QTest::newRow("ON") << "ON" << int(err::kIllegalParameterValue) << 0 << "";
}

void TestChannelRules::delays()
{
    QFETCH(QString, parameter);
    QFETCH(int, error);
    QFETCH(int, ms);
    QFETCH(QString, text);
    // ReadDelay takes a parsed parameter, so the text goes through the parser behind a dummy
    // header. Refused rows must parse too: "1 V" and "ON" are well formed and fail only in
    // ReadDelay.
    const ParsedUnit parsed = ParseUnit("X " + parameter.toStdString());
    QCOMPARE(parsed.error, 0);
    const IntegerValue v = ReadDelay(parsed.unit.parameters.at(0));
    QCOMPARE(v.error, error);
    if (error != 0)
        return;
    QCOMPARE(int(v.value), ms);
    QCOMPARE(QString::fromStdString(DelayText(v.value)), text);
}

void TestChannelRules::allMeasurements()
{
    psu::Reading r;
    // Power is worked out from the measured values: 1200 x 50 = 60000 ten-thousandths of a watt,
    // hence four decimals.
    r.registers = {2400, 1200, 50, 100, 1200, 1};
    QCOMPARE(QString::fromStdString(AllMeasurementsText(r)), QStringLiteral("12.00,0.50,6.0000"));
    // 3200 x 499 = 1596800 does not fit in 16 bits, so the product needs a wider type.
    r.registers = {2400, 3200, 499, 500, 3200, 1};
    QCOMPARE(QString::fromStdString(AllMeasurementsText(r)), QStringLiteral("32.00,4.99,159.6800"));
    r.registers = {2400, 1, 1, 500, 3200, 1};
    QCOMPARE(QString::fromStdString(PowerText(r)), QStringLiteral("0.0001"));
}

QTEST_APPLESS_MAIN(TestChannelRules)
#include "test_channelrules.moc"
