// Reply check and read-reply decoding on transcript text.
#include "tests/support/hexbytes.h"
#include "protocol/modbus.h"
#include "protocol/reply.h"

#include <QTest>

using namespace protocol;

Q_DECLARE_METATYPE(protocol::ReplyVerdict)

namespace {

// The module's answer to a read at address 1: registers 2400, 1200, 50, 100, 1200, 1.
constexpr const char* kReadReply = "01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 63";
constexpr const char* kReadRequest = "01 03 00 00 00 06 C5 C8";

// A reply at address 1, function 3, with the given register bytes and a right CRC.
std::string readReplyWith(const char* registerHex)
{
    Bytes body = hexBytes(registerHex);
    body.insert(body.begin(), {0x01, 0x03, static_cast<std::uint8_t>(body.size())});
    return AppendHex({}, AppendCrc16(body, static_cast<std::uint8_t>(body.size() - 1)));
}

std::string withCrc(const char* bodyHex)
{
    const Bytes body = hexBytes(bodyHex);
    return AppendHex({}, AppendCrc16(body, static_cast<std::uint8_t>(body.size() - 1)));
}

} // namespace

class TestReply : public QObject {
    Q_OBJECT
private slots:
    void judge_data();
    void judge();
    void boundedTranscriptKeepsTheVerdict();
    void splitReceiveEqualsWhole();
    void decodeExample();
    void decodeOutputState_data();
    void decodeOutputState();
    void decodeExtremes();
    void decodeEightRegisters();
    void decodeShortReadReplies();
    void decodeLeavesEverythingForOtherTexts_data();
    void decodeLeavesEverythingForOtherTexts();
    void formatHundredths();
};

void TestReply::judge_data()
{
    QTest::addColumn<std::string>("sent");
    QTest::addColumn<std::string>("received");
    QTest::addColumn<ReplyVerdict>("verdict");

    const std::string read = transcriptOf(kReadRequest);
    QTest::newRow("read reply 17 bytes") << read << transcriptOf(kReadReply) << ReplyVerdict::Accepted;
    QTest::newRow("nothing received") << read << std::string() << ReplyVerdict::NoReply;
    QTest::newRow("output-on echo")
        << transcriptOf("01 06 00 02 00 01 E9 CA") << transcriptOf("01 06 00 02 00 01 E9 CA")
        << ReplyVerdict::Accepted;
    QTest::newRow("setpoint write reply")
        << transcriptOf("01 10 00 00 00 02 04 00 64 04 B0 B1 04") << withCrc("01 10 00 00 00 02")
        << ReplyVerdict::Accepted;
    QTest::newRow("broadcast echo")
        << transcriptOf("00 06 00 00 00 02 09 DA") << transcriptOf("00 06 00 00 00 02 09 DA")
        << ReplyVerdict::Accepted;
    QTest::newRow("broadcast answered from address 1")
        << transcriptOf("00 06 00 00 00 02 09 DA") << withCrc("01 06 00 00 00 02")
        << ReplyVerdict::WrongPrefix;
    QTest::newRow("7-byte reply") << read << withCrc("01 03 02 09 60") << ReplyVerdict::Accepted;
    QTest::newRow("15-byte reply") << read << withCrc("01 03 0A 09 60 04 B0 00 32 00 64 04 B0")
                                   << ReplyVerdict::Accepted;
    QTest::newRow("21-byte reply")
        << read << withCrc("01 03 10 09 60 04 B0 00 32 00 64 04 B0 00 01 00 00 00 00")
        << ReplyVerdict::Accepted;
    QTest::newRow("exception reply") << read << withCrc("01 83 02") << ReplyVerdict::WrongPrefix;
    QTest::newRow("other address") << read << readReplyWith("09 60 04 B0 00 32 00 64 04 B0 00 01")
                                                  .replace(0, 2, "02")
                                   << ReplyVerdict::WrongPrefix;
    QTest::newRow("wrong CRC")
        << read << transcriptOf("01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 64")
        << ReplyVerdict::BadCrc;
    QTest::newRow("one data bit flipped")
        << read << transcriptOf("01 03 0C 09 60 04 B0 00 33 00 64 04 B0 00 01 A6 63")
        << ReplyVerdict::BadCrc;
    QTest::newRow("incomplete")
        << read << transcriptOf("01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00") << ReplyVerdict::WrongLength;
    QTest::newRow("stray byte before reply")
        << read << transcriptOf("C8 01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 63")
        << ReplyVerdict::WrongPrefix;
    QTest::newRow("stray bytes after reply")
        << read << transcriptOf("01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 63 00")
        << ReplyVerdict::WrongLength;
    QTest::newRow("single matching byte") << read << transcriptOf("01") << ReplyVerdict::WrongPrefix;
    QTest::newRow("lowercase transcript")
        << read << std::string("01 03 0c 09 60 04 b0 00 32 00 64 04 b0 00 01 a6 63 ")
        << ReplyVerdict::BadTranscript;
}

void TestReply::judge()
{
    QFETCH(std::string, sent);
    QFETCH(std::string, received);
    QFETCH(ReplyVerdict, verdict);
    QCOMPARE(VerdictName(JudgeReply(sent, received)), VerdictName(verdict));
}

void TestReply::boundedTranscriptKeepsTheVerdict()
{
    const std::string sent = transcriptOf(kReadRequest);
    const Bytes reply = hexBytes(kReadReply);

    // A good reply followed by an hour of babble at 9600 baud (~3.5 MB).
    ReceiveTranscript t;
    t.append(reply);
    QCOMPARE(JudgeReply(sent, t.text(), t.length()), ReplyVerdict::Accepted);
    const Bytes noise(64 * 1024, 0x55);
    for (int i = 0; i < 54; ++i)
        t.append(noise);
    QCOMPARE(t.length(), 3 * (reply.size() + 54 * noise.size()));
    QVERIFY(t.text().size() <= ReceiveTranscript::kKeptChars);
    QCOMPARE(JudgeReply(sent, t.text(), t.length()), ReplyVerdict::WrongLength);

    // Exactly the longest accepted length is still kept whole.
    t.clear();
    QVERIFY(t.empty());
    const Bytes longest = hexBytes("01 03 10 09 60 04 B0 00 32 00 64 04 B0 00 01 00 00 00 00 00 00");
    t.append(longest);
    QCOMPARE(t.text(), AppendHex({}, longest));
}

void TestReply::splitReceiveEqualsWhole()
{
    const Bytes reply = hexBytes(kReadReply);
    ReceiveTranscript pieces;
    pieces.append(std::span(reply).first(3));
    pieces.append({});
    pieces.append(std::span(reply).subspan(3, 9));
    pieces.append(std::span(reply).subspan(12));
    QCOMPARE(pieces.text(), transcriptOf(kReadReply));
    QCOMPARE(pieces.length(), std::size_t{51});
}

void TestReply::decodeExample()
{
    const auto r = DecodeReadReply(transcriptOf(kReadReply));
    QVERIFY(r);
    QCOMPARE(*r->measured[0], std::string("24.00V"));
    QCOMPARE(*r->measured[1], std::string("12.00V"));
    QCOMPARE(*r->measured[2], std::string("0.50A"));
    QCOMPARE(*r->currentSetpoint, std::string("1.00"));
    QCOMPARE(*r->voltageSetpoint, std::string("12.00"));
    QCOMPARE(*r->outputCaption, std::string("ON"));
}

void TestReply::decodeOutputState_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("caption");
    QTest::newRow("0000 off") << "00 00" << "OFF";
    QTest::newRow("0001 on") << "00 01" << "ON";
    QTest::newRow("0002 off") << "00 02" << "OFF";
    QTest::newRow("0100 off") << "01 00" << "OFF";
    QTest::newRow("FFFF off") << "FF FF" << "OFF";
}

void TestReply::decodeOutputState()
{
    QFETCH(QString, state);
    QFETCH(QString, caption);
    const QString regs = "09 60 04 B0 00 32 00 64 04 B0 " + state;
    const auto r = DecodeReadReply(readReplyWith(regs.toLatin1().constData()));
    QVERIFY(r);
    QCOMPARE(QString::fromStdString(*r->outputCaption), caption);
}

void TestReply::decodeExtremes()
{
    auto r = DecodeReadReply(readReplyWith("09 60 FF FF 00 32 00 64 04 B0 00 01"));
    QVERIFY(r);
    QCOMPARE(*r->measured[1], std::string("655.35V"));
    r = DecodeReadReply(readReplyWith("09 60 00 00 00 32 00 64 04 B0 00 01"));
    QVERIFY(r);
    QCOMPARE(*r->measured[1], std::string("0.00V"));
}

void TestReply::decodeEightRegisters()
{
    const auto six = DecodeReadReply(transcriptOf(kReadReply));
    const auto eight = DecodeReadReply(readReplyWith("09 60 04 B0 00 32 00 64 04 B0 00 01 12 34 56 78"));
    QVERIFY(six && eight);
    QCOMPARE(eight->measured, six->measured);
    QCOMPARE(eight->currentSetpoint, six->currentSetpoint);
    QCOMPARE(eight->voltageSetpoint, six->voltageSetpoint);
    QCOMPARE(eight->outputCaption, six->outputCaption);
}

void TestReply::decodeShortReadReplies()
{
    // Five registers: slots 0 to 4; slot 5 would fall on the CRC and shows nothing.
    auto r = DecodeReadReply(readReplyWith("09 60 04 B0 00 32 00 64 04 B0"));
    QVERIFY(r);
    QCOMPARE(*r->measured[2], std::string("0.50A"));
    QCOMPARE(*r->voltageSetpoint, std::string("12.00"));
    QVERIFY(!r->outputCaption);

    // One register: only the input voltage.
    r = DecodeReadReply(readReplyWith("09 60"));
    QVERIFY(r);
    QCOMPARE(*r->measured[0], std::string("24.00V"));
    QVERIFY(!r->measured[1] && !r->measured[2] && !r->currentSetpoint && !r->voltageSetpoint
            && !r->outputCaption);
}

void TestReply::decodeLeavesEverythingForOtherTexts_data()
{
    QTest::addColumn<std::string>("text");
    QTest::newRow("write reply, 24 chars") << transcriptOf("01 06 00 02 00 01 E9 CA");
    QTest::newRow("empty") << std::string();
    QTest::newRow("four chars") << std::string("01 0");
    QTest::newRow("50 chars") << transcriptOf(kReadReply).substr(0, 50);
    QTest::newRow("52 chars") << transcriptOf(kReadReply) + "0";
    QTest::newRow("fifth char not 3") << transcriptOf("01 04 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 63");
    QTest::newRow("non-hex at a slot position")
        << transcriptOf(kReadReply).replace(9, 1, "G");
    QTest::newRow("lowercase at a slot position")
        << transcriptOf(kReadReply).replace(13, 1, "b");
}

void TestReply::decodeLeavesEverythingForOtherTexts()
{
    QFETCH(std::string, text);
    QVERIFY(!DecodeReadReply(text).has_value());
}

void TestReply::formatHundredths()
{
    QCOMPARE(FormatHundredths(0), std::string("0.00"));
    QCOMPARE(FormatHundredths(5), std::string("0.05"));
    QCOMPARE(FormatHundredths(1234), std::string("12.34"));
    QCOMPARE(FormatHundredths(65535), std::string("655.35"));
}

QTEST_APPLESS_MAIN(TestReply)
#include "test_reply.moc"
