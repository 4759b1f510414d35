// SPDX-License-Identifier: GPL-3.0-or-later
// The serial control against real pseudo-terminals: the test keeps the master
// end (the "module" side) and points PSU_PANEL_COM1 at the slave device.
#include "link/linesettings.h"
#include "link/mscomm.h"
#include "tests/support/pty.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QEventLoop>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

using comlink::MSComm;

namespace {

// The tests open this one COM number. It has to agree with the digit in kPortVar, because port 1
// is looked up through PSU_PANEL_COM1; changing one without the other would send the control to
// the default device instead of the pseudo-terminal.
constexpr int kPort = 1;
const char* const kPortVar = "PSU_PANEL_COM1";

// Sets the control up but opens nothing, so a caller can still change the settings string or the
// mapping before the first setPortOpen(true).
void ConfigureLikeThePanel(MSComm& c, const QString& settings)
{
    c.setCommPort(kPort);
    c.setOutBufferSize(1024);
    c.setInBufferSize(1024);
    c.setInputMode(1);
    c.setInputLen(0);
    c.setInBufferCount(0);
    c.setSThreshold(1);
    c.setRThreshold(1);
    c.setSettings(settings);
}

// Adds user and system time for the whole process, so work done in any thread counts. Seconds and
// microseconds are summed apart: 1 s and 250000 us give 1.25.
double CpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Spins the event loop for a while and returns the share of one core used.
double CoreShareWhileSpinning(int ms)
{
    // CPU time and wall time are both read around the same loop, and their quotient is the share:
    // 0.03 s of CPU over 0.3 s of wall time gives 0.1. Work on several cores at once could push it
    // above 1.
    const double cpu0 = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;   // sleeps in the dispatcher unless something keeps it busy
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    return (CpuSeconds() - cpu0) / (double(wall.nsecsElapsed()) / 1e9);
}

// The preamble of most tests: a pseudo-terminal as COM1 and a control set up
// as the panel sets it up; open() opens it.
struct PortOnPty {
    // Declared before the control on purpose: members are built in this order and destroyed in
    // reverse, so the terminal exists before the control is set up and outlives it at the end of
    // the test.
    Pty pty;
    MSComm c;
    explicit PortOnPty(const QString& settings = QStringLiteral("9600,N,8,1"))
    {
        // The mapping lives in the process environment, not in this object. It outlasts the struct
        // until cleanup() removes it, and a second PortOnPty in the same test would redirect COM1
        // for the first one's next open.
        qputenv(kPortVar, pty.name().toLocal8Bit());
        ConfigureLikeThePanel(c, settings);
    }
    // Returns the control's error number, so callers compare with kErrNone and must not treat the
    // result as a boolean.
    int open() { return c.setPortOpen(true); }
};

}   // namespace

// Each slot builds its own terminal and control, drives the control through its public calls, and
// checks the result from the far end or through the terminal's own attributes. Where a
// notification matters, the test spins the event loop, because the control reports through signals
// delivered from there; where it must not matter, the test reads without running events.
class TestMSComm : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before every data row, not just once per function. Rows that set no device
    // depend on it, as a mapping left by an earlier row would otherwise still be in force.
    void init() { qunsetenv(kPortVar); }
    void cleanup() { qunsetenv(kPortVar); }

    void openErrors_data();
    void openErrors();
    void portHeldElsewhere_data();
    void portHeldElsewhere();
    void openAppliesSettings_data();
    void openAppliesSettings();
    void openWhileOpen();
    void settingsRefused_data();
    void settingsRefused();
    void settingsParsed_data();
    void settingsParsed();
    void outputReachesTheWireAtOnce();
    void outputBeyondTheDriverBufferKeepsOrder();
    void outputIntoAFullDriverBufferWaits();
    void inputCollectsEveryByte();
    void inBufferCountDiscards();
    void hangUpClosesOnce();
    void failedOutputClosesOnce();
    void openPortKeepsItsDeviceName();
};

void TestMSComm::openErrors_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("device");   // "" leaves COMn unmapped-by-env
    QTest::addColumn<int>("error");

    // "@tmp" is a placeholder: the temporary folder does not exist yet when the table is built, so
    // openErrors() puts the real path in for each row.
    QTest::newRow("missing device") << kPort << "@tmp/no-such-tty" << MSComm::kErrNoSuchPort;
    QTest::newRow("missing directory") << kPort << "@tmp/no-dir/tty" << MSComm::kErrNoSuchPort;
    // Ports 0 and 10 lie just outside the valid numbers 1 to 9, so they fail by number alone, with
    // no device named.
    QTest::newRow("port 0") << 0 << "" << MSComm::kErrNoSuchPort;
    QTest::newRow("port 10") << 10 << "" << MSComm::kErrNoSuchPort;
    // The last three rows name things that exist but are no terminals. They must give the general
    // error, not "no such port", which is kept for a device that is not there.
    QTest::newRow("regular file") << kPort << "@tmp/file" << MSComm::kErrOther;
    QTest::newRow("directory") << kPort << "@tmp" << MSComm::kErrOther;
    QTest::newRow("/dev/null") << kPort << "/dev/null" << MSComm::kErrOther;
}

void TestMSComm::openErrors()
{
    QFETCH(int, port);
    QFETCH(QString, device);
    QFETCH(int, error);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // Made for every row, though only the "regular file" row opens it. The name must stay "file"
    // to match that row.
    QFile file(tmp.filePath("file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a tty");
    file.close();
    // With a temporary folder /tmp/abc, "@tmp/file" becomes /tmp/abc/file. Rows without the
    // placeholder, such as /dev/null, pass through unchanged.
    device.replace("@tmp", tmp.path());
    if (!device.isEmpty())
        qputenv(kPortVar, device.toLocal8Bit());

    MSComm c;
    c.setCommPort(port);
    QCOMPARE(c.setPortOpen(true), error);
    QCOMPARE(c.lastError(), error);
    QVERIFY(!c.lastErrorText().isEmpty());
    QVERIFY(!c.portOpen());
    // Closing after a failed open counts as success, so a caller can close without first checking
    // whether the open worked.
    QCOMPARE(c.setPortOpen(false), MSComm::kErrNone);
}

void TestMSComm::portHeldElsewhere_data()
{
    QTest::addColumn<QString>("holder");
    QTest::newRow("second MSComm") << "MSComm";
    QTest::newRow("QSerialPort") << "QSerialPort";
    // Another program's TIOCEXCL on its own descriptor, no lock file: root's
    // open() would succeed, an unprivileged one fails with EBUSY.
    QTest::newRow("TIOCEXCL") << "TIOCEXCL";
}

void TestMSComm::portHeldElsewhere()
{
    QFETCH(QString, holder);
    PortOnPty port;
    Pty& pty = port.pty;
    MSComm& c = port.c;
    QVERIFY(pty.valid());

    // Both possible holders are constructed in every row, but constructing one takes no hold on
    // the device. Only the branch for the current row opens or locks anything.
    MSComm holderMSComm;
    QSerialPort holderPlain(pty.name());
    if (holder == u"MSComm") {
        holderMSComm.setCommPort(kPort);
        QCOMPARE(holderMSComm.setPortOpen(true), MSComm::kErrNone);
    } else if (holder == u"QSerialPort") {
        QVERIFY2(holderPlain.open(QIODevice::ReadWrite), qPrintable(holderPlain.errorString()));
    } else {
        // The exclusive mark sits on the terminal itself, so setting it through the test's own
        // slave descriptor affects whoever opens the device next.
        QCOMPARE(::ioctl(pty.slaveFd(), TIOCEXCL), 0);
    }

    // All three kinds of holder must lead to the same error number, however the control found out
    // about them.
    QCOMPARE(port.open(), MSComm::kErrPortAlreadyOpen);
    QVERIFY(!c.portOpen());
    QVERIFY2(c.lastErrorText().contains(u"held"), qPrintable(c.lastErrorText()));
    QVERIFY(!c.Output(QByteArray::fromHex("01 03 00 00 00 06 C5 C8")));
    QVERIFY(pty.readWithoutEvents(1, 200).isEmpty());   // nothing went on the line
    // Written as "not this holder, or still open", so each line tests only its own row and is true
    // for the others. A refused open must not break the connection of the one who holds the port.
    QVERIFY(holder != u"MSComm" || holderMSComm.portOpen());
    QVERIFY(holder != u"QSerialPort" || holderPlain.isOpen());

    // Once the holder lets go, the port opens.
    holderMSComm.setPortOpen(false);
    // The release steps run in every row, whichever holder was used. This works because closing a
    // closed port is no error and TIOCNXCL also succeeds on a terminal that was not marked
    // exclusive.
    holderPlain.close();
    QCOMPARE(::ioctl(pty.slaveFd(), TIOCNXCL), 0);
    QCOMPARE(port.open(), MSComm::kErrNone);
    QVERIFY(c.portOpen());
}

void TestMSComm::openAppliesSettings_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<int>("speed");
    QTest::newRow("9600,N,8,1") << "9600,N,8,1" << int(B9600);
    QTest::newRow("115200,N,8,1") << "115200,N,8,1" << int(B115200);
}

void TestMSComm::openAppliesSettings()
{
    QFETCH(QString, settings);
    QFETCH(int, speed);
    PortOnPty port(settings);
    Pty& pty = port.pty;
    MSComm& c = port.c;
    QVERIFY(pty.valid());
    // While the port is closed, the name comes from the current mapping, so it is known before any
    // open.
    QCOMPARE(c.deviceName(), pty.name());
    QVERIFY(!c.portOpen());
    QCOMPARE(c.setPortOpen(true), MSComm::kErrNone);
    QVERIFY(c.portOpen());
    QCOMPARE(c.lastError(), MSComm::kErrNone);

    // Line attributes belong to the terminal and not to one descriptor, so the test's own slave
    // descriptor shows what the control has set.
    termios t{};
    QCOMPARE(::tcgetattr(pty.slaveFd(), &t), 0);
    QCOMPARE(int(cfgetospeed(&t)), speed);
    QCOMPARE(int(cfgetispeed(&t)), speed);
    // The data size is a field of several bits, so it is masked with CSIZE and compared as a
    // whole. Parity and second stop bit are single flags, where 0 means none and one stop bit.
    QCOMPARE(int(t.c_cflag & CSIZE), int(CS8));
    QCOMPARE(int(t.c_cflag & PARENB), 0);
    QCOMPARE(int(t.c_cflag & CSTOPB), 0);
    QCOMPARE(int(t.c_cflag & CRTSCTS), 0);
    // Software flow control has to be off because the frames are binary: with IXON set, the bytes
    // 0x11 and 0x13 would be taken as start and stop signals and never reach the reader.
    QCOMPARE(int(t.c_iflag & (IXON | IXOFF)), 0);

    QCOMPARE(c.setPortOpen(false), MSComm::kErrNone);
    QVERIFY(!c.portOpen());
    QCOMPARE(c.setPortOpen(false), MSComm::kErrNone);   // closing a closed port
    QCOMPARE(c.setPortOpen(true), MSComm::kErrNone);    // and it opens again
}

void TestMSComm::openWhileOpen()
{
    PortOnPty port;
    Pty& pty = port.pty;
    MSComm& c = port.c;
    QCOMPARE(port.open(), MSComm::kErrNone);
    // A second open on the same control is an error but leaves the first connection untouched. The
    // byte sent afterwards shows that the line still works, not just that the flag says open.
    QCOMPARE(c.setPortOpen(true), MSComm::kErrPortAlreadyOpen);
    QVERIFY(c.portOpen());
    QVERIFY(c.Output("x"));
    QCOMPARE(pty.readWithoutEvents(1, 5000), QByteArray("x"));
}

void TestMSComm::settingsRefused_data()
{
    QTest::addColumn<QString>("settings");
    QTest::newRow("empty") << "";
    // Exactly four fields separated by commas are required; this row and the next three have too
    // few, too many or the wrong separator.
    QTest::newRow("baud only") << "9600";
    QTest::newRow("three fields") << "9600,N,8";
    QTest::newRow("five fields") << "9600,N,8,1,1";
    QTest::newRow("semicolons") << "9600;N;8;1";
    QTest::newRow("baud letters") << "abc,N,8,1";
    QTest::newRow("baud 0") << "0,N,8,1";
    QTest::newRow("baud negative") << "-9600,N,8,1";
    // Common number conversions accept a leading plus sign, so the parser has to be stricter than
    // a plain conversion for this row to hold.
    QTest::newRow("baud plus") << "+9600,N,8,1";
    QTest::newRow("baud decimal") << "9600.5,N,8,1";
    // 99999999999 does not fit a 32-bit int. The row makes sure an overflow is refused and does
    // not turn into some other speed.
    QTest::newRow("baud huge") << "99999999999,N,8,1";
    QTest::newRow("parity X") << "9600,X,8,1";
    QTest::newRow("parity word") << "9600,None,8,1";
    // 4 and 9 are the nearest values outside the data sizes 5 to 8, so an off-by-one in the range
    // check shows here.
    QTest::newRow("data 4") << "9600,N,4,1";
    QTest::newRow("data 9") << "9600,N,9,1";
    QTest::newRow("stop 3") << "9600,N,8,3";
    QTest::newRow("stop 0") << "9600,N,8,0";
}

void TestMSComm::settingsRefused()
{
    QFETCH(QString, settings);
    // The parser is checked alone first, so a failure here points to the parser and one further
    // down to the way the control handles a refusal.
    QVERIFY(!comlink::ParseLineSettings(settings));

    PortOnPty port(QStringLiteral("115200,N,8,1"));
    MSComm& c = port.c;
    // The setter gives no result. The refusal is remembered and comes out as the error of the next
    // setPortOpen(true), while settings() keeps returning the last good string.
    c.setSettings(settings);
    QCOMPARE(c.settings(), QStringLiteral("115200,N,8,1"));   // refused, the good one stays
    QCOMPARE(c.setPortOpen(true), MSComm::kErrOther);
    QVERIFY(!c.portOpen());
    QVERIFY(!c.lastErrorText().isEmpty());

    // The refusal fails one open; the next one runs on the last good settings.
    QCOMPARE(c.setPortOpen(true), MSComm::kErrNone);
    // The speed is read back from the terminal to show that the second open really applied the
    // kept settings, not merely that it succeeded.
    termios t{};
    QCOMPARE(::tcgetattr(port.pty.slaveFd(), &t), 0);
    QCOMPARE(int(cfgetospeed(&t)), int(B115200));
}

void TestMSComm::settingsParsed_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<int>("baud");
    QTest::addColumn<char>("parity");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("stopBits");   // LineSettings::Stop

    using S = comlink::LineSettings::Stop;
    QTest::newRow("9600,N,8,1") << "9600,N,8,1" << 9600 << 'N' << 8 << int(S::One);
    QTest::newRow("115200,N,8,1") << "115200,N,8,1" << 115200 << 'N' << 8 << int(S::One);
    QTest::newRow("19200,E,7,2") << "19200,E,7,2" << 19200 << 'E' << 7 << int(S::Two);
    // Covers two special cases in one row: a lower-case parity letter comes out as 'O', and "1.5"
    // is the one stop value that is not a whole number.
    QTest::newRow("1200,o,5,1.5") << "1200,o,5,1.5" << 1200 << 'O' << 5 << int(S::OneAndHalf);
    QTest::newRow("blanks around fields") << " 4800 , N , 8 , 1 " << 4800 << 'N' << 8 << int(S::One);
}

void TestMSComm::settingsParsed()
{
    QFETCH(QString, settings);
    QFETCH(int, baud);
    QFETCH(char, parity);
    QFETCH(int, dataBits);
    QFETCH(int, stopBits);
    const auto s = comlink::ParseLineSettings(settings);
    // This has to stay ahead of the field checks: QVERIFY leaves the function on failure, so an
    // empty result is never dereferenced.
    QVERIFY(s);
    QCOMPARE(s->baud, baud);
    QCOMPARE(s->parity, parity);
    QCOMPARE(s->dataBits, dataBits);
    QCOMPARE(int(s->stopBits), stopBits);
}

void TestMSComm::outputReachesTheWireAtOnce()
{
    PortOnPty port;
    QCOMPARE(port.open(), MSComm::kErrNone);
    Pty& pty = port.pty;
    MSComm& c = port.c;

    const QByteArray frame = QByteArray::fromHex("01 03 00 00 00 06 C5 C8");
    QElapsedTimer t;
    // The clock covers Output() as well as the read on the far end. The figure is only printed and
    // no limit is checked, so a slow machine does not fail the test.
    t.start();
    QVERIFY(c.Output(frame));
    // The event loop does not run here: the bytes must already be with the OS.
    const QByteArray got = pty.readWithoutEvents(frame.size(), 5000);
    const qint64 us = t.nsecsElapsed() / 1000;
    QCOMPARE(got, frame);
    qInfo("Output to bytes readable on the far end: %lld us", us);

    // The send notification follows from the event loop.
    QSignalSpy spy(&c, &MSComm::OnComm);
    QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 1, 5000);
    QCOMPARE(c.CommEvent(), int(MSComm::kEvSend));
}

void TestMSComm::outputBeyondTheDriverBufferKeepsOrder()
{
    PortOnPty port;
    QCOMPARE(port.open(), MSComm::kErrNone);
    Pty& pty = port.pty;
    MSComm& c = port.c;

    // Far more than a pseudo-terminal buffers: the rest waits in Qt's buffer,
    // and a later Output queues behind it.
    QByteArray big(256 * 1024, Qt::Uninitialized);
    // The i / 251 term shifts the pattern as it goes, so it does not repeat every 256 bytes: byte
    // 0 is 0, while byte 256 is 1. A lost or swapped block of 256 bytes would therefore show up in
    // the comparison.
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 + i / 251);
    const QByteArray frame = QByteArray::fromHex("01 06 00 02 00 01 E9 CA");
    QVERIFY(c.Output(big));
    QVERIFY(c.Output(frame));

    QByteArray got;
    QElapsedTimer t;
    t.start();
    // Both halves of the loop are needed. Running events lets Qt pass more of its buffer to the
    // driver, and reading the far end makes room for it; without either one the transfer would
    // stall. The time limit ends the loop if bytes go missing.
    while (got.size() < big.size() + frame.size() && t.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        got += pty.readWithoutEvents(big.size() + frame.size() - got.size(), 5);
    }
    // Compared before the contents so that a shortfall is reported as two numbers, with 262152
    // expected: 262144 bytes of pattern and 8 of frame.
    QCOMPARE(got.size(), big.size() + frame.size());
    QVERIFY(got == big + frame);
    QVERIFY(c.portOpen());
}

void TestMSComm::outputIntoAFullDriverBufferWaits()
{
    PortOnPty port;
    QCOMPARE(port.open(), MSComm::kErrNone);
    Pty& pty = port.pty;
    MSComm& c = port.c;
    QSignalSpy lost(&c, &MSComm::Disconnected);

    // Another writer on the same line fills the driver's buffer to the brim.
    const int slave = pty.slaveFd();
    // Without O_NONBLOCK the filling loop would hang in write() as soon as the buffer is full, as
    // nobody is reading the far end yet.
    QVERIFY(::fcntl(slave, F_SETFL, ::fcntl(slave, F_GETFL) | O_NONBLOCK) == 0);
    QByteArray filler;
    const QByteArray chunk(256, 'z');
    ssize_t n;
    // A write may be taken only in part, so the filler grows by the count returned: if 100 of 256
    // bytes fit, 100 are recorded. The expected data below must match exactly what the driver
    // accepted.
    while ((n = ::write(slave, chunk.constData(), size_t(chunk.size()))) > 0)
        filler.append(chunk.constData(), n);
    // The loop must have ended because the buffer was full. Any other error would leave room, and
    // the test would no longer cover the case it is meant for. errno is read before another call
    // can change it.
    QVERIFY(n < 0 && errno == EAGAIN);

    // A full buffer is a slow line, not a lost one: the frame waits its turn.
    const QByteArray frame = QByteArray::fromHex("01 03 00 00 00 06 C5 C8");
    QVERIFY(c.Output(frame));
    QVERIFY(c.portOpen());
    // Draining the far end is what makes room for the frame. It has to arrive whole and behind the
    // filler, since both writers share one line.
    const QByteArray got = pty.read(filler.size() + frame.size(), 20000);
    QCOMPARE(got.size(), filler.size() + frame.size());
    QVERIFY(got == filler + frame);
    QVERIFY(c.portOpen());
    QCOMPARE(lost.count(), 0);
}

void TestMSComm::inputCollectsEveryByte()
{
    PortOnPty port;
    QCOMPARE(port.open(), MSComm::kErrNone);
    Pty& pty = port.pty;
    MSComm& c = port.c;

    // As the panel's handler does: act on event 2 only, take every waiting byte.
    QByteArray collected;
    int receiveEvents = 0;
    // The handler runs from the event loop, during the QTRY waits below, and the references it
    // captures belong to this function.
    connect(&c, &MSComm::OnComm, this, [&] {
        if (c.CommEvent() != MSComm::kEvReceive)
            return;
        ++receiveEvents;
        collected += c.Input();
    });

    const QByteArray reply = QByteArray::fromHex("01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 63");
    // The 17-byte reply is sent as 5 and then 12 bytes, and the first part must be collected
    // before the second is written. Otherwise both could arrive together and give a single event.
    QVERIFY(pty.write(reply.left(5)));
    QTRY_COMPARE_WITH_TIMEOUT(collected, reply.left(5), 5000);
    QVERIFY(pty.write(reply.mid(5)));
    QTRY_COMPARE_WITH_TIMEOUT(collected, reply, 5000);
    // A lower bound and not an exact count, because the system may hand over either part in
    // smaller pieces.
    QVERIFY(receiveEvents >= 2);
    // Input() removes what it returns, so nothing is left once the handler has collected the
    // reply.
    QVERIFY(c.Input().isEmpty());
}

void TestMSComm::inBufferCountDiscards()
{
    PortOnPty port;
    QCOMPARE(port.open(), MSComm::kErrNone);
    Pty& pty = port.pty;
    MSComm& c = port.c;
    QSignalSpy spy(&c, &MSComm::OnComm);   // notified, nobody reads
    QVERIFY(pty.write("stale"));
    // Waiting for the notification makes sure that something has arrived before the discard.
    // Otherwise the empty Input() below could simply mean that the bytes were still on their way.
    QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 1, 5000);
    QCOMPARE(c.CommEvent(), int(MSComm::kEvReceive));
    c.setInBufferCount(0);
    QVERIFY(c.Input().isEmpty());
}

void TestMSComm::hangUpClosesOnce()
{
    PortOnPty port;
    QCOMPARE(port.open(), MSComm::kErrNone);
    Pty& pty = port.pty;
    MSComm& c = port.c;

    QSignalSpy lost(&c, &MSComm::Disconnected);
    bool closedBeforeReport = false;
    // Records the port's state at the moment of the signal. A check after the wait could not tell
    // whether the port was closed before or after the report, and a handler that reopens the port
    // needs it closed first.
    connect(&c, &MSComm::Disconnected, this, [&] { closedBeforeReport = !c.portOpen(); });

    pty.closeTestEnd();   // the far end goes away
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 5000);
    QVERIFY(closedBeforeReport);
    QVERIFY(!c.portOpen());
    QVERIFY(!lost.at(0).at(0).toString().isEmpty());

    // Qt repeats the read error in a tight loop while the port stays open.
    const double share = CoreShareWhileSpinning(300);
    QVERIFY2(share < 0.30, qPrintable(QString("%1 of a core").arg(share)));
    QCOMPARE(lost.count(), 1);
    // Output on the closed port returns false without announcing the loss again.
    QVERIFY(!c.Output("x"));
    QCOMPARE(lost.count(), 1);
}

void TestMSComm::failedOutputClosesOnce()
{
    PortOnPty port;
    QCOMPARE(port.open(), MSComm::kErrNone);
    Pty& pty = port.pty;
    MSComm& c = port.c;
    QSignalSpy lost(&c, &MSComm::Disconnected);

    pty.closeTestEnd();
    // No events have run since the far end closed, so the failing write itself is the first sign
    // of the loss, and Output() has to close the port before it returns.
    QVERIFY(!c.Output(QByteArray::fromHex("01 03 00 00 00 06 C5 C8")));   // EIO, before Qt notices
    QVERIFY(!c.portOpen());
    QCOMPARE(lost.count(), 0);   // queued, not from inside Output
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 5000);
    // Only the running of the event loop matters here, so the share is ignored. It gives a second
    // report, for instance from Qt's own read error, the chance to arrive.
    CoreShareWhileSpinning(100);
    QCOMPARE(lost.count(), 1);
}

// A changed mapping of COM1 (environment or saved assignment) applies to the
// next open; messages about the open port name the device it went to.
void TestMSComm::openPortKeepsItsDeviceName()
{
    PortOnPty port;
    Pty other;
    QCOMPARE(port.open(), MSComm::kErrNone);
    // Changed while the port is open: the name must stay with the device in use until the port
    // closes.
    qputenv(kPortVar, other.name().toLocal8Bit());
    QCOMPARE(port.c.deviceName(), port.pty.name());
    QSignalSpy lost(&port.c, &MSComm::Disconnected);
    port.pty.closeTestEnd();   // the far end goes away
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 5000);
    // The text has to begin with the old terminal's name and a colon, although COM1 already maps
    // to the other one. Otherwise the operator would be sent to the wrong device.
    QVERIFY2(lost.first().first().toString().startsWith(port.pty.name() + u':'),
             qPrintable(lost.first().first().toString()));
    QCOMPARE(port.c.deviceName(), other.name());   // closed: the mapping again
    QCOMPARE(port.open(), MSComm::kErrNone);
    QCOMPARE(port.c.deviceName(), other.name());
    // The second terminal was declared after the port and is therefore destroyed first. Closing
    // here keeps the control from still being open on it at that moment.
    port.c.setPortOpen(false);
}

// Creates a QCoreApplication, which the event loops and Qt's serial port need, but no graphical
// one, so the tests run without a display.
QTEST_GUILESS_MAIN(TestMSComm)
#include "test_mscomm.moc"
