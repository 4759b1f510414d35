// SPDX-License-Identifier: GPL-3.0-or-later
// The reply check on transcript text and bytes, and the receive transcript.
#include "tests/support/hexbytes.h"
#include "protocol/modbus.h"
#include "protocol/reply.h"
#include "tests/support/transcriptcheck.h"

#include <QTest>

using namespace protocol;

// Judges request and reply pairs and compares the verdict, the reason key and the operator's text
// with fixed expectations. Slots ending in _data fill a table, and the slot of the same name runs
// once for each row. The same judgement is reached through transcript text and through raw bytes,
// and both can take the total received besides the kept part. ReceiveTranscript supplies these: it
// keeps a bounded part of what arrives but counts all of it, so an overlong reply is still
// refused.
Q_DECLARE_METATYPE(protocol::ReplyVerdict)

namespace {

// The module's answer to a read at address 1: registers 2400, 1200, 50, 100, 1200, 1.
constexpr const char* kReadReply = "01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 63";
// Asks for six registers from 0 at address 1, so a full reply has 3 + 2 * 6 + 2 = 17 bytes, the
// size of kReadReply.
constexpr const char* kReadRequest = "01 03 00 00 00 06 C5 C8";

}   // namespace

class TestReply : public QObject {
    Q_OBJECT
private slots:
    void judge_data();
    void judge();
    void replyComplete_data();
    void replyComplete();
    void expectedReplySize();
    void boundedTranscriptKeepsTheVerdict();
    void splitReceiveEqualsWhole();
};

void TestReply::judge_data()
{
    QTest::addColumn<std::string>("sent");
    QTest::addColumn<std::string>("received");
    QTest::addColumn<ReplyVerdict>("verdict");
    QTest::addColumn<std::string>("key");
    QTest::addColumn<std::string>("text");   // a part of the operator's reason text

    // The four writes use function 06 or 10, whose replies are 8 bytes; set carries 100 and 1200
    // for registers 0 and 1. broadcast goes to address 0, and its accepted reply must carry
    // address 0 too.
    const std::string read = transcriptOf(kReadRequest);
    const std::string on = transcriptOf("01 06 00 02 00 01 E9 CA");
    const std::string off = transcriptOf("01 06 00 02 00 00 28 0A");
    const std::string set = transcriptOf("01 10 00 00 00 02 04 00 64 04 B0 B1 04");
    const std::string broadcast = transcriptOf("00 06 00 00 00 07 C9 D9");
    auto row = [](const char* name, const std::string& sent, const char* received, ReplyVerdict v, const char* key,
                  const char* text) {
        QTest::newRow(name) << sent << transcriptOf(received) << v << std::string(key) << std::string(text);
    };
    using V = ReplyVerdict;

    // Accepted: every reply of the exact shape its request asks for.
    row("read, 17 bytes", read, kReadReply, V::Accepted, "", "");
    row("output on, echo", on, "01 06 00 02 00 01 E9 CA", V::Accepted, "", "");
    row("output off, echo", off, "01 06 00 02 00 00 28 0A", V::Accepted, "", "");
    // A function 10 reply repeats only start and quantity, not the written values, so 8 bytes
    // answer a 13-byte request.
    row("setpoints, start and quantity", set, "01 10 00 00 00 02 41 C8", V::Accepted, "", "");
    row("broadcast, echo", broadcast, "00 06 00 00 00 07 C9 D9", V::Accepted, "", "");

    row("nothing received", read, "", V::NoReply, "no-reply", "无应答 (no reply)");
    row("wrong CRC", read, "01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 64", V::BadCrc, "bad-crc", "CRC");
    row("one data bit flipped", read, "01 03 0C 09 60 04 B0 00 33 00 64 04 B0 00 01 A6 63", V::BadCrc, "bad-crc",
        "CRC");
    // The stray C8 shifts the frame and spoils the CRC, and this outranks the length, though 18
    // bytes is wrong as well.
    row("stray byte before reply", read, "C8 01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 63", V::BadCrc, "bad-crc",
        "CRC");
    // Three bytes short of the 17 expected: a reply that was cut off is reported by its length,
    // not as CRC damage.
    row("incomplete", read, "01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00", V::WrongLength, "wrong-length",
        "wrong reply length");
    row("other address", read, "02 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 E5 62", V::WrongAddress, "wrong-address",
        "应答来自其它地址 2 (reply from another slave address)");
    row("broadcast answered from address 1", broadcast, "01 06 00 00 00 07 C8 08", V::WrongAddress, "wrong-address",
        "another slave address");
    row("function 4 for a read", read, "01 04 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A0 A4", V::WrongFunction,
        "wrong-function", "功能码与请求不符 04 (wrong function code)");
    // Function 06 is wrong here too, but the length decides: 8 bytes against 17. The same reply to
    // the setpoint write has the expected 8 bytes and so gets as far as WrongFunction.
    row("read answered by a write echo", read, "01 06 00 02 00 01 E9 CA", V::WrongLength, "wrong-length",
        "wrong reply length");

    // A read of six registers answered with another number of them.
    row("one register", read, "01 03 02 00 04 B9 87", V::WrongLength, "wrong-length",
        "应答长度与请求不符 (wrong reply length)");
    row("five registers", read, "01 03 0A 09 60 04 B0 00 32 00 64 04 B0 97 CC", V::WrongLength, "wrong-length",
        "wrong reply length");
    row("eight registers", read, "01 03 10 09 60 04 B0 00 32 00 64 04 B0 00 01 00 00 00 00 1A 50", V::WrongLength,
        "wrong-length", "wrong reply length");
    // The total is right at 17 bytes; the refusal comes from the count byte, 0A = 10, which does
    // not match the 12 data bytes.
    row("byte count 10 for 12 data bytes", read, "01 03 0A 09 60 04 B0 00 32 00 64 04 B0 00 01 AF A5", V::WrongLength,
        "wrong-length", "wrong reply length");
    // A CRC run over a complete frame ends at zero and zero bytes leave it there, so the three
    // trailing 00 pass the CRC and only the length gives them away.
    row("stray bytes after reply", read, "01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 63 00 00 00", V::WrongLength,
        "wrong-length", "wrong reply length");
    row("single matching byte", read, "01", V::WrongLength, "wrong-length", "wrong reply length");
    row("exception reply with a byte too many", read, "01 83 02 00 F1 50", V::WrongLength, "wrong-length",
        "wrong reply length");

    // A write confirmed only by the echo of what was written.
    row("OFF answered with the ON echo", off, "01 06 00 02 00 01 E9 CA", V::WrongEcho, "wrong-echo",
        "写入回显与请求不符 (echo differs from the request)");
    row("broadcast echo of another address", broadcast, "00 06 00 00 00 08 89 DD", V::WrongEcho, "wrong-echo",
        "echo differs");
    row("setpoints, other start", set, "01 10 00 01 00 02 10 08", V::WrongEcho, "wrong-echo", "echo differs");
    row("setpoints, other quantity", set, "01 10 00 00 00 01 01 C9", V::WrongEcho, "wrong-echo", "echo differs");
    row("setpoints, 6-byte echo", set, "01 06 00 02 00 01 E9 CA", V::WrongFunction, "wrong-function",
        "wrong function code");

    // Exception replies: function | 0x80, the code, five bytes.
    row("exception 01", read, "01 83 01 80 F0", V::Exception, "exception-01",
        "异常应答 01：非法功能 (Illegal Function)");
    row("exception 02", read, "01 83 02 C0 F1", V::Exception, "exception-02",
        "异常应答 02：非法数据地址 (Illegal Data Address)");
    row("exception 03", read, "01 83 03 01 31", V::Exception, "exception-03", "(Illegal Data Value)");
    row("exception 04", read, "01 83 04 40 F3", V::Exception, "exception-04", "(Server Device Failure)");
    row("exception 05", read, "01 83 05 81 33", V::Exception, "exception-05", "(Acknowledge)");
    row("exception 06", read, "01 83 06 C1 32", V::Exception, "exception-06", "(Server Device Busy)");
    row("exception 08", read, "01 83 08 40 F6", V::Exception, "exception-08", "(Memory Parity Error)");
    row("exception 0A", read, "01 83 0A C1 37", V::Exception, "exception-0A", "(Gateway Path Unavailable)");
    row("exception 0B", read, "01 83 0B 00 F7", V::Exception, "exception-0B",
        "(Gateway Target Device Failed to Respond)");
    // A code without a name falls back to its two hex digits, in the key and in the text.
    row("exception 07, unnamed", read, "01 83 07 00 F2", V::Exception, "exception-07", "异常应答 07 (exception 07)");
    row("exception FF, unnamed", read, "01 83 FF 01 70", V::Exception, "exception-FF", "(exception FF)");
    row("exception to the output switch", on, "01 86 02 C3 A1", V::Exception, "exception-02", "Illegal Data Address");
    row("exception to the setpoint write", set, "01 90 04 4D C3", V::Exception, "exception-04",
        "Server Device Failure");

    // Bypasses row, which would send the text through transcriptOf; here it goes in as written.
    // Only the letter case differs from the accepted transcript, and that alone makes it
    // malformed.
    QTest::newRow("lowercase transcript")
        << read << std::string("01 03 0c 09 60 04 b0 00 32 00 64 04 b0 00 01 a6 63 ") << V::BadTranscript
        << std::string("bad-transcript") << std::string("malformed");
}

void TestReply::judge()
{
    QFETCH(std::string, sent);
    QFETCH(std::string, received);
    QFETCH(ReplyVerdict, verdict);
    QFETCH(std::string, key);
    QFETCH(std::string, text);
    // The third argument is the length of everything received; nothing was cut here, so it equals
    // the text's own size.
    const ReplyCheck check = CheckReply(sent, received, received.size());
    QCOMPARE(VerdictName(check.verdict), VerdictName(verdict));
    QCOMPARE(JudgeReply(sent, received), verdict);
    QCOMPARE(ReasonKey(check), key);
    const std::string reason = ReasonText(check);
    // find of an empty string matches anywhere, so an accepted row, with its empty text, needs its
    // own test that there is no reason at all.
    QVERIFY2(text.empty() ? reason.empty() : reason.find(text) != std::string::npos, reason.c_str());
}

// Two sizes count as complete: the one the request implies and the 5 bytes of an exception. A read
// is thus done at 17 bytes, or at 5 when the function byte is 83.
void TestReply::replyComplete_data()
{
    QTest::addColumn<std::string>("request");
    QTest::addColumn<std::string>("received");
    QTest::addColumn<bool>("complete");

    QTest::newRow("read, 16 of 17 bytes")
        << std::string(kReadRequest) << std::string("01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6") << false;
    QTest::newRow("read, 17 bytes") << std::string(kReadRequest) << std::string(kReadReply) << true;
    QTest::newRow("read, exception") << std::string(kReadRequest) << std::string("01 83 02 C0 F1") << true;
    QTest::newRow("read, 4 bytes of an exception") << std::string(kReadRequest) << std::string("01 83 02 C0") << false;
    QTest::newRow("output, 8 bytes") << std::string("01 06 00 02 00 01 E9 CA") << std::string("01 06 00 02 00 01 E9 CA")
                                     << true;
    QTest::newRow("setpoints, 7 bytes") << std::string("01 10 00 00 00 02 04 00 64 04 B0 B1 04")
                                        << std::string("01 10 00 00 00 02 41") << false;
    QTest::newRow("nothing") << std::string(kReadRequest) << std::string() << false;
}

void TestReply::replyComplete()
{
    QFETCH(std::string, request);
    QFETCH(std::string, received);
    QFETCH(bool, complete);
    QCOMPARE(ReplyComplete(hexBytes(request.c_str()), hexBytes(received.c_str())), complete);
}

void TestReply::expectedReplySize()
{
    // A read reply takes 5 + 2 * quantity bytes: 17 for six registers, 7 for one. Both write
    // functions give a fixed 8, and a request too short to hold a quantity gives 0.
    QCOMPARE(ExpectedReplySize(hexBytes(kReadRequest)), std::size_t{17});
    QCOMPARE(ExpectedReplySize(hexBytes("01 03 00 00 00 01 84 0A")), std::size_t{7});
    QCOMPARE(ExpectedReplySize(hexBytes("01 06 00 02 00 01 E9 CA")), std::size_t{8});
    QCOMPARE(ExpectedReplySize(hexBytes("01 10 00 00 00 02 04 00 64 04 B0 B1 04")), std::size_t{8});
    QCOMPARE(ExpectedReplySize(hexBytes("01 03")), std::size_t{0});
}

void TestReply::boundedTranscriptKeepsTheVerdict()
{
    const std::string sent = transcriptOf(kReadRequest);
    const Bytes reply = hexBytes(kReadReply);

    // A good reply followed by an hour of babble at 9600 baud (~3.5 MB).
    ReceiveTranscript t;
    t.append(reply);
    QCOMPARE(JudgeReply(sent, t.text(), t.length()), ReplyVerdict::Accepted);
    QCOMPARE(CheckReply(hexBytes(kReadRequest), t.bytes(), t.byteCount()).verdict, ReplyVerdict::Accepted);
    const Bytes noise(64 * 1024, 0x55);
    for (int i = 0; i < 54; ++i)
        t.append(noise);
    // 54 * 65536 + 17 = 3538961 bytes, so length() is 10616883 characters while text() stays
    // within kKeptChars.
    QCOMPARE(t.length(), 3 * (reply.size() + 54 * noise.size()));
    QVERIFY(t.text().size() <= ReceiveTranscript::kKeptChars);
    QCOMPARE(AppendHex({}, t.bytes()), t.text());   // the kept bytes are the kept text's
    QCOMPARE(t.byteCount(), reply.size() + 54 * noise.size());
    // The judge has to go by the totals passed in, because the kept part is far shorter than what
    // arrived.
    QCOMPARE(JudgeReply(sent, t.text(), t.length()), ReplyVerdict::WrongLength);
    QCOMPARE(CheckReply(hexBytes(kReadRequest), t.bytes(), t.byteCount()).verdict, ReplyVerdict::WrongLength);

    // Exactly the longest accepted length is still kept whole.
    t.clear();
    // clear must reset the counts along with the text; a total left over would keep the next check
    // from giving NoReply.
    QVERIFY(t.empty());
    QCOMPARE(CheckReply(hexBytes(kReadRequest), t.bytes(), t.byteCount()).verdict, ReplyVerdict::NoReply);
    // 16 data bytes and 5 of framing make 21 bytes or 63 characters, so kKeptChars cannot go below
    // 63 without cutting this reply.
    const Bytes longest = hexBytes("01 03 10 09 60 04 B0 00 32 00 64 04 B0 00 01 00 00 00 00 00 00");
    t.append(longest);
    QCOMPARE(t.text(), AppendHex({}, longest));
}

void TestReply::splitReceiveEqualsWhole()
{
    const Bytes reply = hexBytes(kReadReply);
    ReceiveTranscript pieces;
    // Cuts after byte 3 and byte 12 with an empty chunk between, 3 + 0 + 9 + 5 = 17, so chunk
    // borders and empty chunks must leave no trace.
    pieces.append(std::span(reply).first(3));
    pieces.append({});
    pieces.append(std::span(reply).subspan(3, 9));
    pieces.append(std::span(reply).subspan(12));
    QCOMPARE(pieces.text(), transcriptOf(kReadReply));
    QCOMPARE(pieces.length(), std::size_t{51});
    QCOMPARE(Bytes(pieces.bytes().begin(), pieces.bytes().end()), reply);
}

QTEST_APPLESS_MAIN(TestReply)
#include "test_reply.moc"
