// SPDX-License-Identifier: GPL-3.0-or-later
// The module simulator psu-sim, driven over its pseudo-terminal the way the
// panel drives the module, and checked against an independent Modbus master.
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "tests/support/crc16.h"
#include "tests/support/pty.h"
#include "tests/support/simprocess.h"

namespace {

// Upper limit for each single wait, in milliseconds. Waits end as soon as their condition holds,
// so a passing run does not pay for the large value.
constexpr int kTimeoutMs = 10000;

// Spaces in the text are skipped, so the spaced constants below convert directly; an empty text
// gives an empty array.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }
// Upper-case pairs split by single spaces, the same form as the constants below. Several tests
// compare this result with a constant as text, so the constants must keep that form exactly.
QString hexText(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex(' ').toUpper()); }

// Requests as the panel sends them.
constexpr char kRead1[] = "01 03 00 00 00 06 C5 C8";
// Address F7 is 247, another module's address as long as the simulator runs with its default
// address 1.
constexpr char kRead247[] = "F7 03 00 00 00 06 D1 5E";
constexpr char kSet1A12V[] = "01 10 00 00 00 02 04 00 64 04 B0 B1 04";
// 01 F4 is 500 (5.00 A) and 0C 80 is 3200 (32.00 V).
constexpr char kSet5A32V[] = "01 10 00 00 00 02 04 01 F4 0C 80 B7 01";
// Function 06 writes the single register 2. The proper reply repeats the request byte for byte, so
// this constant also serves as the expected reply.
constexpr char kOutputOn[] = "01 06 00 02 00 01 E9 CA";
constexpr char kOutputOff[] = "01 06 00 02 00 00 28 0A";
// Address 00 is the broadcast; register 0 set to 2 gives the module the new address 2.
constexpr char kNewAddress2[] = "00 06 00 00 00 02 09 DA";
// Module defaults: 24.00 V in, 12.00 V / 0.50 A out, CC 1.00 A, CV 12.00 V, on.
constexpr char kDefaultReply[] = "01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 63";
// Standard Modbus frames beyond the panel's own (CRC-16/MODBUS appended).
constexpr char kRead2[] = "02 03 00 00 00 06 C5 FB";
// Same registers as kDefaultReply. The CRC differs because it covers the address byte too.
constexpr char kDefaultReply2[] = "02 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 E5 62";
// The reply to a setpoint write repeats only the start register and the quantity, not the values,
// so it is the same for every pair of setpoints.
constexpr char kSetReply[] = "01 10 00 00 00 02 41 C8";
// Function 83 is 03 with the top bit set, the Modbus mark of an exception; 02 is the exception
// code. Five bytes in all.
constexpr char kExceptionReply[] = "01 83 02 C0 F1";
// Two modules on one line (--address 1,2), and addresses beside them.
constexpr char kRead3[] = "03 03 00 00 00 06 C4 2A";
// No slave has address 5 until a command such as "@2 address 5" moves one there.
constexpr char kRead5[] = "05 03 00 00 00 06 C4 4C";
constexpr char kOutputOff2[] = "02 06 00 02 00 00 28 39";
// Output off: measured voltage and current are 0 and so is the last register, while both setpoints
// stay as they were.
constexpr char kOffReply2[] = "02 03 0C 09 60 00 00 00 00 00 64 04 B0 00 00 43 73";
constexpr char kLoad12Reply2[] = "02 03 0C 09 60 04 B0 00 64 00 64 04 B0 00 01 D3 67";   // 12.00 V, 1.00 A
constexpr char kLoad6Reply[] = "01 03 0C 09 60 02 58 00 64 00 64 04 B0 00 01 DE 7D";     // 6.00 V, 1.00 A
constexpr char kLoad6Reply2[] = "02 03 0C 09 60 02 58 00 64 00 64 04 B0 00 01 9D 7C";
constexpr char kExceptionReply2[] = "02 83 02 30 F1";
constexpr char kDefaultReply5[] = "05 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A2 60";

// Whether a received reply's CRC holds, by the tests' own CRC.
bool crcHolds(const QByteArray& frame) { return testcrc::CrcHolds(frame); }

// The six registers of a read reply (01 03 0C + 12 bytes + CRC).
QList<int> registers(const QByteArray& reply)
{
    // Register i lies at bytes 3 + 2i and 4 + 2i, high byte first: 09 60 gives 2400. The loop
    // bound keeps a short reply from being read past its end, but does not tell data from CRC, so
    // pass whole 17-byte replies. An empty reply gives an empty list.
    QList<int> regs;
    for (int i = 0; i < 6 && 3 + 2 * i + 1 < reply.size(); ++i)
        regs << (quint8(reply[3 + 2 * i]) << 8 | quint8(reply[4 + 2 * i]));
    return regs;
}

// True also for a link whose target is gone. QFileInfo::exists() follows the link and would be
// false for a dangling one, so without isSymLink() a link left behind by the simulator would pass
// as removed.
bool linkPresent(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Turns a row's hex texts into frames. An empty text becomes an empty array, which severalSlaves()
// takes as "no answer expected".
QByteArrayList frames(std::initializer_list<const char*> texts)
{
    QByteArrayList list;
    for (const char* text : texts)
        list << hex(text);
    return list;
}

// A slave's "state" line with the line idle and the setpoints as they start.
QString idleState(int address, const char* load = "24", const char* fault = "fault=none", int vout = 1200,
                  int iout = 50)
{
    // Only load, fault, voltage and current vary; the setpoints and the output are fixed, so this
    // fits only slaves whose setpoints and output were not written. The fault text may hold
    // several fields, as in "fault=late late=250".
    return QStringLiteral("state address=%1 load=%2 %3 random=off line=idle vin=2400 vout=%4 iout=%5 cc=100 "
                          "cv=1200 output=1")
        .arg(address)
        .arg(QLatin1String(load), QLatin1String(fault))
        .arg(vout)
        .arg(iout);
}

}   // namespace

// Each test starts its own simulator process, opens the announced link as the peer, and checks the
// bytes on the line against what the simulator reports through its request log, trace and "state"
// command. QtTest runs the private slots; a slot ending in _data fills the table for the test of
// the same name. The simulator is a local of the test function, so nothing but the directory
// handling in init() and cleanup() is shared between tests.
class TestSim : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test function and again for every data row, so each simulator puts its
    // link into a fresh, empty directory.
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }
    // Runs after the test function has returned, when its local simulator and peer are already
    // destroyed; the directory goes last.
    void cleanup() { dir_.reset(); }

    void announcesLink();
    void defaultRead_data();
    void defaultRead();
    void writeChangesReadings_data();
    void writeChangesReadings();
    void broadcastMovesAddress();
    void strayFramesKeepSync_data();
    void strayFramesKeepSync();
    void faultReplies_data();
    void faultReplies();
    void wrongEchoFault_data();
    void wrongEchoFault();
    void silentFault();
    void babbleFault();
    void hangupAndReopen();
    void peerCloseDiscardsOldReplies();
    void commands();
    void randomFaultsAreTraced();
    void requestLogEqualsFramesSent();
    void independentMaster_data();
    void independentMaster();
    void severalSlaves_data();
    void severalSlaves();
    void slaveCommands_data();
    void slaveCommands();
    void addressOption_data();
    void addressOption();
    void exitsCleanly_data();
    void exitsCleanly();
    void noStdinIgnoresEndOfInput();

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

// The ready message and the file system must agree: the link has to point at the very device the
// simulator named.
void TestSim::announcesLink()
{
    SimProcess sim(dir_->path());
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    QVERIFY(sim.devicePath().startsWith(QStringLiteral("/dev/pts/")));
    QCOMPARE(QFileInfo(sim.linkPath()).symLinkTarget(), sim.devicePath());
}

// The second row shows that the configured address is used both to accept the request and to head
// the reply.
void TestSim::defaultRead_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("01 03 00 00 00 06 C5 C8") << QStringList{} << hex(kRead1) << hex(kDefaultReply);
    QTest::newRow("F7 03 00 00 00 06 D1 5E, --address 247")
        << QStringList{"--address", "247"} << hex(kRead247)
        << hex("F7 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 D0 25");
}

// Opens the device through the link, not by its /dev/pts name, so the link itself is exercised as
// well.
void TestSim::defaultRead()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    SimProcess sim(dir_->path(), args);
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    Pty peer(sim.linkPath());
    QVERIFY(peer.valid());
    QVERIFY(peer.write(request));
    QCOMPARE(hexText(peer.readWithoutEvents(reply.size(), kTimeoutMs)), hexText(reply));
}

// The expected readings follow from the load, 24 ohm unless --load says otherwise: the current is
// voltage / load, cut at the current setpoint.
void TestSim::writeChangesReadings_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArrayList>("before");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QList<int>>("readings");   // vin vout iout cc cv output

    // 32.00 V / 24 ohm = 1.333 A, reported as 133; that is below the 5.00 A limit, so the voltage
    // stays at its setpoint.
    QTest::newRow("setpoints 5 A 32 V") << QStringList{} << QByteArrayList{} << hex(kSet5A32V) << hex(kSetReply)
                                        << QList<int>{2400, 3200, 133, 500, 3200, 1};
    QTest::newRow("setpoints 1 A 12 V after 5 A 32 V")
        << QStringList{} << QByteArrayList{hex(kSet5A32V)} << hex(kSet1A12V) << hex(kSetReply)
        << QList<int>{2400, 1200, 50, 100, 1200, 1};
    // 12.00 V / 6 ohm = 2.00 A is over the 1.00 A limit, so the current reads 100 and the voltage
    // falls to 600, while the voltage setpoint still reads 1200.
    QTest::newRow("setpoints 1 A 12 V into 6 ohm: current limit")
        << QStringList{"--load", "6"} << QByteArrayList{} << hex(kSet1A12V) << hex(kSetReply)
        << QList<int>{2400, 600, 100, 100, 1200, 1};
    // Switching off zeroes the measured voltage and current but keeps the setpoints, which the
    // next row relies on to get 12.00 V back.
    QTest::newRow("output off") << QStringList{} << QByteArrayList{} << hex(kOutputOff) << hex(kOutputOff)
                                << QList<int>{2400, 0, 0, 100, 1200, 0};
    QTest::newRow("output on after off") << QStringList{} << QByteArrayList{hex(kOutputOff)} << hex(kOutputOn)
                                         << hex(kOutputOn) << QList<int>{2400, 1200, 50, 100, 1200, 1};
}

// First checks the reply to the write itself, then reads the registers back, since a correct echo
// alone would not show that the module changed.
void TestSim::writeChangesReadings()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArrayList, before);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(QList<int>, readings);
    SimProcess sim(dir_->path(), args);
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    Pty peer(sim.linkPath());
    // The replies to both kinds of write are 8 bytes long. They are read off here so that the
    // reply to the request under test comes next on the line.
    for (const QByteArray& frame : before) {
        QVERIFY(peer.write(frame));
        QCOMPARE(peer.readWithoutEvents(8, kTimeoutMs).size(), 8);
    }
    QVERIFY(peer.write(request));
    QCOMPARE(hexText(peer.readWithoutEvents(reply.size(), kTimeoutMs)), hexText(reply));

    QVERIFY(peer.write(hex(kRead1)));
    const QByteArray read = peer.readWithoutEvents(17, kTimeoutMs);
    QCOMPARE(read.size(), 17);
    // With address, function and byte count 0C confirmed, the six registers sit where registers()
    // looks for them.
    QCOMPARE(hexText(read.left(3)), QStringLiteral("01 03 0C"));
    QVERIFY(crcHolds(read));
    QCOMPARE(registers(read), readings);
}

void TestSim::broadcastMovesAddress()
{
    SimProcess sim(dir_->path());
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    Pty peer(sim.linkPath());
    // Unlike a standard slave, the module answers this broadcast with an echo.
    QVERIFY(peer.write(hex(kNewAddress2)));
    QCOMPARE(hexText(peer.readWithoutEvents(8, kTimeoutMs)), QString::fromLatin1(kNewAddress2));

    // The old address is ignored now: once the simulator has taken the read
    // for address 1, the next bytes on the line are the reply from address 2.
    QVERIFY(peer.write(hex(kRead1)));
    // An ignored request is logged too: the address change is the first entry, this read the
    // second. The log is the only sign to wait for, as no reply is due.
    QTRY_COMPARE_WITH_TIMEOUT(sim.requestLog().size(), 2, kTimeoutMs);
    QVERIFY(sim.command(QStringLiteral("state")));   // a round trip: the read is fully handled
    QVERIFY(peer.write(hex(kRead2)));
    // A reply from the old address would have come first and begun with 01, so this comparison
    // also proves the silence at address 1.
    QCOMPARE(hexText(peer.readWithoutEvents(17, kTimeoutMs)), QString::fromLatin1(kDefaultReply2));
    QVERIFY(sim.state().contains(QStringLiteral(" address=2 ")));
}

// One row for each reason to stay silent: wrong address, wrong CRC (C9 in place of C8), a
// broadcast other than the address change, and a frame cut short after two bytes.
void TestSim::strayFramesKeepSync_data()
{
    QTest::addColumn<QByteArray>("stray");
    QTest::addColumn<bool>("backToBack");   // no line silence between stray frame and read
    QTest::newRow("F7 03 00 00 00 06 D1 5E, other address") << hex(kRead247) << false;
    QTest::newRow("F7 03 00 00 00 06 D1 5E, other address, back to back") << hex(kRead247) << true;
    QTest::newRow("01 03 00 00 00 06 C5 C9, bad CRC") << hex("01 03 00 00 00 06 C5 C9") << false;
    QTest::newRow("00 06 00 02 00 00 29 DB, other broadcast") << hex("00 06 00 02 00 00 29 DB") << false;
    QTest::newRow("01 03, torn frame") << hex("01 03") << false;
}

void TestSim::strayFramesKeepSync()
{
    QFETCH(QByteArray, stray);
    QFETCH(bool, backToBack);
    SimProcess sim(dir_->path());
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    Pty peer(sim.linkPath());
    if (backToBack) {
        // One write, so the two frames follow each other without a gap and the simulator has to
        // find the boundary by itself.
        QVERIFY(peer.write(stray + hex(kRead1)));
    } else {
        QVERIFY(peer.write(stray));
        // The stray frame must be logged, and so be over, before the read is sent. Otherwise the
        // torn 01 03 would run into the read and the two would no longer be separate frames.
        QTRY_COMPARE_WITH_TIMEOUT(sim.requestLog().size(), 1, kTimeoutMs);
        QVERIFY(peer.write(hex(kRead1)));
    }
    // Nothing answers the stray frame, and the read after it is answered.
    QCOMPARE(hexText(peer.readWithoutEvents(17, kTimeoutMs)), QString::fromLatin1(kDefaultReply));
    // Frames that get no answer still appear in the log, and the back-to-back pair appears as two
    // entries.
    QTRY_COMPARE_WITH_TIMEOUT(sim.requestLog(), (QStringList{hexText(stray), QString::fromLatin1(kRead1)}), kTimeoutMs);
    // The output state did not change (the broadcast was not carried out).
    QVERIFY(sim.state().contains(QStringLiteral(" output=1")));
}

// A minMs of 0 sets no lower limit on the time. The fault commands apply to a read request; what
// "wrongecho" does to writes is covered by wrongEchoFault().
void TestSim::faultReplies_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("head");   // what the reply must begin with
    QTest::addColumn<int>("noise");         // stray bytes before the reply
    QTest::addColumn<int>("length");        // reply bytes, noise excluded
    QTest::addColumn<bool>("crcGood");
    QTest::addColumn<int>("minMs");   // earliest end of the reply after the request

    const QByteArray reply = hex(kDefaultReply);
    QTest::newRow("none") << "fault none" << reply << 0 << 17 << true << 0;
    // The head leaves out the two CRC bytes: 15 of 17 must match the proper reply, and the CRC
    // check must then fail.
    QTest::newRow("badcrc") << "fault badcrc" << reply.left(15) << 0 << 17 << false << 0;
    QTest::newRow("exception") << "fault exception" << hex(kExceptionReply) << 0 << 5 << true << 0;
    // The bytes are those of the proper reply, only with a pause inside, so the whole cannot be
    // complete before 30 ms.
    QTest::newRow("split") << "fault split" << reply << 0 << 17 << true << 30;
    // Without a number the delay is expected to be at least 400 ms; the next row sets it with the
    // command.
    QTest::newRow("late") << "fault late" << reply << 0 << 17 << true << 400;
    QTest::newRow("late 200") << "fault late 200" << reply << 0 << 17 << true << 200;
    // Three stray bytes come before an intact 17-byte reply, so 20 bytes are read.
    QTest::newRow("noise") << "fault noise" << reply << 3 << 17 << true << 0;
    // Replies of the wrong shape, CRC right: one register, or two more than asked.
    QTest::newRow("shortread: 01 03 02 09 60 BE 3C")
        << "fault shortread" << hex("01 03 02 09 60 BE 3C") << 0 << 7 << true << 0;
    QTest::newRow("longread: 01 03 10 ... 00 00 00 00 1A 50")
        << "fault longread" << hex("01 03 10 09 60 04 B0 00 32 00 64 04 B0 00 01 00 00 00 00 1A 50") << 0 << 21 << true
        << 0;
    QTest::newRow("wrongecho: a read stays proper") << "fault wrongecho" << reply << 0 << 17 << true << 0;
}

// A row whose reply equals its request runs under "shortread" and not "wrongecho";
// wrongEchoFault() tells the two apart by that comparison alone.
void TestSim::wrongEchoFault_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("output off answered as on") << hex(kOutputOff) << hex("01 06 00 02 00 01 E9 CA");
    QTest::newRow("output on answered as off") << hex(kOutputOn) << hex("01 06 00 02 00 00 28 0A");
    // The proper reply carries quantity 2, as in kSetReply; here the quantity is 3 and the CRC
    // matches the altered bytes.
    QTest::newRow("setpoints answered with quantity 3") << hex(kSet1A12V) << hex("01 10 00 00 00 03 80 08");
    QTest::newRow("new address 2 answered as 3") << hex(kNewAddress2) << hex("00 06 00 00 00 03 C8 1A");
    QTest::newRow("shortread leaves writes proper") << hex(kOutputOff) << hex(kOutputOff);
}

void TestSim::wrongEchoFault()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    // Holds as well for the setpoint row, where request and reply differ in length anyway.
    const bool spoilt = request != reply;
    SimProcess sim(dir_->path(), {"--fault", spoilt ? "wrongecho" : "shortread"});
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    Pty peer(sim.linkPath());
    QVERIFY(peer.write(request));
    QCOMPARE(hexText(peer.readWithoutEvents(reply.size(), kTimeoutMs)), hexText(reply));
    // The module did what was asked all the same.
    QTRY_COMPARE_WITH_TIMEOUT(sim.trace().size(), 1, kTimeoutMs);
    // The trace must show the altered bytes as sent, not the reply the module would otherwise have
    // given.
    QVERIFY2(sim.trace().constFirst().endsWith(QStringLiteral(" tx=") + hexText(reply)),
             qPrintable(sim.trace().constFirst()));
    // For "output off answered as on" the state must still say output=0: the fault spoils the
    // answer, not the action.
    if (request == hex(kOutputOff))
        QVERIFY(sim.state().contains(QStringLiteral(" output=0")));
}

// Sets the fault by command, sends one read and checks size, content, CRC and timing of the
// answer, then the line the simulator traced for it.
void TestSim::faultReplies()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, head);
    QFETCH(int, noise);
    QFETCH(int, length);
    QFETCH(bool, crcGood);
    QFETCH(int, minMs);
    SimProcess sim(dir_->path());
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    QVERIFY(sim.command(command));
    Pty peer(sim.linkPath());

    // Started before the write, so a slow test machine can only make the measured time longer.
    // That is why only a lower limit is checked.
    QElapsedTimer clock;
    clock.start();
    QVERIFY(peer.write(hex(kRead1)));
    const QByteArray got = peer.readWithoutEvents(noise + length, kTimeoutMs);
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(got.size(), noise + length);
    // Cuts off the noise; the CRC and the head are those of the reply behind it.
    const QByteArray reply = got.mid(noise);
    QCOMPARE(hexText(reply.left(head.size())), hexText(head));
    QCOMPARE(crcHolds(reply), crcGood);
    QVERIFY2(elapsed >= minMs, qPrintable(QStringLiteral("reply complete after %1 ms").arg(elapsed)));

    // The trace names the fault and shows exactly the bytes that were sent.
    QTRY_COMPARE_WITH_TIMEOUT(sim.trace().size(), 1, kTimeoutMs);
    const QString line = sim.trace().constFirst();
    QVERIFY2(line.startsWith(QStringLiteral("rx=%1 ").arg(QLatin1String(kRead1))), qPrintable(line));
    // Takes the second word of the command, so "fault late 200" is looked for as "fault=late". It
    // holds for "wrongecho" too, even though the read reply is unchanged.
    QVERIFY2(line.contains(QStringLiteral(" fault=%1 ").arg(command.section(u' ', 1, 1))), qPrintable(line));
    // Compares with everything received, so noise bytes have to be in the trace as well.
    QVERIFY2(line.endsWith(QStringLiteral(" tx=") + hexText(got)), qPrintable(line));
}

void TestSim::silentFault()
{
    SimProcess sim(dir_->path(), {"--fault", "silent"});
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    Pty peer(sim.linkPath());
    QVERIFY(peer.write(hex(kRead1)));
    // The fault must stay on until the request has been taken; cleared any earlier, the read could
    // be answered properly.
    QTRY_COMPARE_WITH_TIMEOUT(sim.requestLog().size(), 1, kTimeoutMs);
    // The simulator handles stdin only after the request: had it answered,
    // those bytes would come before the next reply.
    QVERIFY(sim.command(QStringLiteral("fault none")));
    QVERIFY(peer.write(hex(kRead1)));
    QCOMPARE(hexText(peer.readWithoutEvents(17, kTimeoutMs)), QString::fromLatin1(kDefaultReply));
    // One reply to two requests: nothing may be left over from the first.
    QVERIFY(peer.drain().isEmpty());
}

void TestSim::babbleFault()
{
    SimProcess sim(dir_->path());
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    Pty peer(sim.linkPath());
    QVERIFY(sim.command(QStringLiteral("fault babble")));
    // Bytes come unasked, about one a millisecond at 9600 baud.
    QCOMPARE(peer.readWithoutEvents(100, kTimeoutMs).size(), 100);
    // The babble must go on through a request, so 300 more bytes are expected rather than one
    // 17-byte reply.
    QVERIFY(peer.write(hex(kRead1)));
    QCOMPARE(peer.readWithoutEvents(300, kTimeoutMs).size(), 300);

    QVERIFY(sim.command(QStringLiteral("fault none")));
    // Leftover babble would otherwise stand before the reply and shift the 17 bytes compared
    // below.
    peer.drain();   // after the "ok" nothing more is babbled
    QVERIFY(peer.write(hex(kRead1)));
    QCOMPARE(hexText(peer.readWithoutEvents(17, kTimeoutMs)), QString::fromLatin1(kDefaultReply));
    // The request made while babbling was received and logged.
    QTRY_COMPARE_WITH_TIMEOUT(sim.requestLog(), (QStringList{kRead1, kRead1}), kTimeoutMs);
}

// A hangup ends the line for the peer and removes the link while the process keeps running and
// taking commands; "reopen" then brings the link back at the same path.
void TestSim::hangupAndReopen()
{
    SimProcess sim(dir_->path());
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    Pty peer(sim.linkPath());
    QVERIFY(peer.write(hex(kRead1)));
    // Shows that the line worked before the hangup, so a later failure cannot be blamed on the
    // first opening.
    QCOMPARE(peer.readWithoutEvents(17, kTimeoutMs).size(), 17);

    QVERIFY(sim.command(QStringLiteral("fault hangup")));
    QVERIFY(peer.waitForHangup(kTimeoutMs));
    QVERIFY(!linkPresent(sim.linkPath()));
    peer.closeTestEnd();

    QVERIFY(sim.command(QStringLiteral("reopen")));
    // value(0) gives an empty string when the command printed nothing, so the check fails instead
    // of reading outside the list.
    QVERIFY(sim.replyLines().value(0).startsWith(QStringLiteral("psu-sim: ready ") + sim.linkPath() + " -> /dev/pts/"));
    // The path of the link stays the same, while the device behind it is the one announced after
    // the reopening.
    QCOMPARE(QFileInfo(sim.linkPath()).symLinkTarget(), sim.devicePath());
    // A new peer is needed, as the first one's device has hung up.
    Pty again(sim.linkPath());
    QVERIFY(again.valid());
    QVERIFY(again.write(hex(kRead1)));
    QCOMPARE(hexText(again.readWithoutEvents(17, kTimeoutMs)), QString::fromLatin1(kDefaultReply));
}

void TestSim::peerCloseDiscardsOldReplies()
{
    SimProcess sim(dir_->path());
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    {
        // A reply nobody reads before the port closes...
        Pty peer(sim.linkPath());
        QVERIFY(peer.write(hex(kRead1)));
        // A trace entry means the reply has been dealt with; the peer deliberately leaves it
        // unread.
        QTRY_VERIFY_WITH_TIMEOUT(sim.trace().size() == 1, kTimeoutMs);
        QVERIFY(sim.command(QStringLiteral("state")));
    }
    // The peer was closed at the end of the block. The simulator notices this in its own time, so
    // its state is polled until the line counts as idle.
    QTRY_VERIFY_WITH_TIMEOUT(sim.state().contains(QStringLiteral(" line=idle")), kTimeoutMs);
    // ...is not handed to whoever opens the device next.
    QVERIFY(sim.command(QStringLiteral("load 6")));
    Pty peer(sim.linkPath());
    QVERIFY(peer.write(hex(kRead1)));
    const QByteArray read = peer.readWithoutEvents(17, kTimeoutMs);
    QCOMPARE(registers(read), (QList<int>{2400, 600, 100, 100, 1200, 1}));
    // With a peer on the device the line field changes from idle to open.
    QTRY_VERIFY_WITH_TIMEOUT(sim.state().contains(QStringLiteral(" line=open")), kTimeoutMs);
}

// Accepted commands must show in "state"; refused ones make command() return false. With a single
// slave "address" needs no @N prefix.
void TestSim::commands()
{
    SimProcess sim(dir_->path());
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    QCOMPARE(sim.state(),
             QStringLiteral("state address=1 load=24 fault=none random=off line=idle "
                            "vin=2400 vout=1200 iout=50 cc=100 cv=1200 output=1"));
    QVERIFY(sim.command(QStringLiteral("load 12")));
    QVERIFY(sim.command(QStringLiteral("address 9")));
    QVERIFY(sim.command(QStringLiteral("fault late 250")));
    // 12.00 V into 12 ohm is 1.00 A, just at the limit, so the voltage is not lowered. A late
    // fault adds its delay as a field of its own.
    QCOMPARE(sim.state(),
             QStringLiteral("state address=9 load=12 fault=late late=250 random=off line=idle "
                            "vin=2400 vout=1200 iout=100 cc=100 cv=1200 output=1"));
    QVERIFY(!sim.command(QStringLiteral("load 0")));
    QVERIFY(!sim.command(QStringLiteral("address 0")));
    QVERIFY(!sim.command(QStringLiteral("fault sideways")));
    QVERIFY(!sim.command(QStringLiteral("dance")));
}

void TestSim::randomFaultsAreTraced()
{
    // The same seed gives the same faults; about half of the replies are proper.
    auto faults = [this](const QString& name) {
        QStringList seen;
        SimProcess sim(dir_->path(), {"--random-faults", "7"}, name);
        if (!sim.isReady())
            return seen;
        Pty peer(sim.linkPath());
        for (int i = 0; i < 48; ++i) {
            peer.write(hex(kRead1));
            QDeadlineTimer deadline(kTimeoutMs);
            // Waits for the trace and not for a reply, because a silent fault sends none. qWait()
            // keeps the event loop running meanwhile. If the time runs out the loop moves on, and
            // the count of 48 fails later.
            while (sim.trace().size() <= i && !deadline.hasExpired())
                QTest::qWait(2);
            // Throws the reply away so that unread bytes do not pile up on the line; the check
            // uses the traced bytes instead.
            peer.drain();
        }
        // The delay field is optional, and tx may be empty, as it is for a silent fault.
        const QRegularExpression pattern(QStringLiteral("^rx=01 03 00 00 00 06 C5 C8 action=(\\S+) fault=(\\S+)"
                                                        "(?: delay=\\d+)? tx=([0-9A-F ]*)$"));
        for (const QString& line : sim.trace()) {
            const auto match = pattern.match(line);
            const QString fault = match.captured(2);
            const QString tx = match.captured(3);
            // Text lengths: 17 bytes print as 17 x 3 - 1 = 50 characters, and 3 noise bytes more
            // as 20 x 3 - 1 = 59. A fault name outside this list counts as inconsistent.
            const bool consistent = (fault == "none" && tx == kDefaultReply) || (fault == "silent" && tx.isEmpty())
                || (fault == "exception" && tx == kExceptionReply)
                || ((fault == "split" || fault == "late") && tx == kDefaultReply)
                || (fault == "badcrc" && tx.size() == 50 && tx != kDefaultReply)
                || (fault == "noise" && tx.endsWith(kDefaultReply) && tx.size() == 59);
            seen << (match.hasMatch() && consistent ? fault : QStringLiteral("bad: ") + line);
        }
        return seen;
    };
    const QStringList first = faults(QStringLiteral("ttyA"));
    QCOMPARE(first.size(), 48);
    for (const QString& fault : first)
        QVERIFY2(!fault.startsWith(QStringLiteral("bad: ")), qPrintable(fault));
    // Between a quarter and three quarters of the 48 must be proper, a wide band around one half.
    const auto proper = first.count(QStringLiteral("none"));
    QVERIFY2(proper >= 12 && proper <= 36, qPrintable(QString::number(proper)));
    // At least 5 of the 7 outcomes accepted above, "none" included, must turn up.
    QVERIFY(QSet<QString>(first.begin(), first.end()).size() >= 5);
    // The second run uses another link name but the same seed, and the faults must match in order,
    // not just in number.
    QCOMPARE(faults(QStringLiteral("ttyB")), first);
}

// The log must hold exactly what was sent, in order, including a frame for another address and one
// with a bad CRC.
void TestSim::requestLogEqualsFramesSent()
{
    SimProcess sim(dir_->path());
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    Pty peer(sim.linkPath());
    // The address change stands last, so the frames before it meet the module at address 1. The
    // list hides the helper frames() within this function.
    const QStringList frames{
        kRead1,      kRead247, kSet1A12V, kSet5A32V, kOutputOn, kOutputOff, QStringLiteral("01 03 00 00 00 06 C5 C9"),
        kNewAddress2};
    for (int i = 0; i < frames.size(); ++i) {
        QVERIFY(peer.write(QByteArray::fromHex(frames[i].toLatin1())));
        // Sending the next frame only after the last one is logged keeps them apart on the line;
        // the replies are not read.
        QTRY_COMPARE_WITH_TIMEOUT(sim.requestLog().size(), i + 1, kTimeoutMs);
    }
    QCOMPARE(sim.requestLog(), frames);
}

void TestSim::independentMaster_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("slave");   // the address mbpoll talks to
    QTest::newRow("slave 1") << QStringList{} << "1";
    QTest::newRow("slave 2 of --address 1,2") << QStringList{"--address", "1,2"} << "2";
}

void TestSim::independentMaster()
{
    QFETCH(QStringList, args);
    QFETCH(QString, slave);
    // mbpoll is an optional tool; where it is missing the test is skipped, not failed.
    const QString mbpoll = QStandardPaths::findExecutable(QStringLiteral("mbpoll"));
    if (mbpoll.isEmpty())
        QSKIP("mbpoll is not installed");
    SimProcess sim(dir_->path(), args);
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));

    // mbpoll counts references from 1: reference 1 is register 0.
    auto run = [&](const QStringList& extra, QString* output) {
        QProcess process;
        process.start(mbpoll,
                      QStringList{"-m", "rtu", "-a", slave, "-b", "9600", "-P", "none", "-t", "4", "-1"} + extra);
        const bool done = process.waitForFinished(30000);
        *output = QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError());
        return done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    };
    // Returns the six register values, or an empty list if mbpoll failed, which then fails the
    // comparison at the caller.
    auto read = [&]() {
        QString output;
        QList<int> values;
        if (!run({"-r", "1", "-c", "6", sim.linkPath()}, &output))
            return values;
        // Picks the value out of lines such as "[1]: 2400"; MultilineOption lets ^ and $ match at
        // each line and not only at the ends of the whole output.
        const QRegularExpression line(QStringLiteral("^\\[(\\d+)\\]:\\s+(-?\\d+)\\s*$"),
                                      QRegularExpression::MultilineOption);
        for (auto it = line.globalMatch(output); it.hasNext();)
            values << it.next().captured(2).toInt();
        return values;
    };
    QString output;
    QCOMPARE(read(), (QList<int>{2400, 1200, 50, 100, 1200, 1}));
    // Values after the device name are written from reference 1 on, so 200 and 1440 go to
    // registers 0 and 1.
    QVERIFY2(run({"-r", "1", sim.linkPath(), "200", "1440"}, &output), qPrintable(output));   // CC 2 A, CV 14.4 V
    // 14.40 V / 24 ohm = 0.60 A, below the new 2.00 A limit.
    QCOMPARE(read(), (QList<int>{2400, 1440, 60, 200, 1440, 1}));
    // Reference 3 is register 2, the output switch.
    QVERIFY2(run({"-r", "3", sim.linkPath(), "0"}, &output), qPrintable(output));   // output off
    QCOMPARE(read(), (QList<int>{2400, 0, 0, 200, 1440, 0}));
}

// The simulator runs with slaves 1 and 2. An empty reply marks a request nobody may answer, and
// the actions column tells why: the frame was ignored, or a fault kept the slave silent.
void TestSim::severalSlaves_data()
{
    QTest::addColumn<QStringList>("commands");   // given first, each answered by "ok"
    QTest::addColumn<QByteArrayList>("requests");
    QTest::addColumn<QByteArrayList>("replies");   // one per request; empty: no answer
    QTest::addColumn<QStringList>("actions");      // the trace's, one per request

    QTest::newRow("01 and 02 answer, each with its address")
        << QStringList{} << frames({kRead1, kRead2}) << frames({kDefaultReply, kDefaultReply2})
        << QStringList{"reply", "reply"};
    QTest::newRow("03 03 00 00 00 06 C4 2A, nobody at 3: silent")
        << QStringList{} << frames({kRead3, kRead2}) << frames({"", kDefaultReply2})
        << QStringList{"ignore-address", "reply"};
    QTest::newRow("02 06 00 02 00 00 28 39, output off at 2 only")
        << QStringList{} << frames({kOutputOff2, kRead2, kRead1}) << frames({kOutputOff2, kOffReply2, kDefaultReply})
        << QStringList{"reply", "reply", "reply"};
    QTest::newRow("@2 load 12: 2 only") << QStringList{"@2 load 12"} << frames({kRead2, kRead1})
                                        << frames({kLoad12Reply2, kDefaultReply}) << QStringList{"reply", "reply"};
    QTest::newRow("load 6: both") << QStringList{"load 6"} << frames({kRead1, kRead2})
                                  << frames({kLoad6Reply, kLoad6Reply2}) << QStringList{"reply", "reply"};
    // The action still reads "reply": the request was for this slave, and the fault only kept the
    // answer off the line. An exception fault, in contrast, changes the action itself.
    QTest::newRow("@2 fault silent: 1 still answers") << QStringList{"@2 fault silent"} << frames({kRead2, kRead1})
                                                      << frames({"", kDefaultReply}) << QStringList{"reply", "reply"};
    QTest::newRow("@1 fault exception: 2 stays proper")
        << QStringList{"@1 fault exception"} << frames({kRead1, kRead2}) << frames({kExceptionReply, kDefaultReply2})
        << QStringList{"exception", "reply"};
    QTest::newRow("fault exception: both")
        << QStringList{"fault exception"} << frames({kRead1, kRead2}) << frames({kExceptionReply, kExceptionReply2})
        << QStringList{"exception", "exception"};
    QTest::newRow("@2 address 5: 5 answers, 2 is silent")
        << QStringList{"@2 address 5"} << frames({kRead2, kRead5, kRead1})
        << frames({"", kDefaultReply5, kDefaultReply}) << QStringList{"ignore-address", "reply", "reply"};
    // With one slave this broadcast is obeyed and echoed, see broadcastMovesAddress(). With two it
    // is ignored, and both keep their addresses.
    QTest::newRow("00 06 00 00 00 02 09 DA, address change: not with two")
        << QStringList{} << frames({kNewAddress2, kRead1, kRead2}) << frames({"", kDefaultReply, kDefaultReply2})
        << QStringList{"ignore-address-change", "reply", "reply"};
}

void TestSim::severalSlaves()
{
    QFETCH(QStringList, commands);
    QFETCH(QByteArrayList, requests);
    QFETCH(QByteArrayList, replies);
    QFETCH(QStringList, actions);
    SimProcess sim(dir_->path(), {"--address", "1,2"});
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    // The commands go out before the peer opens the line, so they are in force for the first
    // request.
    for (const QString& command : commands)
        QVERIFY2(sim.command(command), qPrintable(command));
    Pty peer(sim.linkPath());
    QStringList sent;
    for (qsizetype i = 0; i < requests.size(); ++i) {
        QVERIFY(peer.write(requests[i]));
        sent << hexText(requests[i]);
        // No reply can be awaited here, so the log shows when the frame was taken. If the last
        // request of a row were silent, the empty drain() further down would be the check.
        if (replies[i].isEmpty())   // a wrong answer would come before the next reply
            QTRY_COMPARE_WITH_TIMEOUT(sim.requestLog().size(), i + 1, kTimeoutMs);
        else
            QCOMPARE(hexText(peer.readWithoutEvents(replies[i].size(), kTimeoutMs)), hexText(replies[i]));
    }
    QVERIFY(sim.command(QStringLiteral("state")));   // a round trip: every frame is handled
    QVERIFY(peer.drain().isEmpty());
    // The log is one frame a line, whoever it was for.
    QCOMPARE(sim.requestLog(), sent);
    QStringList traced;
    // Keeps the word after " action=": a line with "action=reply fault=none" gives "reply".
    for (const QString& line : sim.trace())
        traced << line.section(QStringLiteral(" action="), 1).section(u' ', 0, 0);
    QCOMPARE(traced, actions);
}

// "@N" picks the slave that has address N at that moment; without it a command goes to all slaves.
// A refused command must leave both states untouched, so those rows expect the starting state.
void TestSim::slaveCommands_data()
{
    QTest::addColumn<QString>("addresses");   // --address
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QStringList>("printed");   // by the command, before its "ok"
    QTest::addColumn<QStringList>("state");     // "state" afterwards

    const QStringList one{idleState(1)};
    const QStringList two{idleState(1), idleState(2)};
    QTest::newRow("state, two slaves: a line each") << "1,2"
                                                    << "state" << true << two << two;
    QTest::newRow("@2 state: 2 only") << "1,2"
                                      << "@2 state" << true << QStringList{idleState(2)} << two;
    QTest::newRow("@1 load 12, one slave")
        << "1"
        << "@1 load 12" << true << QStringList{} << QStringList{idleState(1, "12", "fault=none", 1200, 100)};
    // 12.00 V / 12 ohm = 1.00 A, so only the second slave's current rises from 50 to 100.
    QTest::newRow("@2 load 12: 2 only") << "1,2"
                                        << "@2 load 12" << true << QStringList{}
                                        << QStringList{idleState(1), idleState(2, "12", "fault=none", 1200, 100)};
    QTest::newRow("load 12: both") << "1,2"
                                   << "load 12" << true << QStringList{}
                                   << QStringList{idleState(1, "12", "fault=none", 1200, 100),
                                                  idleState(2, "12", "fault=none", 1200, 100)};
    QTest::newRow("@2 fault late 250: 2 only") << "1,2"
                                               << "@2 fault late 250" << true << QStringList{}
                                               << QStringList{idleState(1), idleState(2, "24", "fault=late late=250")};
    // The slave keeps its place: its line still comes second, now with address 5.
    QTest::newRow("@2 address 5") << "1,2"
                                  << "@2 address 5" << true << QStringList{} << QStringList{idleState(1), idleState(5)};
    // One address cannot go to two slaves, so the command has to name its target.
    QTest::newRow("address 5 needs @N with two") << "1,2"
                                                 << "address 5" << false << QStringList{} << two;
    QTest::newRow("@2 address 1: 1 is taken") << "1,2"
                                              << "@2 address 1" << false << QStringList{} << two;
    QTest::newRow("@3 state: nobody at 3") << "1,2"
                                           << "@3 state" << false << QStringList{} << two;
    QTest::newRow("@2 state, one slave: nobody at 2") << "1"
                                                      << "@2 state" << false << QStringList{} << one;
    // Random faults belong to the line as a whole and cannot be set for one slave.
    QTest::newRow("@2 random 7: the line's") << "1,2"
                                             << "@2 random 7" << false << QStringList{} << two;
    QTest::newRow("@2 bad load: nothing changes") << "1,2"
                                                  << "@2 load 0" << false << QStringList{} << two;
    QTest::newRow("@0 state") << "1,2"
                              << "@0 state" << false << QStringList{} << two;
    QTest::newRow("@x state") << "1,2"
                              << "@x state" << false << QStringList{} << two;
    QTest::newRow("@2 alone") << "1,2"
                              << "@2" << false << QStringList{} << two;
}

void TestSim::slaveCommands()
{
    QFETCH(QString, addresses);
    QFETCH(QString, command);
    QFETCH(bool, accepted);
    QFETCH(QStringList, printed);
    QFETCH(QStringList, state);
    SimProcess sim(dir_->path(), {"--address", addresses});
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    QCOMPARE(sim.command(command), accepted);
    // Must come before the next command, as replyLines() then holds that command's lines.
    if (accepted)
        QCOMPARE(sim.replyLines(), printed);
    QVERIFY(sim.command(QStringLiteral("state")));
    QCOMPARE(sim.replyLines(), state);
}

// Each value breaks one rule of the list: no duplicates, no empty items, addresses from 1 up and
// below 256, commas as the only separator.
void TestSim::addressOption_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("1,1: twice") << "1,1";
    QTest::newRow("1,: empty item") << "1,";
    QTest::newRow(",2: empty item") << ",2";
    QTest::newRow("0,2: zero") << "0,2";
    QTest::newRow("2,256: too large") << "2,256";
    QTest::newRow("1;2: no comma") << "1;2";
}

void TestSim::addressOption()
{
    QFETCH(QString, value);
    const QString link = QDir(dir_->path()).filePath(QStringLiteral("ttyBAD"));
    QProcess process;
    // Started directly and not through SimProcess, because here the program is to end with an
    // error instead of becoming ready.
    process.start(QStringLiteral(PSU_SIM_PATH), {"--link", link, "--address", value});
    QVERIFY(process.waitForFinished(kTimeoutMs));
    // Exit code 2 together with the "--address" message shows that the option was refused, and the
    // missing link that this happened without leaving anything behind.
    QCOMPARE(process.exitCode(), 2);
    const QString error = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(error.startsWith(QStringLiteral("psu-sim: --address ")), qPrintable(error));
    QVERIFY(!linkPresent(link));
}

void TestSim::exitsCleanly_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("SIGTERM") << "terminate";
    QTest::newRow("end of stdin") << "eof";
    QTest::newRow("quit") << "quit";
}

// Three ways to end the simulator, all with the same result: exit code 0 and no link left.
void TestSim::exitsCleanly()
{
    QFETCH(QString, how);
    SimProcess sim(dir_->path());
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    QVERIFY(linkPresent(sim.linkPath()));
    QProcess& process = sim.process();
    // terminate() sends SIGTERM on Unix, and closing the write channel gives the simulator an end
    // of file on stdin.
    if (how == "terminate")
        process.terminate();
    else if (how == "eof")
        process.closeWriteChannel();
    else
        QVERIFY(sim.command(QStringLiteral("quit")));
    QVERIFY(process.waitForFinished(kTimeoutMs));
    // A process killed by an unhandled signal would report CrashExit, so for SIGTERM this shows
    // that the simulator ended by itself.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(!linkPresent(sim.linkPath()));
}

// Counterpart to the "end of stdin" row of exitsCleanly(): with --no-stdin the closed input must
// not end the process.
void TestSim::noStdinIgnoresEndOfInput()
{
    SimProcess sim(dir_->path(), {"--no-stdin"});
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    sim.process().closeWriteChannel();
    Pty peer(sim.linkPath());
    QVERIFY(peer.write(hex(kRead1)));
    // A full request and reply after the close gives the simulator time to react to the end of
    // input, so the Running check that follows means something.
    QCOMPARE(hexText(peer.readWithoutEvents(17, kTimeoutMs)), QString::fromLatin1(kDefaultReply));
    QCOMPARE(sim.process().state(), QProcess::Running);
    QCOMPARE(sim.stop(), 0);
    QVERIFY(!linkPresent(sim.linkPath()));
}

// Supplies main() with a core application, so the tests have an event loop but need no display.
// The class is declared in this source file, so its generated moc code has to be included after
// it.
QTEST_GUILESS_MAIN(TestSim)
#include "test_sim.moc"
