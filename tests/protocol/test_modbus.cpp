// SPDX-License-Identifier: GPL-3.0-or-later
// Request frames, CRC-16 and hex rendering against the module's documented frames.
#include "tests/support/hexbytes.h"
#include "protocol/modbus.h"

#include <QTest>
#include <cmath>
#include <limits>

using namespace protocol;

Q_DECLARE_METATYPE(protocol::Bytes)

class TestModbus : public QObject {
    Q_OBJECT
private slots:
    void completeFrames_data();
    void completeFrames();
    void crcCheckString();
    void crcOneByteBody();
    void crcIgnoresBytesAfterLastIndexAndKeepsBody();
    void crcOverFrameIsZero_data();
    void crcOverFrameIsZero();
    void encodeSetpoint_data();
    void encodeSetpoint();
    void encodeSetpointRefusesWhatCannotBeEncoded_data();
    void encodeSetpointRefusesWhatCannotBeEncoded();
    void setpointFrameRefusesUnencodable();
    void appendHex();
};

void TestModbus::completeFrames_data()
{
    QTest::addColumn<Bytes>("frame");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("transcriptChars");

    QTest::newRow("01 03 00 00 00 06 C5 C8 read @1")
        << BuildReadFrame(1) << "01 03 00 00 00 06 C5 C8" << 24;
    QTest::newRow("F7 03 00 00 00 06 D1 5E read @247")
        << BuildReadFrame(247) << "F7 03 00 00 00 06 D1 5E" << 24;
    QTest::newRow("01 10 ... B1 04 set 1 A 12 V")
        << *BuildSetpointFrame(1, 1.00, 12.00) << "01 10 00 00 00 02 04 00 64 04 B0 B1 04" << 39;
    QTest::newRow("01 10 ... B7 01 set 5 A 32 V")
        << *BuildSetpointFrame(1, 5, 32) << "01 10 00 00 00 02 04 01 F4 0C 80 B7 01" << 39;
    QTest::newRow("01 06 00 02 00 01 E9 CA output on")
        << BuildOutputFrame(1, true) << "01 06 00 02 00 01 E9 CA" << 24;
    QTest::newRow("01 06 00 02 00 00 28 0A output off")
        << BuildOutputFrame(1, false) << "01 06 00 02 00 00 28 0A" << 24;
    QTest::newRow("00 06 00 00 00 02 09 DA new address 2")
        << BuildAddressFrame(2) << "00 06 00 00 00 02 09 DA" << 24;
}

void TestModbus::completeFrames()
{
    QFETCH(Bytes, frame);
    QFETCH(QString, expected);
    QFETCH(int, transcriptChars);

    QCOMPARE(frame, hexBytes(expected.toLatin1().constData()));
    const std::string hex = AppendHex({}, frame);
    QCOMPARE(int(hex.size()), transcriptChars);
    QCOMPARE(QString::fromStdString(hex), expected + ' ');
}

void TestModbus::crcCheckString()
{
    const std::string check = "123456789";
    const Bytes body(check.begin(), check.end());
    const Bytes frame = AppendCrc16(body, 8);
    QCOMPARE(frame.size(), std::size_t{11});
    QCOMPARE(frame[9], std::uint8_t{0x37});  // low byte first
    QCOMPARE(frame[10], std::uint8_t{0x4B});
}

void TestModbus::crcOneByteBody()
{
    QCOMPARE(AppendCrc16(Bytes{0x00}, 0), hexBytes("00 BF 40"));
}

void TestModbus::crcIgnoresBytesAfterLastIndexAndKeepsBody()
{
    const Bytes body = {0x01, 0x03, 0x00, 0x00, 0x00, 0x06, 0xEE, 0xEE, 0xEE};
    const Bytes copy = body;
    QCOMPARE(AppendCrc16(body, 5), hexBytes("01 03 00 00 00 06 C5 C8"));
    QCOMPARE(body, copy);
}

void TestModbus::crcOverFrameIsZero_data()
{
    QTest::addColumn<Bytes>("frame");
    QTest::newRow("01 03 00 00 00 06 C5 C8") << hexBytes("01 03 00 00 00 06 C5 C8");
    QTest::newRow("01 10 ... B7 01") << hexBytes("01 10 00 00 00 02 04 01 F4 0C 80 B7 01");
    QTest::newRow("01 03 0C ... A6 63 reply")
        << hexBytes("01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 63");
}

void TestModbus::crcOverFrameIsZero()
{
    QFETCH(Bytes, frame);
    QCOMPARE(Crc16(frame), std::uint16_t{0});
}

void TestModbus::encodeSetpoint_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("expected");
    QTest::newRow("0.03") << 0.03 << 3;
    QTest::newRow("0.1") << 0.1 << 10;
    QTest::newRow("5") << 5.0 << 500;
    QTest::newRow("32") << 32.0 << 3200;
    QTest::newRow("0.125 halfway to even") << 0.125 << 12;
    QTest::newRow("0.375 halfway to even") << 0.375 << 38;
    QTest::newRow("12.345") << 12.345 << 1234;
    QTest::newRow("2.675") << 2.675 << 268;
    QTest::newRow("1.005 product just below half") << 1.005 << 100;
    QTest::newRow("0") << 0.0 << 0;
    QTest::newRow("655.35 largest") << 655.35 << 65535;
}

void TestModbus::encodeSetpoint()
{
    QFETCH(double, value);
    QFETCH(int, expected);
    const auto r = EncodeSetpoint(value);
    QVERIFY(r.has_value());
    QCOMPARE(int(*r), expected);
}

void TestModbus::encodeSetpointRefusesWhatCannotBeEncoded_data()
{
    QTest::addColumn<double>("value");
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("+inf") << std::numeric_limits<double>::infinity();
    QTest::newRow("-inf") << -std::numeric_limits<double>::infinity();
    QTest::newRow("655.36 above 65535") << 655.36;
    QTest::newRow("-0.01 negative") << -0.01;
    QTest::newRow("1e300 product overflows") << 1e300;
}

void TestModbus::encodeSetpointRefusesWhatCannotBeEncoded()
{
    QFETCH(double, value);
    QVERIFY(!EncodeSetpoint(value).has_value());
}

void TestModbus::setpointFrameRefusesUnencodable()
{
    QVERIFY(!BuildSetpointFrame(1, std::nan(""), 5).has_value());
    QVERIFY(!BuildSetpointFrame(1, 2.5, 1e9).has_value());
}

void TestModbus::appendHex()
{
    QCOMPARE(AppendHex("Send: ", hexBytes("00 09 0A 0F 10 7F 80 FF")),
             std::string("Send: 00 09 0A 0F 10 7F 80 FF "));
    QCOMPARE(AppendHex("", Bytes{0x00}), std::string("00 "));
    QCOMPARE(AppendHex("kept", Bytes{}), std::string("kept"));
}

QTEST_APPLESS_MAIN(TestModbus)
#include "test_modbus.moc"
