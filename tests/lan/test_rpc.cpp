// SPDX-License-Identifier: GPL-3.0-or-later
// XDR, ONC RPC record marking and headers, the portmapper and VXI-11's
// link logic, without a socket. The byte vectors are written out from the
// RPC and XDR layouts (RFC 5531, RFC 4506) and the VXI-11 RPCL, word by word.
#include "scpi/lan/oncrpc.h"
#include "scpi/lan/portmap.h"
#include "scpi/lan/vxi11.h"
#include "scpi/lan/vxi11core.h"
#include "scpi/lan/xdr.h"

#include <QTest>

#include <map>
#include <string>

using namespace lan;
using xdr::Bytes;

namespace {

// Exercises the RPC layers from the bottom up by plain calls: XDR words, record fragments, call
// headers, the portmapper's answers, then the VXI-11 core. For the core, a Bench joins vxi11::Core
// with a FakeDevice, and a Client encodes calls and hands them to core.handle() with a time of its
// own. The core gives whole messages to FakeDevice::execute, which answers through core->finished,
// at once or on release(). A call that cannot be answered yet gives a Wait step, and the test goes
// on with core.resume() at a later time, so nothing sleeps. Interrupt work gathers in the core
// until takeInterrupts() takes it out.
Bytes hex(const char* text)
{
    const QByteArray b = QByteArray::fromHex(text);
    return Bytes(b.begin(), b.end());
}
// Lower case hex, so expected strings have to be written in lower case. A failed comparison then
// prints readable bytes.
QByteArray qhex(const Bytes& b)
{
    return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size())).toHex();
}

// The instrument behind the links: "*IDN?" answers "ID", "Q?" answers its
// text; with deferred, an answer waits until release(). The status byte
// is stb, with MAV for a link's unread answers (and MSS too with mssOnMav,
// as after *SRE 16).
class FakeDevice : public vxi11::Device {
public:
    // Set by Bench, as the core is built from the device and the device has to call back into it.
    // It must be set before the first message runs.
    vxi11::Core* core = nullptr;
    bool deferred = false;
    std::uint8_t stb = 0;
    bool mssOnMav = false;
    std::vector<std::pair<std::int32_t, std::string>> messages;
    std::vector<std::int32_t> overruns, clears, closed;
    int lost = 0;
    // Answers not yet given, by link. An empty optional stands for a message that has no answer,
    // which must still be reported as finished.
    std::map<std::int32_t, std::optional<std::string>> held;

    // A text ending in '?' is answered by itself without the mark: "MEAS:VOLT?" gives "MEAS:VOLT".
    // "*IDN?" ends the same way, so it is tested first. Any other message has no answer, but
    // finished() is called for it all the same, since the core waits for the message to have run.
    void execute(std::int32_t lid, std::string message) override
    {
        // Recorded before finished() is called, so the list keeps the order in which messages were
        // handed over even if finished() should lead to another execute().
        messages.emplace_back(lid, message);
        std::optional<std::string> answer;
        if (message == "*IDN?")
            answer = "ID";
        else if (!message.empty() && message.back() == '?')
            answer = message.substr(0, message.size() - 1);
        if (deferred)
            held[lid] = answer;
        else
            core->finished(lid, answer);
    }
    // Ends the message that is running on this link, with the answer worked out when it started.
    void release(std::int32_t lid)
    {
        // The answer is copied and its entry erased before finished() is called. An execute()
        // coming from inside that call could then store a new answer for the same link without
        // losing it.
        auto a = held[lid];
        held.erase(lid);
        core->finished(lid, a);
    }
    bool canTrigger() override { return true; }
    std::uint8_t statusByte(std::int32_t, bool mav) override
    {
        // 0x10 is the MAV bit. The request bit is added from stb, or from MAV when mssOnMav is
        // set; with stb 0 and mssOnMav false, a waiting answer gives exactly 0x10.
        return std::uint8_t(stb | (mav ? 0x10 : 0x00) | (mav && mssOnMav ? vxi11::kRequestService : 0x00));
    }
    void overrun(std::int32_t lid) override { overruns.push_back(lid); }
    void outputLost(std::int32_t) override { ++lost; }
    void cleared(std::int32_t lid) override { clears.push_back(lid); }
    void linkClosed(std::int32_t lid) override { closed.push_back(lid); }
};

// The results of an accepted SUCCESS reply, or fail.
Bytes results(const vxi11::Core::Step& s)
{
    // A step that waits or was ignored carries no reply. The empty result then makes words()
    // return no words, which the helpers below turn into -1.
    if (s.kind != vxi11::Core::Step::Kind::Reply)
        return {};
    const auto r = rpc::DecodeReply(s.reply);
    if (!r || !r->accepted || r->stat != rpc::AcceptStat::Success)
        return {};
    // Copied out, so the bytes do not depend on how long the step or its reply lives.
    return Bytes(r->results.begin(), r->results.end());
}

// An empty w means that the results were missing or too short; words are never handed out in part.
struct Words {
    std::vector<std::uint32_t> w;
    Bytes data;   // the trailing opaque, when asked for
};
// The first n words of results, then the opaque that follows when withData.
Words words(const Bytes& b, int n, bool withData = false)
{
    xdr::Reader r(b);
    Words out;
    // No check inside the loop: once a read fails the reader stays failed, so the one test of ok()
    // after it covers every word and the opaque.
    for (int k = 0; k < n; ++k)
        out.w.push_back(r.u32());
    if (withData)
        out.data = r.opaque(1 << 20);
    if (!r.ok())
        out.w.clear();
    return out;
}

// A client of the core: calls and their results.
struct Client {
    // A reference, so a Client must not outlive the Bench that opened it.
    vxi11::Core& core;
    vxi11::ConnId conn;
    // Goes up with each call made through call(), so successive calls differ in their xid.
    std::uint32_t xid = 1;
    // Milliseconds, and it never moves by itself. Tests pass now plus an offset to resume(), which
    // makes every deadline exact.
    std::uint64_t now = 1000;

    // Encodes a whole call record and hands it to the core. The step may be a Wait; the caller
    // then has to finish it with resume() before this connection can make another call.
    vxi11::Core::Step call(std::uint32_t proc, const Bytes& args, std::uint32_t prog = vxi11::kCoreProgram,
                           std::uint32_t vers = vxi11::kVersion)
    {
        return core.handle(conn, rpc::EncodeCall(xid++, prog, vers, proc, args), now);
    }
    // Returns the new link's id, or -1 when the link is refused or the call has to wait for a
    // lock. The id is the second result word, after the error.
    std::int32_t link(bool lock = false, std::uint32_t lockTimeout = 0)
    {
        const auto w = words(
            results(call(vxi11::kCreateLink, vxi11::EncodeCreateLink({7, lock, lockTimeout, "inst0"}))), 4);
        return w.w.empty() || w.w[0] != 0 ? -1 : std::int32_t(w.w[1]);
    }
    // Returns the error word, or -1 if there is no reply yet. It therefore suits a device that
    // answers at once; with a deferred one the tests make the call themselves and keep the step.
    // Flags 0 means more of the message follows.
    std::int32_t write(std::int32_t lid, const std::string& text, std::int32_t flags = vxi11::kFlagEnd)
    {
        const auto w = words(results(call(vxi11::kDeviceWrite,
                                          vxi11::EncodeWrite({lid, 1000, 0, flags, Bytes(text.begin(), text.end())}))),
                             2);
        return w.w.empty() ? -1 : std::int32_t(w.w[0]);
    }
};

// The core with its stand-in instrument, and connections opened on it.
struct Bench {
    // Declared before the core, which is built with a reference to it; members are built in this
    // order and destroyed in reverse.
    FakeDevice dev;
    vxi11::Core core{dev};
    // The device and the core point at each other inside this object, so a Bench has to stay where
    // it was made and is not to be copied.
    explicit Bench(bool deferred = false)
    {
        dev.core = &core;
        dev.deferred = deferred;
    }
    // The test picks the connection number. The peer matters for interrupt channels, whose address
    // is compared with it.
    Client open(vxi11::ConnId conn, vxi11::Core::Channel channel = vxi11::Core::Channel::Core,
                std::uint32_t peer = kLoopback)
    {
        core.open(conn, channel, peer);
        return Client{core, conn};
    }
    // The loopback address as one number with the highest byte first: 0x7F is 127.
    static constexpr std::uint32_t kLoopback = 0x7F00'0001;
};

// A request with the right interrupt program and version, so that a test varies only address, port
// and family.
vxi11::RemoteFunc remote(std::uint32_t addr, std::uint32_t port, std::uint32_t family = vxi11::kFamilyTcp)
{
    return {addr, port, vxi11::kInterruptProgram, vxi11::kVersion, family};
}

// The first word of a call's results (its error), -1 when it is no SUCCESS reply.
int errorOf(const vxi11::Core::Step& s)
{
    // A Wait step also gives -1, so a test that expects 0 fails if the call is still open.
    const auto w = words(results(s), 1);
    return w.w.empty() ? -1 : int(w.w[0]);
}

// Goes through the connection of c, which has to own the link. The answer is the error word, or -1
// when the arguments were refused as garbage.
std::int32_t enableSrq(Client& c, std::int32_t lid, bool on, const std::string& handle = "h")
{
    return errorOf(
        c.call(vxi11::kDeviceEnableSrq, vxi11::EncodeEnableSrq({lid, on, Bytes(handle.begin(), handle.end())})));
}

// The Send interrupts taken: per connection, the handles they carry, in order.
std::vector<std::pair<vxi11::ConnId, std::string>> sends(vxi11::Core& core)
{
    // This empties the core's list: Open and Close entries are dropped on the way, so a test that
    // wants to see them must take them itself first.
    std::vector<std::pair<vxi11::ConnId, std::string>> out;
    for (const auto& i : core.takeInterrupts()) {
        if (i.kind != vxi11::Core::Interrupt::Kind::Send)
            continue;
        xdr::Reader r(i.record);
        // Ten words come before the handle: xid, CALL, RPC version, program, version and procedure
        // are six, and credential and verifier are two each.
        for (int k = 0; k < 10; ++k)
            r.u32();
        const Bytes h = r.opaque(vxi11::kMaxSrqHandle);
        // An unreadable record gives "?", so it cannot pass for a request with an empty handle.
        out.emplace_back(i.conn, r.ok() ? std::string(h.begin(), h.end()) : std::string("?"));
    }
    return out;
}
using Sends = std::vector<std::pair<vxi11::ConnId, std::string>>;

}   // namespace

// The slots run from the lowest layer to the highest, so when an XDR read breaks, the first
// failure points at it and not at a link test that merely uses it.
class TestRpc : public QObject {
    Q_OBJECT
private slots:
    void xdrReads_data();
    void xdrReads();
    void xdrWrites();
    void recordMarking_data();
    void recordMarking();
    void recordByteByByte();
    void callHeader_data();
    void callHeader();
    void portmapper_data();
    void portmapper();
    void portmapDump();
    void createLink_data();
    void createLink();
    void writeAndRead();
    void readRules_data();
    void readRules();
    void readWaits();
    void locks();
    void lockWaitAndAbort();
    void clearDropsOutput();
    void linksBounded();
    void messageTooLong();
    void wrongProgramVersionProc();
    void intrChanChecks_data();
    void intrChanChecks();
    void intrChanLifecycle();
    void srqEdges();
    void srqFollowsMessagesAndReads();
    void srqRecord_data();
    void srqRecord();
};

void TestRpc::xdrReads_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // For a string, the number after the colon is the longest length the reader is to accept.
    QTest::addColumn<QString>("what");   // u32, bool, string:MAX
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("value");
    // Length 5, five letters, then three zero bytes to fill up to a multiple of four.
    QTest::newRow("00000005 696E737430 000000: string inst0")
        << QByteArray("00000005696e737430000000") << "string:64" << true << "inst0";
    QTest::newRow("00000000: empty string") << QByteArray("00000000") << "string:64" << true << "";
    QTest::newRow("00000005 696E7374: truncated string")
        << QByteArray("00000005696e7374") << "string:64" << false << "";
    // The five letters are all there, but the string only ends after its padding, so the read must
    // fail.
    QTest::newRow("00000005 696E737430: padding missing")
        << QByteArray("00000005696e737430") << "string:64" << false << "";
    // The length has to be checked before any memory is taken for it; here it claims 0x7FFFFFFF
    // bytes and one follows.
    QTest::newRow("7FFFFFFF 41: 2 GB string claimed") << QByteArray("7fffffff41") << "string:64" << false << "";
    QTest::newRow("FFFFFFFF: 4 GB string claimed") << QByteArray("ffffffff") << "string:65536" << false << "";
    // 0x41 is 65, one more than allowed. 68 bytes follow, 65 rounded up to a multiple of four, so
    // nothing but the limit can refuse this row.
    QTest::newRow("00000041 ...: past the limit")
        << QByteArray("00000041") + QByteArray(68 * 2, '4') << "string:64" << false << "";
    QTest::newRow("00000001: true") << QByteArray("00000001") << "bool" << true << "1";
    // XDR knows only 0 and 1 as a bool; other values are not taken as true.
    QTest::newRow("00000002: no bool") << QByteArray("00000002") << "bool" << false << "";
    QTest::newRow("000000: short word") << QByteArray("000000") << "u32" << false << "";
    QTest::newRow("DEADBEEF: big-endian") << QByteArray("deadbeef") << "u32" << true << "3735928559";
}

void TestRpc::xdrReads()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, what);
    QFETCH(bool, ok);
    QFETCH(QString, value);
    const Bytes in = hex(bytes.constData());
    xdr::Reader r(in);
    QString got;
    if (what.startsWith("string:"))
        got = QString::fromStdString(r.string(what.mid(7).toULongLong()));
    else if (what == "bool")
        got = r.boolean() ? "1" : "0";
    else
        got = QString::number(r.u32());
    QCOMPARE(r.ok(), ok);
    // After a failed read the returned value has no meaning, so it is compared only on success.
    if (ok)
        QCOMPARE(got, value);
    // Guard: a failed read fails every later one.
    if (!ok) {
        // In the row past the limit there are plenty of bytes left for this word, so ok() stays
        // false because of the earlier failure and not for lack of input.
        r.u32();
        QVERIFY(!r.ok());
    }
}

void TestRpc::xdrWrites()
{
    Bytes out;
    // The writer appends to out, so the four values stand one behind the other in the comparison.
    xdr::Writer w(out);
    w.string("inst0");
    // Two's complement: -1 is ffffffff.
    w.i32(-1);
    w.boolean(true);
    // An empty opaque is its length word alone, with no padding.
    w.opaque({});
    QCOMPARE(qhex(out),
             QByteArray("00000005696e737430000000"
                        "ffffffff"
                        "00000001"
                        "00000000"));
}

void TestRpc::recordMarking_data()
{
    QTest::addColumn<QByteArray>("stream");
    // The most bytes a record may have, over all its fragments and without their marks.
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("state");   // need, complete, refused
    QTest::addColumn<QByteArray>("record");
    // The top bit of the mark says "last fragment" and the other 31 bits are the length: 80000004
    // is a last fragment of 4 bytes.
    QTest::newRow("80000004 01020304: one last fragment")
        << QByteArray("8000000401020304") << 64 << "complete" << QByteArray("01020304");
    // The first mark lacks the top bit, so the record goes on; the result is joined without the
    // marks.
    QTest::newRow("00000002 0102 80000002 0304: two fragments") << QByteArray("00000002010280000002"
                                                                              "0304")
                                                                << 64 << "complete" << QByteArray("01020304");
    QTest::newRow("80000000: empty record") << QByteArray("80000000") << 64 << "complete" << QByteArray("");
    // 0x40 is 64, and 128 hex digits are 64 bytes. The limit itself is still allowed.
    QTest::newRow("80000040: exactly the limit")
        << QByteArray("80000040") + QByteArray(128, '0') << 64 << "complete" << QByteArray(128, '0');
    // Refused on the mark alone: no byte of the fragment has come yet.
    QTest::newRow("80000041: one past the limit") << QByteArray("80000041") << 64 << "refused" << QByteArray();
    QTest::newRow("FFFFFFFF: 2 GB claimed") << QByteArray("ffffffff") << 65536 << "refused" << QByteArray();
    QTest::newRow("7FFFFFFF: 2 GB first fragment claimed")
        << QByteArray("7fffffff00") << 65536 << "refused" << QByteArray();
    // Each fragment is 0x30, 48 bytes, and would fit by itself. The second mark brings the sum to
    // 96, past 64, so the limit has to count what is already held.
    QTest::newRow("00000030 .. 80000030: fragments past the limit together")
        << QByteArray("00000030") + QByteArray(96, 'a') + "80000030" << 64 << "refused" << QByteArray();
    // Eight bytes are announced and two are there: the reader asks for more and does not refuse.
    QTest::newRow("80000008 0102: truncated") << QByteArray("800000080102") << 64 << "need" << QByteArray();
    // Three of the mark's four bytes; the length cannot be judged yet.
    QTest::newRow("800000: half a mark") << QByteArray("800000") << 64 << "need" << QByteArray();
}

void TestRpc::recordMarking()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, limit);
    QFETCH(QString, state);
    QFETCH(QByteArray, record);
    const Bytes in = hex(stream.constData());
    rpc::RecordReader reader{std::size_t(limit)};
    std::size_t used = 0;
    // feed() reports through used how many bytes of the chunk it consumed.
    const auto s = reader.feed(in, used);
    const QString got = s == rpc::RecordReader::State::Complete ? "complete"
        : s == rpc::RecordReader::State::Refused                ? "refused"
                                                                : "need";
    QCOMPARE(got, state);
    // Holds in every state: even a refused record must not have made the reader store more than
    // the limit.
    QVERIFY(reader.held() <= std::size_t(limit));
    if (state == "complete") {
        // Each complete row ends exactly where its record ends, so nothing may be left over.
        QCOMPARE(used, in.size());
        QCOMPARE(qhex(reader.takeRecord()), record);
    }
}

void TestRpc::recordByteByByte()
{
    // Two records back to back, fed one byte at a time: each comes whole, the second starts clean.
    const Bytes in = hex("80000003aabbcc"
                         "00000001dd"
                         "80000001ee");
    // The input holds three fragments but two records: aabbcc is whole by itself, while dd lacks
    // the last-fragment bit and is joined with ee.
    rpc::RecordReader reader(64);
    std::vector<QByteArray> got;
    for (std::size_t i = 0; i < in.size(); ++i) {
        std::size_t used = 0;
        // The record is taken as soon as it is complete, before the next byte goes in.
        if (reader.feed({in.data() + i, 1}, used) == rpc::RecordReader::State::Complete)
            got.push_back(qhex(reader.takeRecord()));
        QCOMPARE(used, std::size_t(1));
    }
    QCOMPARE(got, (std::vector<QByteArray>{"aabbcc", "ddee"}));
    // A record's end inside a chunk: the rest is left for the next call.
    std::size_t used = 0;
    // The same reader gets all 17 bytes at once. It stops after the first record, a mark of 4 and
    // 3 bytes of data, and the other 10 are for the caller to feed again.
    QCOMPARE(reader.feed(in, used), rpc::RecordReader::State::Complete);
    QCOMPARE(used, std::size_t(7));
}

void TestRpc::callHeader_data()
{
    QTest::addColumn<QByteArray>("record");
    // A refused call gives a ready reply to send back; "none" means neither a call nor a reply.
    QTest::addColumn<QString>("outcome");   // call, none, or the reply in hex
    // xid 00000001, CALL 0, rpcvers 2, prog 0607AF, vers 1, proc 10, cred, verf, args
    QTest::newRow("AUTH_NONE call") << QByteArray("00000001"
                                                  "00000000"
                                                  "00000002"
                                                  "000607af"
                                                  "00000001"
                                                  "0000000a"
                                                  "00000000"
                                                  "00000000"
                                                  "00000000"
                                                  "00000000"
                                                  "cafe")
                                    << "call";
    // Flavour 1 with a body of 0x18, 24 bytes: stamp, name length 4, "host", uid, gid and a count
    // of 0 further groups, six words in all. The two words after it are the empty verifier.
    QTest::newRow("AUTH_SYS call") << QByteArray("00000001"
                                                 "00000000"
                                                 "00000002"
                                                 "000607af"
                                                 "00000001"
                                                 "0000000a"
                                                 "00000001"
                                                 "00000018"
                                                 "00000000"
                                                 "00000004"
                                                 "686f7374"
                                                 "000003e8"
                                                 "000003e8"
                                                 "00000000"
                                                 "00000000"
                                                 "00000000")
                                   << "call";
    // The length is again 24 and the body fits it, but the group count is 0x11, 17, where AUTH_SYS
    // allows 16. The reply reads: xid, REPLY, denied, authentication error, bad credential.
    QTest::newRow("AUTH_SYS with 17 gids: bad credential") << QByteArray("00000001"
                                                                         "00000000"
                                                                         "00000002"
                                                                         "000607af"
                                                                         "00000001"
                                                                         "0000000a"
                                                                         "00000001"
                                                                         "00000018"
                                                                         "00000000"
                                                                         "00000000"
                                                                         "00000000"
                                                                         "00000000"
                                                                         "00000011"
                                                                         "00000000"
                                                                         "00000000"
                                                                         "00000000")
                                                           << QString("00000001"
                                                                      "00000001"
                                                                      "00000001"
                                                                      "00000001"
                                                                      "00000001");
    // A flavour that is not served gets the last word 2, rejected credential, where a malformed
    // one gets 1.
    QTest::newRow("AUTH_DH: rejected credential") << QByteArray("00000009"
                                                                "00000000"
                                                                "00000002"
                                                                "000607af"
                                                                "00000001"
                                                                "0000000a"
                                                                "00000003"
                                                                "00000000"
                                                                "00000000"
                                                                "00000000")
                                                  << QString("00000009"
                                                             "00000001"
                                                             "00000001"
                                                             "00000001"
                                                             "00000002");
    // The record stops after the program number. The version is judged first, so the mismatch is
    // answered even though the rest of the header is absent. The reply's last words are the lowest
    // and highest version spoken.
    QTest::newRow("rpcvers 3: RPC_MISMATCH 2..2") << QByteArray("00000007"
                                                                "00000000"
                                                                "00000003"
                                                                "000607af")
                                                  << QString("00000007"
                                                             "00000001"
                                                             "00000001"
                                                             "00000000"
                                                             "00000002"
                                                             "00000002");
    // 0x191 is 401, and a credential may have 400 bytes. The body is not there at all: the length
    // word alone decides.
    QTest::newRow("credential of 401 bytes: bad credential") << QByteArray("00000001"
                                                                           "00000000"
                                                                           "00000002"
                                                                           "000607af"
                                                                           "00000001"
                                                                           "0000000a"
                                                                           "00000000"
                                                                           "00000191")
                                                             << QString("00000001"
                                                                        "00000001"
                                                                        "00000001"
                                                                        "00000001"
                                                                        "00000001");
    // The second word is 1, a reply and not a call. Nothing is sent back, as a reply must not be
    // answered.
    QTest::newRow("a REPLY: dropped") << QByteArray("00000001"
                                                    "00000001"
                                                    "00000000")
                                      << "none";
    // Less than one word, so there is no xid that an answer could carry.
    QTest::newRow("three bytes: dropped") << QByteArray("000000") << "none";
}

void TestRpc::callHeader()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, outcome);
    const Bytes in = hex(record.constData());
    const rpc::Decoded d = rpc::DecodeCall(in);
    if (outcome == "call") {
        QVERIFY(d.call);
        QCOMPARE(d.call->prog, vxi11::kCoreProgram);
        QCOMPARE(d.call->proc, std::uint32_t(vxi11::kCreateLink));
    } else if (outcome == "none") {
        QVERIFY(!d.call);
        // Both empty tells the transport to send nothing.
        QVERIFY(d.reply.empty());
    } else {
        QVERIFY(!d.call);
        QCOMPARE(QString::fromLatin1(qhex(d.reply)), outcome);
    }
}

void TestRpc::portmapper_data()
{
    QTest::addColumn<QByteArray>("call");
    // The xid is left out here; portmapper() puts 00000042 in front before it compares.
    QTest::addColumn<QString>("reply");   // hex after xid, or "silence"
    // Accepted SUCCESS: 00000001 00000000 00000000 00000000, then the results.
    const QByteArray head = "00000042"
                            "00000000"
                            "00000002"
                            "000186a0";
    // Five words: REPLY, accepted, a verifier with flavour 0 and length 0, and status 0 for
    // SUCCESS. Rows append their results to this.
    const QString ok = "00000001"
                       "00000000"
                       "00000000"
                       "00000000"
                       "00000000";
    QTest::newRow("NULL") << head
            + "00000002"
              "00000000"
              "0000000000000000"
              "0000000000000000"
                          << ok;
    // The mapping asked for is program, version, protocol 6 for TCP and a port that is not used in
    // the question. The result 0x400 is port 1024 from the table.
    QTest::newRow("GETPORT 0607AF/1/tcp: 1024") << head
            + "00000002"
              "00000003"
              "0000000000000000"
              "0000000000000000"
              "000607af"
              "00000001"
              "00000006"
              "00000000" << ok + "00000400";
    // Protocol 0x11 is 17, UDP, which the table lacks. An unknown mapping is no error: the call
    // succeeds and port 0 says there is none.
    QTest::newRow("GETPORT 0607AF/1/udp: 0, none") << head
            + "00000002"
              "00000003"
              "0000000000000000"
              "0000000000000000"
              "000607af"
              "00000001"
              "00000011"
              "00000000" << ok + "00000000";
    // The mapping ends after its program word. The last reply word, 4, is GARBAGE_ARGS.
    QTest::newRow("GETPORT truncated: GARBAGE_ARGS") << head
            + "00000002"
              "00000003"
              "0000000000000000"
              "0000000000000000"
              "000607af"
                                                     << QString("00000001"
                                                                "00000000"
                                                                "00000000"
                                                                "00000000"
                                                                "00000004");
    // Procedure 1 would add a mapping. It is answered as a success with the result false, so the
    // caller learns that nothing was registered.
    QTest::newRow("SET from the network: false") << head
            + "00000002"
              "00000001"
              "0000000000000000"
              "0000000000000000"
              "12345678"
              "00000001"
              "00000006"
              "00000050" << ok + "00000000";
    // There are no arguments, yet the answer is the mismatch: the version is checked before
    // arguments are decoded. Status 2 is followed by the lowest and highest version, both 2.
    QTest::newRow("version 3: PROG_MISMATCH 2..2") << head
            + "00000003"
              "00000003"
              "0000000000000000"
              "0000000000000000"
                                                   << QString("00000001"
                                                              "00000000"
                                                              "00000000"
                                                              "00000000"
                                                              "00000002"
                                                              "00000002"
                                                              "00000002");
    QTest::newRow("proc 9: PROC_UNAVAIL") << head
            + "00000002"
              "00000009"
              "0000000000000000"
              "0000000000000000"
                                          << QString("00000001"
                                                     "00000000"
                                                     "00000000"
                                                     "00000000"
                                                     "00000003");
    // The results are the port the call would go to, 1024, and an opaque of length 0, as the NULL
    // procedure returns nothing.
    QTest::newRow("CALLIT 0607AF/1 NULL: our port, empty results") << head
            + "00000002"
              "00000005"
              "0000000000000000"
              "0000000000000000"
              "000607af"
              "00000001"
              "00000000"
              "00000000"
                                                                   << ok
            + "00000400"
              "00000000";
    // No error reply here: CALLIT is made for broadcasts, where a host that cannot serve the call
    // keeps quiet.
    QTest::newRow("CALLIT of another program: silence") << head
            + "00000002"
              "00000005"
              "0000000000000000"
              "0000000000000000"
              "000186a3"
              "00000003"
              "00000000"
              "00000000"
                                                        << "silence";
    // Procedure 0x0a is create_link. It must not be run through the portmapper, so this is silence
    // even though program and version are ours.
    QTest::newRow("CALLIT of a procedure that does something: silence") << head
            + "00000002"
              "00000005"
              "0000000000000000"
              "0000000000000000"
              "000607af"
              "00000001"
              "0000000a"
              "00000000"
                                                                        << "silence";
}

void TestRpc::portmapper()
{
    QFETCH(QByteArray, call);
    QFETCH(QString, reply);
    const std::vector<pmap::Mapping> table{{vxi11::kCoreProgram, 1, pmap::kProtoTcp, 1024}};
    const Bytes in = hex(call.constData());
    const rpc::Decoded d = rpc::DecodeCall(in);
    QVERIFY(d.call);
    const auto out = pmap::Answer(*d.call, table);
    if (reply == "silence") {
        // An empty optional is what tells the caller to send nothing.
        QVERIFY(!out);
        return;
    }
    QVERIFY(out);
    QCOMPARE(QString::fromLatin1(qhex(*out)), "00000042" + reply);
}

void TestRpc::portmapDump()
{
    const std::vector<pmap::Mapping> table{{vxi11::kCoreProgram, 1, pmap::kProtoTcp, 1024},
                                           {pmap::kProgram, 2, pmap::kProtoTcp, 111}};
    // An encoded call goes through the same decoding as one from the network, so the test covers
    // the dump from the request to the decoded list.
    const Bytes call = rpc::EncodeCall(5, pmap::kProgram, pmap::kVersion, pmap::kDump, {});
    const auto d = rpc::DecodeCall(call);
    const auto out = pmap::Answer(*d.call, table);
    QVERIFY(out);
    const auto reply = rpc::DecodeReply(*out);
    QVERIFY(reply && reply->accepted);
    const auto list = pmap::DecodeDump(reply->results);
    QVERIFY(list);
    QCOMPARE(list->size(), table.size());
    // The entries keep the table's order.
    QVERIFY((*list)[0] == table[0] && (*list)[1] == table[1]);
}

void TestRpc::createLink_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("error");
    // The name is taken in either case and with another number; without a number, or for another
    // interface, the error is 3.
    QTest::newRow("inst0") << "inst0" << 0;
    QTest::newRow("INST0") << "INST0" << 0;
    QTest::newRow("inst1") << "inst1" << 0;
    QTest::newRow("gpib0,5: not here") << "gpib0,5" << 3;
    QTest::newRow("inst: no number") << "inst" << 3;
    QTest::newRow("empty") << "" << 3;
}

void TestRpc::createLink()
{
    QFETCH(QString, device);
    QFETCH(int, error);
    Bench t;
    // Set before the link is made, since the port is handed out in create_link's reply.
    t.core.setAbortPort(4321);
    Client c = t.open(1);
    const auto w = words(
        results(c.call(vxi11::kCreateLink, vxi11::EncodeCreateLink({1, false, 0, device.toStdString()}))), 4);
    // A refusal carries all four words too: error, link id, abort port and largest write. A client
    // decodes the same shape in both cases.
    QCOMPARE(w.w.size(), std::size_t(4));
    QCOMPARE(int(w.w[0]), error);
    if (error == 0) {
        QVERIFY(w.w[1] > 0);
        QCOMPARE(w.w[2], 4321u);
        QCOMPARE(w.w[3], std::uint32_t(vxi11::Core::kMaxRecvSize));
    }
}

void TestRpc::writeAndRead()
{
    Bench t;
    Client c = t.open(1);
    const std::int32_t lid = c.link();
    QVERIFY(lid > 0);
    // A message in two writes, the second with END: one message, its LF taken off.
    QCOMPARE(c.write(lid, "*ID", 0), 0);
    // The first write lacks the END flag, so the core keeps "*ID" and the instrument sees nothing
    // yet.
    QVERIFY(t.dev.messages.empty());
    QCOMPARE(c.write(lid, "N?\n"), 0);
    QCOMPARE(t.dev.messages.size(), std::size_t(1));
    QCOMPARE(t.dev.messages[0].second, std::string("*IDN?"));
    // readstb sees the answer waiting (MAV).
    auto stb = words(results(c.call(vxi11::kDeviceReadStb, vxi11::EncodeGeneric({lid, 0, 0, 1000}))), 2);
    // The fake answers while the write is being handled, so the answer is already in the link's
    // output when the status is read. The first word is the error.
    QCOMPARE(stb.w, (std::vector<std::uint32_t>{0, 0x10}));
    const auto r = words(results(c.call(vxi11::kDeviceRead, vxi11::EncodeRead({lid, 4096, 1000, 0, 0, 0}))), 2, true);
    // The request of 4096 is larger than the answer, so END is the only reason for stopping.
    QCOMPARE(r.w, (std::vector<std::uint32_t>{0, std::uint32_t(vxi11::kReasonEnd)}));
    QCOMPARE(qhex(r.data), QByteArray("49440a"));   // "ID\n"
    // The read took the whole answer, so the MAV bit is gone again.
    stb = words(results(c.call(vxi11::kDeviceReadStb, vxi11::EncodeGeneric({lid, 0, 0, 1000}))), 2);
    QCOMPARE(stb.w, (std::vector<std::uint32_t>{0, 0}));
    // Trigger runs *TRG on the instrument.
    QCOMPARE(words(results(c.call(vxi11::kDeviceTrigger, vxi11::EncodeGeneric({lid, 0, 0, 1000}))), 1).w[0], 0u);
    QCOMPARE(t.dev.messages.back().second, std::string("*TRG"));
    // Another connection cannot use this link.
    Client other = t.open(2);
    // To another connection the link simply does not exist: the error is the one for an unknown
    // id.
    QCOMPARE(other.write(lid, "*IDN?\n"), int(vxi11::kInvalidLinkId));
    QCOMPARE(words(results(c.call(vxi11::kDestroyLink, vxi11::EncodeLink(lid))), 1).w[0], 0u);
    QCOMPARE(c.write(lid, "*IDN?\n"), int(vxi11::kInvalidLinkId));
    // One entry: the device is told of the closing once, by the destroy and not by the refused
    // write after it.
    QCOMPARE(t.dev.closed, std::vector<std::int32_t>{lid});
}

void TestRpc::readRules_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("requestSize");
    QTest::addColumn<bool>("termSet");
    // The reason is a sum of bits: 1 for the requested count reached, 2 for the termination
    // character, 4 for the end of the answer.
    QTest::addColumn<QStringList>("reads");   // "data/reason" per read
    QTest::newRow("whole: END") << "12.00" << 100 << false << QStringList{"12.00\n/4"};
    // The answer is "12.00" and a line feed, six bytes, read in twos. The last piece reaches both
    // the count and the end, so its reason is 1 + 4 = 5.
    QTest::newRow("in pieces of 2: REQCNT, then END") << "12.00" << 2 << false << QStringList{"12/1", ".0/1", "0\n/5"};
    // "12" and its line feed are three bytes, exactly the request: 1 + 4 again.
    QTest::newRow("request of exactly the answer: END") << "12" << 3 << false << QStringList{"12\n/5"};
    // The read stops behind the ';', which is delivered with the data. The rest waits for the next
    // read.
    QTest::newRow("term char ';' set: CHR") << "1;2" << 100 << true << QStringList{"1;/2", "2\n/4"};
    // The first two bytes hold no ';', so the count ends the read. The second piece ends in ';' as
    // its second byte, so count and character both apply: 1 + 2 = 3.
    QTest::newRow("term char past the request: REQCNT") << "123;4" << 2 << true << QStringList{"12/1", "3;/3", "4\n/5"};
}

void TestRpc::readRules()
{
    QFETCH(QString, answer);
    QFETCH(int, requestSize);
    QFETCH(bool, termSet);
    QFETCH(QStringList, reads);
    Bench t;
    Client c = t.open(1);
    const std::int32_t lid = c.link();
    // The fake returns a query's text without its '?', so the row's answer is sent as the
    // question.
    QCOMPARE(c.write(lid, answer.toStdString() + "?\n"), 0);
    // Each read goes on where the one before stopped; the pieces together have to make up the
    // whole answer.
    for (const QString& want : reads) {
        const auto r = words(results(c.call(vxi11::kDeviceRead,
                                            vxi11::EncodeRead({lid, std::uint32_t(requestSize), 1000, 0,
                                                               termSet ? vxi11::kFlagTermCharSet : 0, ';'}))),
                             2, true);
        QCOMPARE(r.w.size(), std::size_t(2));
        QCOMPARE(QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(r.data.data()), qsizetype(r.data.size())))
                     + "/" + QString::number(r.w[1]),
                 want);
    }
}

void TestRpc::readWaits()
{
    Bench t(true);
    Client c = t.open(1);
    const std::int32_t lid = c.link();
    // A write's reply waits for its message to have run, until the I/O timeout at the latest.
    auto s = c.call(vxi11::kDeviceWrite,
                    vxi11::EncodeWrite({lid, 500, 0, vxi11::kFlagEnd, hex("4d4541533a564f4c543f0a")}));
    // The bytes are "MEAS:VOLT?" and a line feed. The device holds its answer back, so the write
    // cannot be answered yet.
    QCOMPARE(s.kind, vxi11::Core::Step::Kind::Wait);
    // The deadline is the time of the call plus the I/O timeout of 500.
    QCOMPARE(s.deadlineMs, c.now + 500);
    QVERIFY(t.core.waiting(1));
    QCOMPARE(t.core
                 .handle(1,
                         rpc::EncodeCall(99, vxi11::kCoreProgram, 1, vxi11::kDeviceReadStb,
                                         vxi11::EncodeGeneric({lid, 0, 0, 0})),
                         c.now)
                 .kind,
             vxi11::Core::Step::Kind::None);   // one call at a time
    // Being asked again before the message has run changes nothing: the call goes on waiting.
    QCOMPARE(t.core.resume(1, c.now + 100).kind, vxi11::Core::Step::Kind::Wait);
    t.dev.release(lid);
    // No error, and 11 bytes taken: the ten characters of the query and its line feed.
    QCOMPARE(words(results(t.core.resume(1, c.now + 100)), 2).w, (std::vector<std::uint32_t>{0, 11}));
    QVERIFY(!t.core.waiting(1));
    // The message has run, so the read is answered at once, with no wait.
    const auto r = words(results(c.call(vxi11::kDeviceRead, vxi11::EncodeRead({lid, 100, 500, 0, 0, 0}))), 2, true);
    QCOMPARE(qhex(r.data), QByteArray("4d4541533a564f4c540a"));
    // Nothing asked: the read ends with the I/O timeout.
    s = c.call(vxi11::kDeviceRead, vxi11::EncodeRead({lid, 100, 500, 0, 0, 0}));
    QCOMPARE(s.kind, vxi11::Core::Step::Kind::Wait);
    // One millisecond early it still waits; at the deadline itself the time is up.
    QCOMPARE(t.core.resume(1, c.now + 499).kind, vxi11::Core::Step::Kind::Wait);
    QCOMPARE(words(results(t.core.resume(1, c.now + 500)), 1).w[0], std::uint32_t(vxi11::kIoTimeout));
    // A message that outlives its write's timeout: the write says so, and the next write waits for it.
    s = c.call(vxi11::kDeviceWrite, vxi11::EncodeWrite({lid, 100, 0, vxi11::kFlagEnd, hex("413f0a")}));
    // "A?" is still running in the device. The timeout ends only the client's call, not the
    // message.
    QCOMPARE(words(results(t.core.resume(1, c.now + 100)), 1).w[0], std::uint32_t(vxi11::kIoTimeout));
    s = c.call(vxi11::kDeviceWrite, vxi11::EncodeWrite({lid, 100, 0, vxi11::kFlagEnd, hex("423f0a")}));
    QCOMPARE(s.kind, vxi11::Core::Step::Kind::Wait);
    // The first query and "A?" have been handed over, but not "B?": a link runs one message at a
    // time.
    QCOMPARE(t.dev.messages.size(), std::size_t(2));
    t.dev.release(lid);
    // Releasing "A?" lets "B?" start. The write still waits, since "B?" is now the one being held
    // back.
    QCOMPARE(t.core.resume(1, c.now + 1).kind, vxi11::Core::Step::Kind::Wait);   // B runs now
    QCOMPARE(t.dev.messages.back().second, std::string("B?"));
}

void TestRpc::locks()
{
    Bench t;
    Client a = t.open(1), b = t.open(2);
    const std::int32_t la = a.link(), lb = b.link();
    QCOMPARE(words(results(a.call(vxi11::kDeviceLock, vxi11::EncodeLock({la, 0, 0}))), 1).w[0], 0u);
    // lockHolder() gives the id of the link that holds the lock, not the connection.
    QCOMPARE(t.core.lockHolder(), la);
    // The other link's write is refused with "locked by another link" and reaches nothing.
    QCOMPARE(b.write(lb, "VOLT 5\n"), int(vxi11::kDeviceLocked));
    // The call had no wait-lock flag, so it was refused at once and the text was dropped, not kept
    // for later.
    QVERIFY(t.dev.messages.empty());
    QCOMPARE(a.write(la, "VOLT 5\n"), 0);
    // Neither the flag nor a timeout is given, so the second lock does not wait either.
    QCOMPARE(words(results(b.call(vxi11::kDeviceLock, vxi11::EncodeLock({lb, 0, 0}))), 1).w[0],
             std::uint32_t(vxi11::kDeviceLocked));
    // Only the holder can unlock. The lock stays with the first link, as the wait below shows.
    QCOMPARE(words(results(b.call(vxi11::kDeviceUnlock, vxi11::EncodeLink(lb))), 1).w[0],
             std::uint32_t(vxi11::kNoLockHeld));
    // create_link asking for the lock waits for it, then gives up.
    auto s = b.call(vxi11::kCreateLink, vxi11::EncodeCreateLink({2, true, 200, "inst0"}));
    QCOMPARE(s.kind, vxi11::Core::Step::Kind::Wait);
    // At the lock timeout of 200 the call ends with the lock error, and the client gets no link
    // from it.
    QCOMPARE(words(results(t.core.resume(2, b.now + 200)), 1).w[0], std::uint32_t(vxi11::kDeviceLocked));
    // The holder's connection closes: the lock goes with its links.
    t.core.close(1);
    // 0 means that no link holds the lock.
    QCOMPARE(t.core.lockHolder(), 0);
    // The second connection's own link was not touched by the other one closing, and its write
    // goes through now.
    QCOMPARE(b.write(lb, "VOLT 6\n"), 0);
}

void TestRpc::lockWaitAndAbort()
{
    Bench t;
    // The third connection is opened on the abort channel, where only the abort program is spoken.
    Client a = t.open(1), b = t.open(2), abort = t.open(3, vxi11::Core::Channel::Abort);
    // The first link asks for the lock as it is created; nobody holds it, so it has it at once.
    const std::int32_t la = a.link(true), lb = b.link();
    QCOMPARE(t.core.lockHolder(), la);
    // With the wait-lock flag, the write waits for the lock ...
    auto s = b.call(
        vxi11::kDeviceWrite,
        vxi11::EncodeWrite({lb, 1000, 300, vxi11::kFlagEnd | vxi11::kFlagWaitLock, hex("4f555450204f4e0a")}));
    QCOMPARE(s.kind, vxi11::Core::Step::Kind::Wait);
    // While it waits for the lock the deadline comes from the lock timeout, 300, and not from the
    // I/O timeout of 1000.
    QCOMPARE(s.deadlineMs, b.now + 300);
    QCOMPARE(t.core.resume(2, b.now + 10).kind, vxi11::Core::Step::Kind::Wait);
    // ... and goes on when the holder unlocks.
    QCOMPARE(words(results(a.call(vxi11::kDeviceUnlock, vxi11::EncodeLink(la))), 1).w[0], 0u);
    // With the lock free, the resume runs the message and answers in one step. "OUTP ON" and its
    // line feed are the 8 bytes.
    QCOMPARE(words(results(t.core.resume(2, b.now + 20)), 2).w, (std::vector<std::uint32_t>{0, 8}));
    QCOMPARE(t.dev.messages.back().second, std::string("OUTP ON"));
    // A wait ended by device_abort on the abort channel: error 23.
    QCOMPARE(words(results(a.call(vxi11::kDeviceLock, vxi11::EncodeLock({la, 0, 0}))), 1).w[0], 0u);
    s = b.call(vxi11::kDeviceRead, vxi11::EncodeRead({lb, 100, 1000, 5000, vxi11::kFlagWaitLock, 0}));
    // The lock timeout of 5000 is far off, so the end of the wait below can only come from the
    // abort.
    QCOMPARE(s.kind, vxi11::Core::Step::Kind::Wait);
    // The abort comes in on its own connection and names a link that belongs to another one. It
    // answers at once and only marks the waiting call, which ends at its next resume().
    QCOMPARE(words(results(abort.call(vxi11::kDeviceAbort, vxi11::EncodeLink(lb), vxi11::kAbortProgram)), 1).w[0], 0u);
    QCOMPARE(words(results(t.core.resume(2, b.now + 1)), 1).w[0], std::uint32_t(vxi11::kAbort));
    // No link has the id 999.
    QCOMPARE(words(results(abort.call(vxi11::kDeviceAbort, vxi11::EncodeLink(999), vxi11::kAbortProgram)), 1).w[0],
             std::uint32_t(vxi11::kInvalidLinkId));
}

void TestRpc::clearDropsOutput()
{
    Bench t;
    Client c = t.open(1);
    const std::int32_t lid = c.link();
    QCOMPARE(c.write(lid, "A?\n"), 0);
    // The first answer has not been read, so both are waiting when the clear comes.
    QCOMPARE(c.write(lid, "B?\n"), 0);
    QCOMPARE(words(results(c.call(vxi11::kDeviceClear, vxi11::EncodeGeneric({lid, 0, 0, 1000}))), 1).w[0], 0u);
    QCOMPARE(t.dev.clears, std::vector<std::int32_t>{lid});
    // Neither A's answer nor B's survive.
    auto s = c.call(vxi11::kDeviceRead, vxi11::EncodeRead({lid, 100, 100, 0, 0, 0}));
    // With the output empty, the read waits as if nothing had been asked, and then times out.
    QCOMPARE(s.kind, vxi11::Core::Step::Kind::Wait);
    QCOMPARE(words(results(t.core.resume(1, c.now + 100)), 1).w[0], std::uint32_t(vxi11::kIoTimeout));
    // Nor half a message.
    QCOMPARE(c.write(lid, "half", 0), 0);
    QCOMPARE(words(results(c.call(vxi11::kDeviceClear, vxi11::EncodeGeneric({lid, 0, 0, 1000}))), 1).w[0], 0u);
    QCOMPARE(c.write(lid, "C?\n"), 0);
    // If the clear had kept the unfinished input, this would be "halfC?".
    QCOMPARE(t.dev.messages.back().second, std::string("C?"));
    // The answer of a message still running when the clear came is dropped too.
    t.dev.deferred = true;
    s = c.call(vxi11::kDeviceWrite, vxi11::EncodeWrite({lid, 100, 0, vxi11::kFlagEnd, hex("443f0a")}));
    // The write times out, but "D?" is still running: its answer does not exist yet when the clear
    // comes.
    QCOMPARE(words(results(t.core.resume(1, c.now + 100)), 1).w[0], std::uint32_t(vxi11::kIoTimeout));
    QCOMPARE(words(results(c.call(vxi11::kDeviceClear, vxi11::EncodeGeneric({lid, 0, 0, 1000}))), 1).w[0], 0u);
    // The late answer belongs to a message from before the clear. If it were stored, the client's
    // next read would get an answer to a question it has given up.
    t.dev.release(lid);
    s = c.call(vxi11::kDeviceRead, vxi11::EncodeRead({lid, 100, 100, 0, 0, 0}));
    // A Reply here would mean that the late answer got through.
    QCOMPARE(s.kind, vxi11::Core::Step::Kind::Wait);
}

void TestRpc::linksBounded()
{
    Bench t;
    Client greedy = t.open(1);
    int made = 0, refused = 0;
    // Far more tries than the bound allows, and no link is given back in between.
    for (int k = 0; k < 10000; ++k) {
        const auto w = words(results(greedy.call(vxi11::kCreateLink, vxi11::EncodeCreateLink({k, false, 0, "inst0"}))),
                             1);
        (w.w.at(0) == 0 ? made : refused) += 1;
        if (w.w[0] != 0)
            QCOMPARE(w.w[0], std::uint32_t(vxi11::kOutOfResources));
    }
    // Exactly the bound for one connection, so the refusals start neither early nor late.
    QCOMPARE(made, int(vxi11::Core::kMaxLinksPerConnection));
    QCOMPARE(refused, 10000 - made);
    // Others are still served.
    Client polite = t.open(2);
    // The bound per connection leaves room for others, however many links one client asks for.
    QVERIFY(polite.link() > 0);
    QVERIFY(t.core.linkCount() <= vxi11::Core::kMaxLinks);
}

void TestRpc::messageTooLong()
{
    Bench t;
    Client c = t.open(1);
    const std::int32_t lid = c.link();
    // Just over half the bound: one chunk fits, and two together are past it.
    const std::string chunk(vxi11::Core::kMaxMessageBytes / 2 + 1, 'A');
    QCOMPARE(c.write(lid, chunk, 0), 0);
    QCOMPARE(c.write(lid, chunk, 0), 0);   // past the bound: reported once, dropped up to END
    // The dropped message still counts as written, so the client sees no error. The END flag
    // closes it, and the next write starts a new message.
    QCOMPARE(c.write(lid, chunk), 0);
    // One report for the whole message, although two of its three writes came past the bound.
    QCOMPARE(t.dev.overruns, std::vector<std::int32_t>{lid});
    QVERIFY(t.dev.messages.empty());
    QCOMPARE(c.write(lid, "*IDN?\n"), 0);
    // The message after the overlong one arrives, and it is the only one the instrument ever saw.
    QCOMPARE(t.dev.messages.size(), std::size_t(1));
}

void TestRpc::wrongProgramVersionProc()
{
    Bench t;
    Client c = t.open(1);
    // Gives the status of an accepted reply, or -1 when the call was denied or the reply cannot be
    // decoded.
    const auto stat = [](const vxi11::Core::Step& s) {
        const auto r = rpc::DecodeReply(s.reply);
        return r && r->accepted ? int(r->stat) : -1;
    };
    // This connection is a core channel, so the abort program is not available on it.
    QCOMPARE(stat(c.call(vxi11::kDeviceAbort, vxi11::EncodeLink(1), vxi11::kAbortProgram)),
             int(rpc::AcceptStat::ProgUnavail));
    QCOMPARE(stat(c.call(vxi11::kCreateLink, {}, vxi11::kCoreProgram, 2)), int(rpc::AcceptStat::ProgMismatch));
    QCOMPARE(stat(c.call(99, {})), int(rpc::AcceptStat::ProcUnavail));
    // A create_link whose device string is cut short.
    QCOMPARE(stat(c.call(vxi11::kCreateLink,
                         hex("00000001"
                             "00000000"
                             "00000000"
                             "00000005"
                             "696e73"))),
             int(rpc::AcceptStat::GarbageArgs));
    // The words are link 1, two timeouts of 0, the END flag 8 and a data length of 0x7FFFFFFF with
    // no data. No link 1 exists, but the arguments are decoded first, so the answer is garbage and
    // not an unknown link.
    QCOMPARE(stat(c.call(vxi11::kDeviceWrite,
                         hex("00000001"
                             "00000000"
                             "00000000"
                             "00000008"
                             "7fffffff"))),
             int(rpc::AcceptStat::GarbageArgs));
    // None of the refused calls may have left a link behind.
    QCOMPARE(t.core.linkCount(), std::size_t(0));
}

void TestRpc::intrChanChecks_data()
{
    QTest::addColumn<quint32>("peer");
    QTest::addColumn<quint32>("addr");
    QTest::addColumn<quint32>("port");
    QTest::addColumn<quint32>("prog");
    QTest::addColumn<quint32>("vers");
    QTest::addColumn<quint32>("family");
    QTest::addColumn<int>("error");   // -1: waits for the connect
    const quint32 lo = Bench::kLoopback, intr = vxi11::kInterruptProgram;
    // TCP needs a connection back to the client, so the call is answered only once the transport
    // reports how that went.
    QTest::newRow("own address, TCP: waits for the connect") << lo << lo << 5000u << intr << 1u << 0u << -1;
    // UDP has nothing to connect, so the answer comes at once.
    QTest::newRow("own address, UDP: at once") << lo << lo << 5000u << intr << 1u << 1u << 0;
    QTest::newRow("a LAN peer naming itself") << 0x0A63'0002u << 0x0A63'0002u << 6000u << intr << 1u << 1u << 0;
    // The address asked for must be the caller's own, so that a client cannot have calls sent to
    // some other host.
    QTest::newRow("another host") << lo << 0x0A63'0002u << 5000u << intr << 1u << 0u << 21;
    // Loopback is no exception: the addresses have to be equal, not merely of the same kind.
    QTest::newRow("another loopback address") << lo << 0x7F00'0002u << 5000u << intr << 1u << 0u << 21;
    // Address and peer are equal here, both 0, but 0 stands for a peer with no IPv4 address, so
    // the comparison alone is not enough.
    QTest::newRow("a peer without IPv4") << 0u << 0u << 5000u << intr << 1u << 0u << 21;
    QTest::newRow("port 0") << lo << lo << 0u << intr << 1u << 0u << 21;
    // 0x10000 cut to 16 bits would be 0, so the range has to be checked before the port is
    // narrowed.
    QTest::newRow("port past a u_short") << lo << lo << 0x1'0000u << intr << 1u << 0u << 21;
    // Wrong program, version or family gives error 8, while a bad address or port gives 21.
    QTest::newRow("the core program") << lo << lo << 5000u << quint32(vxi11::kCoreProgram) << 1u << 0u << 8;
    QTest::newRow("version 2") << lo << lo << 5000u << intr << 2u << 0u << 8;
    QTest::newRow("an unknown family") << lo << lo << 5000u << intr << 1u << 2u << 8;
}

void TestRpc::intrChanChecks()
{
    QFETCH(quint32, peer);
    QFETCH(quint32, addr);
    QFETCH(quint32, port);
    QFETCH(quint32, prog);
    QFETCH(quint32, vers);
    QFETCH(quint32, family);
    QFETCH(int, error);
    Bench t;
    Client c = t.open(1, vxi11::Core::Channel::Core, peer);
    const auto s = c.call(vxi11::kCreateIntrChan, vxi11::EncodeRemoteFunc({addr, port, prog, vers, family}));
    if (error < 0)
        QCOMPARE(s.kind, vxi11::Core::Step::Kind::Wait);
    else
        QCOMPARE(errorOf(s), error);
    const auto what = t.core.takeInterrupts();
    // Both 0 and -1 mean accepted: a channel that still waits for its connect already counts, and
    // its Open has been handed to the transport.
    const bool accepted = error <= 0;
    QCOMPARE(what.size(), std::size_t(accepted ? 1 : 0));
    QCOMPARE(t.core.interruptChannelCount(), std::size_t(accepted ? 1 : 0));
    if (accepted) {
        QCOMPARE(what[0].kind, vxi11::Core::Interrupt::Kind::Open);
        QCOMPARE(what[0].hostAddr, addr);
        // The port is kept in a narrower type, so it is widened for the comparison.
        QCOMPARE(quint32(what[0].hostPort), port);
        QCOMPARE(what[0].udp, family == vxi11::kFamilyUdp);
    }
}

void TestRpc::intrChanLifecycle()
{
    using Kind = vxi11::Core::Interrupt::Kind;
    // Takes the gathered work out of the core, so each use shows only what came since the last
    // one.
    const auto kinds = [](vxi11::Core& core) {
        std::vector<Kind> out;
        for (const auto& i : core.takeInterrupts())
            out.push_back(i.kind);
        return out;
    };
    Bench t;
    Client c = t.open(1);
    const Bytes tcp = vxi11::EncodeRemoteFunc(remote(Bench::kLoopback, 5000));
    QCOMPARE(errorOf(c.call(vxi11::kDestroyIntrChan, {})), int(vxi11::kChannelNotEstablished));
    // Up: the waiting create_intr_chan answers; a second is refused; destroy closes it.
    QCOMPARE(c.call(vxi11::kCreateIntrChan, tcp).kind, vxi11::Core::Step::Kind::Wait);
    // Time alone does not finish the call before its deadline; it needs the transport's report.
    QCOMPARE(t.core.resume(1, c.now + 10).kind, vxi11::Core::Step::Kind::Wait);
    // This is what the transport calls when its connect has succeeded. The argument is the
    // client's connection, which the channel belongs to.
    t.core.interruptUp(1);
    QCOMPARE(errorOf(t.core.resume(1, c.now + 20)), 0);
    // The Open has been in the list since the create call; the refused and repeated calls must not
    // add a second one.
    QCOMPARE(kinds(t.core), std::vector<Kind>{Kind::Open});
    QCOMPARE(errorOf(c.call(vxi11::kCreateIntrChan, tcp)), int(vxi11::kChannelAlreadyEstablished));
    QCOMPARE(errorOf(c.call(vxi11::kDestroyIntrChan, {})), 0);
    QCOMPARE(kinds(t.core), std::vector<Kind>{Kind::Close});
    QCOMPARE(errorOf(c.call(vxi11::kDestroyIntrChan, {})), int(vxi11::kChannelNotEstablished));
    // A connect that never completes: dropped at its deadline.
    QCOMPARE(c.call(vxi11::kCreateIntrChan, tcp).kind, vxi11::Core::Step::Kind::Wait);
    // The deadline is kIntrConnectMs after the call, and the client is told that no channel was
    // established.
    QCOMPARE(errorOf(t.core.resume(1, c.now + vxi11::Core::kIntrConnectMs)), int(vxi11::kChannelNotEstablished));
    // The Close follows the Open, so the transport also gives up the connect that is still under
    // way.
    QCOMPARE((kinds(t.core)), (std::vector<Kind>{Kind::Open, Kind::Close}));
    QCOMPARE(t.core.interruptChannelCount(), std::size_t(0));
    // A connect refused: the transport says so.
    QCOMPARE(c.call(vxi11::kCreateIntrChan, tcp).kind, vxi11::Core::Step::Kind::Wait);
    // The same function reports a connect that failed and, further down, a channel that broke
    // after it was up.
    t.core.interruptLost(1);
    QCOMPARE(errorOf(t.core.resume(1, c.now)), int(vxi11::kChannelNotEstablished));
    // A channel that breaks later is gone; a link of the connection is not.
    const std::int32_t lid = c.link();
    QCOMPARE(c.call(vxi11::kCreateIntrChan, tcp).kind, vxi11::Core::Step::Kind::Wait);
    t.core.interruptUp(1);
    QCOMPARE(errorOf(t.core.resume(1, c.now)), 0);
    t.core.interruptLost(1);
    // Nobody has to destroy a broken channel; it no longer counts as soon as it is reported lost.
    QCOMPARE(t.core.interruptChannelCount(), std::size_t(0));
    QCOMPARE(c.write(lid, "*IDN?\n"), 0);
    // Garbage: a Device_RemoteFunc cut short.
    const auto r = rpc::DecodeReply(c.call(vxi11::kCreateIntrChan, Bytes(tcp.begin(), tcp.end() - 4)).reply);
    QVERIFY(r && r->accepted);
    // The last four bytes cut off were the family word, so the arguments end too early.
    QCOMPARE(r->stat, rpc::AcceptStat::GarbageArgs);
    // The connection's end closes its channel.
    QCOMPARE(errorOf(c.call(vxi11::kCreateIntrChan, vxi11::EncodeRemoteFunc(remote(Bench::kLoopback, 5000, 1)))), 0);
    // The channels made above have left entries in the list. They are taken out here, so that the
    // comparison sees only what close() adds.
    t.core.takeInterrupts();
    t.core.close(1);
    QCOMPARE(kinds(t.core), std::vector<Kind>{Kind::Close});
    QCOMPARE(t.core.interruptChannelCount(), std::size_t(0));
    // Bounded in all: as many channels as links at most.
    Bench many;
    // UDP channels are used as they are answered at once. Each connection asks for one, and the
    // last three go past the bound.
    for (vxi11::ConnId k = 1; k <= vxi11::Core::kMaxLinks + 3; ++k) {
        Client x = many.open(k);
        const int e = errorOf(
            x.call(vxi11::kCreateIntrChan, vxi11::EncodeRemoteFunc(remote(Bench::kLoopback, 5000, 1))));
        QCOMPARE(e, k <= vxi11::Core::kMaxLinks ? 0 : int(vxi11::kOutOfResources));
    }
    QCOMPARE(many.core.interruptChannelCount(), vxi11::Core::kMaxLinks);
}

void TestRpc::srqEdges()
{
    Bench t;
    Client one = t.open(1), two = t.open(2);
    // Two links on the first connection and one on the second, so that link and connection can be
    // told apart below.
    const std::int32_t a = one.link(), b = one.link(), c = two.link();
    QCOMPARE(enableSrq(one, a, true, "h-a"), 0);   // before any channel: no error
    QCOMPARE(errorOf(one.call(vxi11::kCreateIntrChan, vxi11::EncodeRemoteFunc(remote(Bench::kLoopback, 5000, 1)))), 0);
    QCOMPARE(enableSrq(two, c, true, "h-c"), 0);   // its connection has no channel
    (void)b;                                       // SRQ off
    // Drops the Open entry of the new channel.
    t.core.takeInterrupts();
    // One request per rise, for the link with SRQ on and a channel only.
    t.dev.stb = vxi11::kRequestService;
    // The core does not watch the status byte; it must be told of a change and then asks the
    // device again for each link.
    t.core.statusChanged();
    QCOMPARE(sends(t.core), (Sends{{1, "h-a"}}));
    t.core.statusChanged();
    // The request goes out when the bit rises. While it stays up, further reports of a change send
    // nothing.
    QCOMPARE(sends(t.core), Sends{});   // steady: no more
    t.dev.stb = 0;
    t.core.statusChanged();
    // A fall sends nothing, but it is what makes the next rise count.
    QCOMPARE(sends(t.core), Sends{});
    t.dev.stb = vxi11::kRequestService;
    t.core.statusChanged();
    QCOMPARE(sends(t.core), (Sends{{1, "h-a"}}));
    // Enabled while the summary is up: the next rise counts.
    t.dev.stb = 0;
    t.core.statusChanged();
    QCOMPARE(enableSrq(one, b, true, "h-b"), 0);
    t.dev.stb = vxi11::kRequestService;
    // The bit is already up, though not yet reported. Enabling takes the present level as already
    // seen, so the statusChanged() below is no rise for this link and only the other one sends.
    QCOMPARE(enableSrq(one, b, true, "h-b2"), 0);   // a new handle replaces the old
    t.core.statusChanged();
    QCOMPARE(sends(t.core), (Sends{{1, "h-a"}}));
    // Off: nothing.
    QCOMPARE(enableSrq(one, a, false), 0);
    t.dev.stb = 0;
    t.core.statusChanged();
    t.dev.stb = vxi11::kRequestService;
    t.core.statusChanged();
    // After a fall and a new rise the second link sends, with its new handle, while the first is
    // switched off.
    QCOMPARE(sends(t.core), (Sends{{1, "h-b2"}}));
    // Another link's or another connection's lid is not this connection's to enable.
    QCOMPARE(enableSrq(one, c, true), int(vxi11::kInvalidLinkId));
}

void TestRpc::srqFollowsMessagesAndReads()
{
    // As after *SRE 16: the summary follows MAV, so each answer that comes to an
    // empty output is a rise, and the read that takes the last one a fall.
    Bench t(true);
    // From here on the request bit comes and goes with the link's unread answers, and stb stays 0.
    t.dev.mssOnMav = true;
    Client c = t.open(1);
    const std::int32_t lid = c.link();
    QCOMPARE(errorOf(c.call(vxi11::kCreateIntrChan, vxi11::EncodeRemoteFunc(remote(Bench::kLoopback, 5000, 1)))), 0);
    QCOMPARE(enableSrq(c, lid, true, "mav"), 0);
    t.core.takeInterrupts();
    // Sends one query and carries it to its end. The texts must have exactly three characters, as
    // the length is fixed at 3.
    const auto query = [&](const char* text) {
        c.call(vxi11::kDeviceWrite, vxi11::EncodeWrite({lid, 1000, 0, vxi11::kFlagEnd, Bytes(text, text + 3)}));
        QCOMPARE(sends(t.core), Sends{});   // the message still runs
        // The answer reaches the output here, and the core has to notice the rise by itself: no
        // statusChanged() is called in this test.
        t.dev.release(lid);
        // Ends the write that is still open; the connection could take no further call otherwise.
        t.core.resume(1, c.now);
    };
    query("A?\n");
    // The output was empty before, so this answer is a rise.
    QCOMPARE(sends(t.core), (Sends{{1, "mav"}}));
    query("B?\n");
    QCOMPARE(sends(t.core), Sends{});   // MAV was up already
    c.call(vxi11::kDeviceRead, vxi11::EncodeRead({lid, 100, 100, 0, 0, 0}));
    // Two answers are waiting, so two reads are needed. Only the second empties the output and
    // takes the bit down.
    c.call(vxi11::kDeviceRead, vxi11::EncodeRead({lid, 100, 100, 0, 0, 0}));
    query("C?\n");
    QCOMPARE(sends(t.core), (Sends{{1, "mav"}}));
    // "C?" is still unread, so the clear and not a read makes the fall this time. Without it, "D?"
    // would find the bit up and send nothing.
    QCOMPARE(errorOf(c.call(vxi11::kDeviceClear, vxi11::EncodeGeneric({lid, 0, 0, 1000}))), 0);
    query("D?\n");
    QCOMPARE(sends(t.core), (Sends{{1, "mav"}}));   // the clear took MAV down
}

void TestRpc::srqRecord_data()
{
    QTest::addColumn<QByteArray>("handle");
    // The length word, the bytes, and zeros up to a multiple of four.
    QTest::addColumn<QByteArray>("opaque");   // the arguments as hex
    QTest::newRow("empty") << QByteArray() << QByteArray("00000000");
    QTest::newRow("one byte: three of padding") << QByteArray("x") << QByteArray("0000000178000000");
    QTest::newRow("five bytes") << QByteArray("srq-1") << QByteArray("000000057372712d31000000");
    QTest::newRow("four bytes: no padding") << QByteArray("abcd") << QByteArray("0000000461626364");
    // 0x28 is 40, the largest handle allowed and a multiple of four, so no padding follows.
    QTest::newRow("the longest, 40 bytes")
        << QByteArray(40, 'z') << QByteArray("00000028") + QByteArray(40, 'z').toHex();
}

void TestRpc::srqRecord()
{
    QFETCH(QByteArray, handle);
    QFETCH(QByteArray, opaque);
    Bench t;
    Client c = t.open(1);
    const std::int32_t lid = c.link();
    QCOMPARE(errorOf(c.call(vxi11::kCreateIntrChan, vxi11::EncodeRemoteFunc(remote(Bench::kLoopback, 5000, 1)))), 0);
    QCOMPARE(enableSrq(c, lid, true, handle.toStdString()), 0);
    std::vector<std::uint32_t> xids;
    // Two rounds, so that the xids of two requests can be compared. Each lowers the bit first, as
    // only a rise sends.
    for (int k = 0; k < 2; ++k) {
        t.dev.stb = 0;
        t.core.statusChanged();
        t.dev.stb = vxi11::kRequestService;
        t.core.statusChanged();
        const auto what = t.core.takeInterrupts();
        // The last entry is looked at, since in the first round the list also holds the channel's
        // Open.
        QCOMPARE(what.back().kind, vxi11::Core::Interrupt::Kind::Send);
        const Bytes& rec = what.back().record;
        QVERIFY(rec.size() >= 4);
        // The xid is kept apart and left out of the comparison below, as its value is the core's
        // own choice.
        xids.push_back(xdr::Reader(rec).u32());
        // CALL, RPC 2, DEVICE_INTR 0x0607B1 version 1, device_intr_srq 30, AUTH_NONE twice, then the handle.
        QCOMPARE(qhex(Bytes(rec.begin() + 4, rec.end())),
                 QByteArray("00000000"
                            "00000002"
                            "000607b1"
                            "00000001"
                            "0000001e"
                            "00000000"
                            "00000000"
                            "00000000"
                            "00000000")
                     + opaque);
    }
    // The two requests are calls of their own, so they must not share an xid.
    QVERIFY(xids[0] != xids[1]);
    // A handle past 40 bytes is garbage.
    const Bytes tooLong = vxi11::EncodeEnableSrq({lid, true, Bytes(41, 'z')});
    // Called directly and not through enableSrq(), which would reduce the refusal to -1 and hide
    // its status.
    const auto r = rpc::DecodeReply(c.call(vxi11::kDeviceEnableSrq, tooLong).reply);
    QVERIFY(r && r->accepted);
    QCOMPARE(r->stat, rpc::AcceptStat::GarbageArgs);
}

QTEST_APPLESS_MAIN(TestRpc)
#include "test_rpc.moc"
