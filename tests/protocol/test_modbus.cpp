// SPDX-License-Identifier: GPL-3.0-or-later
// CRC-16 and hex rendering against the module's documented frames.
#include "tests/support/hexbytes.h"
#include "protocol/modbus.h"

#include <QTest>

using namespace protocol;

// Checks the CRC append, the CRC check and the hex rendering against fixed frames. AppendCrc16
// takes the index of the last body byte, not a count, and returns a new frame with the CRC low
// byte first; Crc16 over such a frame must then give zero.
Q_DECLARE_METATYPE(protocol::Bytes)

class TestModbus : public QObject {
    Q_OBJECT
private slots:
    void crcCheckString();
    void crcOneByteBody();
    void crcIgnoresBytesAfterLastIndexAndKeepsBody();
    void crcOverFrameIsZero_data();
    void crcOverFrameIsZero();
    void appendHex();
};

void TestModbus::crcCheckString()
{
    const std::string check = "123456789";
    const Bytes body(check.begin(), check.end());
    const Bytes frame = AppendCrc16(body, 8);
    QCOMPARE(frame.size(), std::size_t{11});
    QCOMPARE(frame[9], std::uint8_t{0x37});   // low byte first
    QCOMPARE(frame[10], std::uint8_t{0x4B});
}

void TestModbus::crcOneByteBody() { QCOMPARE(AppendCrc16(Bytes{0x00}, 0), hexBytes("00 BF 40")); }

void TestModbus::crcIgnoresBytesAfterLastIndexAndKeepsBody()
{
    // Index 5 covers six bytes, so the three EE bytes stay out of both the CRC and the result: 6 +
    // 2 = 8 bytes.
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
    QTest::newRow("01 03 0C ... A6 63 reply") << hexBytes("01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 63");
}

void TestModbus::crcOverFrameIsZero()
{
    QFETCH(Bytes, frame);
    QCOMPARE(Crc16(frame), std::uint16_t{0});
}

void TestModbus::appendHex()
{
    // 09 and 0F need their leading zero, and 80 and FF must not be sign-extended. The last byte
    // also gets a space, so 8 bytes add 24 characters.
    QCOMPARE(AppendHex("Send: ", hexBytes("00 09 0A 0F 10 7F 80 FF")), std::string("Send: 00 09 0A 0F 10 7F 80 FF "));
    QCOMPARE(AppendHex("", Bytes{0x00}), std::string("00 "));
    QCOMPARE(AppendHex("kept", Bytes{}), std::string("kept"));
}

QTEST_APPLESS_MAIN(TestModbus)
#include "test_modbus.moc"
