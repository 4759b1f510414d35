// SPDX-License-Identifier: GPL-3.0-or-later
// The module's requests, their kinds, the setpoint encoding and its readings,
// against the module's documented frames and replies.
#include "tests/support/crc16.h"
#include "tests/support/hexbytes.h"
#include "psu/reading.h"
#include "psu/requests.h"

#include <QTest>

#include <limits>

using namespace psu;

// Checks both directions of the traffic with the supply: frames built from values, and values read
// back from frames and replies. Built frames are compared byte for byte with fixed hex and
// classified by KindOf, while SetpointsOf and OutputOf take the contents of a request apart again.
// On the value side EncodeSetpoint turns a double into a register in hundredths, and DecodeReading
// with TextsOf turns the six registers of a reply into display text. Input that does not fit gives
// an empty result, which the tests look for explicitly.
Q_DECLARE_METATYPE(psu::Bytes)
Q_DECLARE_METATYPE(psu::RequestKind)

namespace {

// A reply body with the tests' own CRC, as a transcript without the last space.
QString withCrc(std::initializer_list<std::uint8_t> body)
{
    // The explicit size matters: bodies hold 00 bytes, at which a plain C string would end.
    // QByteArray copies the data, so the initializer list need not outlive this statement.
    const QByteArray frame = testcrc::WithCrc(
        QByteArray(reinterpret_cast<const char*>(std::data(body)), qsizetype(body.size())));
    return QString::fromLatin1(frame.toHex(' ').toUpper());
}

}   // namespace

class TestModel : public QObject {
    Q_OBJECT
private slots:
    void requests_data();
    void requests();
    void requestsReadBack_data();
    void requestsReadBack();
    void encodeSetpoint_data();
    void encodeSetpoint();
    void encodeSetpointRefusesWhatCannotBeEncoded_data();
    void encodeSetpointRefusesWhatCannotBeEncoded();
    void decodeReading_data();
    void decodeReading();
    void refusesOtherShapes_data();
    void refusesOtherShapes();
    void formatHundredths();
    void limitsTable();
};

void TestModel::requests_data()
{
    QTest::addColumn<Bytes>("frame");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("transcriptChars");
    QTest::addColumn<RequestKind>("kind");

    QTest::newRow("01 03 00 00 00 06 C5 C8 read @1")
        << BuildReadFrame(1) << "01 03 00 00 00 06 C5 C8" << 24 << RequestKind::Read;
    QTest::newRow("F7 03 00 00 00 06 D1 5E read @247")
        << BuildReadFrame(247) << "F7 03 00 00 00 06 D1 5E" << 24 << RequestKind::Read;
    // Arguments are address, current and voltage, the last two in hundredths: 100 = 0064 and 1200
    // = 04B0, with the current in the first register.
    QTest::newRow("01 10 ... B1 04 set 1 A 12 V")
        << BuildSetpointFrame(1, 100, 1200) << "01 10 00 00 00 02 04 00 64 04 B0 B1 04" << 39 << RequestKind::Setpoints;
    QTest::newRow("01 10 ... B7 01 set 5 A 32 V")
        << BuildSetpointFrame(1, 500, 3200) << "01 10 00 00 00 02 04 01 F4 0C 80 B7 01" << 39 << RequestKind::Setpoints;
    QTest::newRow("01 06 00 02 00 01 E9 CA output on")
        << BuildOutputFrame(1, true) << "01 06 00 02 00 01 E9 CA" << 24 << RequestKind::Output;
    QTest::newRow("01 06 00 02 00 00 28 0A output off")
        << BuildOutputFrame(1, false) << "01 06 00 02 00 00 28 0A" << 24 << RequestKind::Output;
    // The new address 2 travels as the value for register 0, and the frame goes to address 0, the
    // Modbus broadcast. The output switch uses function 06 as well, so KindOf must look beyond the
    // function byte.
    QTest::newRow("00 06 00 00 00 02 09 DA new address 2")
        << BuildAddressFrame(2) << "00 06 00 00 00 02 09 DA" << 24 << RequestKind::Address;
}

void TestModel::requests()
{
    QFETCH(Bytes, frame);
    QFETCH(QString, expected);
    QFETCH(int, transcriptChars);
    QFETCH(RequestKind, kind);
    QCOMPARE(frame, hexBytes(expected.toLatin1().constData()));
    const std::string hex = protocol::AppendHex({}, frame);
    QCOMPARE(int(hex.size()), transcriptChars);
    // AppendHex puts a space after the last byte too, hence the added one; 8 bytes give 24
    // characters and 13 give 39.
    QCOMPARE(QString::fromStdString(hex), expected + ' ');
    QCOMPARE(KindOf(frame), kind);
}

// What the record file reads back of a request: its kind, the setpoints a
// set carries, the state an output switch asks for.
void TestModel::requestsReadBack_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<RequestKind>("kind");
    QTest::addColumn<int>("current");   // -1: none
    QTest::addColumn<int>("voltage");
    QTest::addColumn<int>("output");   // -1: none, 0 off, 1 on

    QTest::newRow("set 2.50 A 12.00 V") << "07 10 00 00 00 02 04 00 FA 04 B0 00 00" << RequestKind::Setpoints << 250
                                        << 1200 << -1;
    QTest::newRow("output on") << "01 06 00 02 00 01 E9 CA" << RequestKind::Output << -1 << -1 << 1;
    QTest::newRow("output off") << "01 06 00 02 00 00 28 0A" << RequestKind::Output << -1 << -1 << 0;
    // Function 06 like the output switch, but OutputOf must stay empty, or an address change would
    // be taken for a switching command.
    QTest::newRow("address change") << "00 06 00 00 00 02 09 DA" << RequestKind::Address << -1 << -1 << -1;
    QTest::newRow("read") << "01 03 00 00 00 06 C5 C8" << RequestKind::Read << -1 << -1 << -1;
    // The kind is still recognised, but the voltage register is absent, so neither setpoint is
    // given, not even the complete current.
    QTest::newRow("set cut short") << "01 10 00 00 00 02 04 00 FA" << RequestKind::Setpoints << -1 << -1 << -1;
    QTest::newRow("function 04") << "01 04 00 00 00 06 70 08" << RequestKind::Unknown << -1 << -1 << -1;
    QTest::newRow("one byte") << "01" << RequestKind::Unknown << -1 << -1 << -1;
    QTest::newRow("empty") << "" << RequestKind::Unknown << -1 << -1 << -1;
}

void TestModel::requestsReadBack()
{
    QFETCH(QString, request);
    QFETCH(RequestKind, kind);
    QFETCH(int, current);
    QFETCH(int, voltage);
    QFETCH(int, output);
    const Bytes frame = hexBytes(request.toLatin1().constData());
    QCOMPARE(KindOf(frame), kind);
    const auto sent = SetpointsOf(frame);
    // -1 stands for an empty optional; it cannot clash with a value, as a register holds 0 to
    // 65535.
    QCOMPARE(sent ? int(sent->current) : -1, current);
    QCOMPARE(sent ? int(sent->voltage) : -1, voltage);
    const auto on = OutputOf(frame);
    QCOMPARE(on ? int(*on) : -1, output);
}

void TestModel::encodeSetpoint_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("expected");
    QTest::newRow("0.03") << 0.03 << 3;
    QTest::newRow("0.1") << 0.1 << 10;
    QTest::newRow("5") << 5.0 << 500;
    QTest::newRow("32") << 32.0 << 3200;
    // 0.125 * 100 is exactly 12.5 and goes to the even 12; 37.5 goes to 38. Rounding half up would
    // give 13 in the first case.
    QTest::newRow("0.125 halfway to even") << 0.125 << 12;
    QTest::newRow("0.375 halfway to even") << 0.375 << 38;
    QTest::newRow("12.345") << 12.345 << 1234;
    // Rounding works on the double product: 2.675 * 100 comes out as 267.5 and goes to the even
    // 268, while 1.005 * 100 falls just short of 100.5 and gives 100.
    QTest::newRow("2.675") << 2.675 << 268;
    QTest::newRow("1.005 product just below half") << 1.005 << 100;
    QTest::newRow("0") << 0.0 << 0;
    QTest::newRow("655.35 largest") << 655.35 << 65535;
}

void TestModel::encodeSetpoint()
{
    QFETCH(double, value);
    QFETCH(int, expected);
    const auto r = EncodeSetpoint(value);
    QVERIFY(r.has_value());
    QCOMPARE(int(*r), expected);
}

void TestModel::encodeSetpointRefusesWhatCannotBeEncoded_data()
{
    QTest::addColumn<double>("value");
    // Converting a double outside the integer's range is undefined in C++, so the refusal must
    // come before the conversion. NaN needs care, since both "too small" and "too large" are false
    // for it.
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("+inf") << std::numeric_limits<double>::infinity();
    QTest::newRow("-inf") << -std::numeric_limits<double>::infinity();
    QTest::newRow("655.36 above 65535") << 655.36;
    QTest::newRow("-0.01 negative") << -0.01;
    QTest::newRow("1e9 A") << 1e9;
    QTest::newRow("1e300 product overflows") << 1e300;
}

void TestModel::encodeSetpointRefusesWhatCannotBeEncoded()
{
    QFETCH(double, value);
    QVERIFY(!EncodeSetpoint(value).has_value());
}

void TestModel::decodeReading_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("texts");   // AI_SHOW(0..2), CC, CV, caption

    // Registers in order: 0960 = 2400, 04B0 = 1200 and 0032 = 50 are measured and get a unit; 0064
    // = 100 and 04B0 are the setpoints without one; 0001 is the output.
    QTest::newRow("24.00V 12.00V 0.50A ON") << "01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 63"
                                            << QStringList{"24.00V", "12.00V", "0.50A", "1.00", "12.00", "ON"};
    // Only the whole value 1 counts as ON. 0100 would pass if the two bytes were swapped, and 0002
    // and FFFF if any nonzero value did.
    for (std::uint16_t state : {0x0000, 0x0002, 0x0100, 0xFFFF})
        QTest::addRow("output register %04X is OFF", state)
            << withCrc({0x01, 0x03, 0x0C, 0x09, 0x60, 0x04, 0xB0, 0x00, 0x32, 0x00, 0x64, 0x04, 0xB0,
                        std::uint8_t(state >> 8), std::uint8_t(state & 0xFF)})
            << QStringList{"24.00V", "12.00V", "0.50A", "1.00", "12.00", "OFF"};
    QTest::newRow("FFFF is 655.35, 0 is 0.00")
        << withCrc({0x01, 0x03, 0x0C, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x05, 0x04, 0xD2, 0x00, 0x00, 0x00, 0x01})
        << QStringList{"0.00V", "655.35V", "0.05A", "12.34", "0.00", "ON"};
}

void TestModel::decodeReading()
{
    QFETCH(QString, reply);
    QFETCH(QStringList, texts);
    const auto r = DecodeReading(hexBytes(reply.toLatin1().constData()));
    // Ends the test on an empty result, so the dereference below is not reached without a reading.
    QVERIFY(r);
    const ReadingTexts t = TextsOf(*r);
    const QStringList got{QString::fromStdString(t.measured[0]),     QString::fromStdString(t.measured[1]),
                          QString::fromStdString(t.measured[2]),     QString::fromStdString(t.currentSetpoint),
                          QString::fromStdString(t.voltageSetpoint), QString::fromStdString(t.outputCaption)};
    QCOMPARE(got, texts);
    QCOMPARE(QString::fromStdString(ValueText(*r, ReadSlot::VoltageSetpoint)), texts[4]);
}

void TestModel::refusesOtherShapes_data()
{
    QTest::addColumn<QString>("reply");
    QTest::newRow("write echo 01 06 00 02 00 01 E9 CA") << "01 06 00 02 00 01 E9 CA";
    QTest::newRow("one register 01 03 02 09 60 ..") << "01 03 02 09 60 BE 0C";
    QTest::newRow("five registers") << "01 03 0A 09 60 04 B0 00 32 00 64 04 B0 00 00";
    QTest::newRow("eight registers") << "01 03 10 09 60 04 B0 00 32 00 64 04 B0 00 01 00 00 00 00 00 00";
    // The length fits a six-register reply; what differs in this row and the next is one header
    // byte, 0E instead of 0C and 04 instead of 03.
    QTest::newRow("byte count 0E in 17 bytes") << "01 03 0E 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 63";
    QTest::newRow("function 04") << "01 04 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 63";
    QTest::newRow("16 of 17 bytes") << "01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6";
    QTest::newRow("18 bytes") << "01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 63 00";
    QTest::newRow("empty") << "";
}

void TestModel::refusesOtherShapes()
{
    QFETCH(QString, reply);
    QVERIFY(!DecodeReading(hexBytes(reply.toLatin1().constData())));
}

void TestModel::formatHundredths()
{
    QCOMPARE(FormatHundredths(0), std::string("0.00"));
    // The part after the point is padded to two digits; without that 5 would read 0.5, ten times
    // too much.
    QCOMPARE(FormatHundredths(5), std::string("0.05"));
    QCOMPARE(FormatHundredths(1234), std::string("12.34"));
    QCOMPARE(FormatHundredths(65535), std::string("655.35"));
}

void TestModel::limitsTable()
{
    // 0.03 .. 5.00 A and 0.10 .. 32.00 V, defaults 2.50 A and 5.00 V, one count a step.
    QCOMPARE(LimitsOf(Quantity::Current).lower, 3);
    // Limits are in hundredths, the scale of the registers, so they compare directly with encoded
    // values: 500 is 5.00 A.
    QCOMPARE(LimitsOf(Quantity::Current).upper, 500);
    QCOMPARE(LimitsOf(Quantity::Current).defaultValue, 250);
    QCOMPARE(LimitsOf(Quantity::Voltage).lower, 10);
    QCOMPARE(LimitsOf(Quantity::Voltage).upper, 3200);
    QCOMPARE(LimitsOf(Quantity::Voltage).defaultValue, 500);
    QCOMPARE(QString(kVoltageLimits.unit), "V");
}

QTEST_APPLESS_MAIN(TestModel)
#include "test_model.moc"
