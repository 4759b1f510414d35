// SPDX-License-Identifier: GPL-3.0-or-later
// The module's requests, their kinds and its readings, against the module's
// documented frames and replies.
#include "tests/support/hexbytes.h"
#include "psu/reading.h"
#include "psu/requests.h"

#include <QTest>

using namespace psu;

Q_DECLARE_METATYPE(psu::Bytes)
Q_DECLARE_METATYPE(psu::RequestKind)

class TestModel : public QObject {
    Q_OBJECT
private slots:
    void requests_data();
    void requests();
    void decodeReading_data();
    void decodeReading();
    void refusesOtherShapes_data();
    void refusesOtherShapes();
    void limitsTable();
};

void TestModel::requests_data()
{
    QTest::addColumn<Bytes>("frame");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<RequestKind>("kind");

    QTest::newRow("01 03 00 00 00 06 C5 C8") << ReadRequest(1) << "01 03 00 00 00 06 C5 C8" << RequestKind::Read;
    QTest::newRow("01 10 ... 00 64 04 B0")
        << SetpointsRequest(1, 100, 1200) << "01 10 00 00 00 02 04 00 64 04 B0 B1 04" << RequestKind::Setpoints;
    QTest::newRow("01 10 ... 01 F4 0C 80")
        << SetpointsRequest(1, 500, 3200) << "01 10 00 00 00 02 04 01 F4 0C 80 B7 01" << RequestKind::Setpoints;
    QTest::newRow("01 06 00 02 00 01 E9 CA") << OutputRequest(1, true) << "01 06 00 02 00 01 E9 CA" << RequestKind::Output;
    QTest::newRow("01 06 00 02 00 00 28 0A") << OutputRequest(1, false) << "01 06 00 02 00 00 28 0A" << RequestKind::Output;
    QTest::newRow("00 06 00 00 00 02 09 DA") << AddressRequest(2) << "00 06 00 00 00 02 09 DA" << RequestKind::Address;
}

void TestModel::requests()
{
    QFETCH(Bytes, frame);
    QFETCH(QString, expected);
    QFETCH(RequestKind, kind);
    QCOMPARE(frame, hexBytes(expected.toLatin1().constData()));
    QCOMPARE(KindOf(frame), kind);
}

void TestModel::decodeReading_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("texts");   // AI_SHOW(0..2), CC, CV, caption

    const auto withCrc = [](std::vector<std::uint8_t> body) {
        const auto f = protocol::AppendCrc16(body, static_cast<std::uint8_t>(body.size() - 1));
        QString s;
        for (auto b : f)
            s += QString::asprintf("%02X ", b);
        return s.trimmed();
    };
    QTest::newRow("24.00V 12.00V 0.50A ON")
        << "01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 63"
        << QStringList{"24.00V", "12.00V", "0.50A", "1.00", "12.00", "ON"};
    for (std::uint16_t state : {0x0000, 0x0002, 0x0100})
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
    QVERIFY(r);
    const ReadingTexts t = TextsOf(*r);
    const QStringList got{QString::fromStdString(t.measured[0]), QString::fromStdString(t.measured[1]),
                          QString::fromStdString(t.measured[2]), QString::fromStdString(t.currentSetpoint),
                          QString::fromStdString(t.voltageSetpoint), QString::fromStdString(t.outputCaption)};
    QCOMPARE(got, texts);
    QCOMPARE(QString::fromStdString(ValueText(*r, ReadSlot::VoltageSetpoint)), texts[4]);
}

void TestModel::refusesOtherShapes_data()
{
    QTest::addColumn<QString>("reply");
    QTest::newRow("write echo 01 06 00 02 00 01 E9 CA") << "01 06 00 02 00 01 E9 CA";
    QTest::newRow("one register 01 03 02 09 60 ..") << "01 03 02 09 60 BE 0C";
    QTest::newRow("eight registers") << "01 03 10 09 60 04 B0 00 32 00 64 04 B0 00 01 00 00 00 00 00 00";
    QTest::newRow("byte count 0E in 17 bytes") << "01 03 0E 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 63";
    QTest::newRow("empty") << "";
}

void TestModel::refusesOtherShapes()
{
    QFETCH(QString, reply);
    QVERIFY(!DecodeReading(hexBytes(reply.toLatin1().constData())));
}

void TestModel::limitsTable()
{
    // 0.03 .. 5.00 A and 0.10 .. 32.00 V, defaults 2.50 A and 5.00 V, one count a step.
    QCOMPARE(LimitsOf(Quantity::Current).lower, 3);
    QCOMPARE(LimitsOf(Quantity::Current).upper, 500);
    QCOMPARE(LimitsOf(Quantity::Current).defaultValue, 250);
    QCOMPARE(LimitsOf(Quantity::Voltage).lower, 10);
    QCOMPARE(LimitsOf(Quantity::Voltage).upper, 3200);
    QCOMPARE(LimitsOf(Quantity::Voltage).defaultValue, 500);
    QCOMPARE(QString(kVoltageLimits.unit), "V");
}

QTEST_APPLESS_MAIN(TestModel)
#include "test_model.moc"
