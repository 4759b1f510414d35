// SPDX-License-Identifier: GPL-3.0-or-later
// psuctl serve through real TCP sockets on the loopback, against psu-sim on
// a pseudo-terminal: the frames on the wire (from the simulator's request
// log), the answers, the error queue, every fault mode, and clients that
// misbehave.
#include "cli/serve.h"
#include "tests/support/scpiclient.h"
#include "tests/support/sharedline.h"
#include "tests/support/simprocess.h"
#include "version.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef PSU_PSUCTL_PATH
#error "PSU_PSUCTL_PATH must name the psuctl binary"
#endif

namespace {

constexpr int kTimeoutMs = 10000;
const QString kNoAnswer = QStringLiteral("<none>");
const QString kIdn = QStringLiteral("psu-panel,DC module 32V 5A,1," PSU_VERSION);
constexpr const char* kSetDef = "01 10 00 00 00 02 04 00 FA 01 F4 D3 89";   // 2.50 A, 5.00 V: *RST's
const QString kNoError = QStringLiteral(R"(0,"No error")");
const QString kNaN = QStringLiteral("9.91E37");

constexpr const char* kRead = "01 03 00 00 00 06 C5 C8";
constexpr const char* kOn = "01 06 00 02 00 01 E9 CA";
constexpr const char* kOff = "01 06 00 02 00 00 28 0A";
constexpr const char* kSet100_500 = "01 10 00 00 00 02 04 00 64 01 F4 B2 67";    // 1.00 A, 5.00 V
constexpr const char* kSet50_500 = "01 10 00 00 00 02 04 00 32 01 F4 52 77";     // 0.50 A, 5.00 V
constexpr const char* kSet50_1200 = "01 10 00 00 00 02 04 00 32 04 B0 51 14";    // 0.50 A, 12.00 V
constexpr const char* kSet100_1200 = "01 10 00 00 00 02 04 00 64 04 B0 B1 04";   // 1.00 A, 12.00 V
constexpr const char* kSet100_3200 = "01 10 00 00 00 02 04 00 64 0C 80 B6 D0";   // 1.00 A, 32.00 V
// The module at address 2.
constexpr const char* kRead2 = "02 03 00 00 00 06 C5 FB";
constexpr const char* kOn2 = "02 06 00 02 00 01 E9 F9";
constexpr const char* kSet2_100_300 = "02 10 00 00 00 02 04 00 64 01 2C BD 79";   // 1.00 A, 3.00 V

// psuctl serve on a free loopback port, stopped by its handle.
class ServeProcess {
public:
    ServeProcess(const QStringList& args, const QString& host = QStringLiteral("127\\.0\\.0\\.1"))
    {
        process_.setProgram(QStringLiteral(PSU_PSUCTL_PATH));
        process_.setArguments(args);
        process_.setReadChannel(QProcess::StandardError);
        process_.start();
        if (!process_.waitForStarted(kTimeoutMs))
            return;
        const QRegularExpression where(QStringLiteral("listening on %1:(\\d+)$").arg(host));
        QDeadlineTimer deadline(kTimeoutMs);
        while (port_ == 0) {
            if (!process_.canReadLine() && !process_.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
                break;
            while (process_.canReadLine()) {
                const QString line = QString::fromUtf8(process_.readLine()).trimmed();
                stderr_ << line;
                if (const auto m = where.match(line); m.hasMatch())
                    port_ = quint16(m.captured(1).toUInt());
            }
            if (deadline.hasExpired())
                break;
        }
    }
    ~ServeProcess() { stop(); }

    quint16 port() const { return port_; }
    qint64 pid() const { return process_.processId(); }
    // Waits for a stderr line that matches; the line, or a null string on timeout.
    QString waitForStderr(const QRegularExpression& pattern, int timeoutMs = kTimeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (qsizetype seen = 0;;) {
            for (; seen < stderr_.size(); ++seen)
                if (pattern.match(stderr_[seen]).hasMatch())
                    return stderr_[seen];
            if (!process_.canReadLine()
                && (deadline.hasExpired()
                    || !process_.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))))
                if (!process_.canReadLine())
                    return QString();
            while (process_.canReadLine())
                stderr_ << QString::fromUtf8(process_.readLine()).trimmed();
        }
    }
    QString output()
    {
        if (const QByteArray more = process_.readAllStandardError(); !more.isEmpty())
            stderr_ << QString::fromUtf8(more);   // kept: a later call still sees it
        return stderr_.join(u'|');
    }
    // SIGTERM; the exit status, -1 when it had to be killed.
    int stop()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(kTimeoutMs)) {
                process_.kill();
                process_.waitForFinished(kTimeoutMs);
                return -1;
            }
        }
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

private:
    QProcess process_;
    quint16 port_ = 0;
    QStringList stderr_;
};

using Client = ScpiClient;

}   // namespace

class TestServe : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void commands_data();
    void commands();
    void faults_data();
    void faults();
    void splitReplyIsWhole();
    void deviceLostAndBack();
    void deviceReplacedWhileIdle();
    void errorQueueShared();
    void overflowingErrorQueue();
    void crlfAccepted();
    void twoClientsHammering();
    void floodWithoutNewline();
    void longestLineStillRuns();
    void idleAndHalfOpenClientsBlockNobody();
    void clientThatNeverReads();
    void fullServerDropsLongestIdle();
    void fullOfBusyClientsRefuses();
    void idleClientDropped();
    void clientsServedInTurn();
    void offLineQueriesAnsweredWhileTheLineIsBusy();
    void protectionRefusedBeforeAnythingIsSent();
    void backgroundPollFollowsTheModule();
    void browserOnTheScpiPort();
    void threeChannelsByListAndSuffix();
    void linesDuringTheProtectionPollRun();
    void twoModulesOneLine();
    void listOnTheWireAtItsTimes();
    void listStopsWhenTheModuleFallsSilent();
    void watchdogSwitchesTheOutputOff();
    void linesSentBeforeCloseStillRun();
    void startFailures_data();
    void startFailures();
    void busyDevice();
    void addressInUse();
    void ipv6Loopback();
    void listenAddress_data();
    void listenAddress();

private:
    QStringList framesSince(qsizetype mark);

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<ServeProcess> serve_;
    std::unique_ptr<Client> client_;
};

void TestServe::initTestCase()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    sim_ = std::make_unique<SimProcess>(dir_->path());
    QVERIFY2(sim_->isReady(), qPrintable(sim_->errorString()));
    serve_ = std::make_unique<ServeProcess>(
        QStringList{"--port", sim_->linkPath(), "serve", "--poll", "0", "--listen", "127.0.0.1:0"});
    QVERIFY2(serve_->port() != 0, qPrintable(serve_->output()));
    client_ = std::make_unique<Client>();
    QVERIFY(client_->connectTo(serve_->port()));
}

void TestServe::cleanupTestCase()
{
    client_.reset();
    if (serve_)
        QCOMPARE(serve_->stop(), 0);   // SIGTERM ends it cleanly
    serve_.reset();
    sim_.reset();
}

// Every case starts from 1.00 A, 12.00 V, output on (24 ohm load: 12.00 V,
// 0.50 A measured), no fault and an empty error queue.
void TestServe::init()
{
    QVERIFY(sim_->command(QStringLiteral("fault none")));
    QTRY_COMPARE_WITH_TIMEOUT(client_->query(QStringLiteral("APPL 12,1;OUTP ON;*OPC?")), QStringLiteral("1"),
                              kTimeoutMs);
    client_->sendLine(QStringLiteral("*CLS"));
}

QStringList TestServe::framesSince(qsizetype mark) { return sim_->requestLog().mid(mark); }

void TestServe::commands_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<QStringList>("errors");

    const QStringList none;
    const QStringList read{kRead};
    auto rows = [&](std::initializer_list<const char*> lines, const QString& answer, const QStringList& frames,
                    const QStringList& errors = {}) {
        for (const char* line : lines)
            QTest::newRow(line) << QString(line) << answer << frames << errors;
    };
    rows({"*IDN?", "*idn?"}, kIdn, none);
    rows({"*RST", "*rst"}, kNoAnswer, {kOff, kSetDef});
    rows({"*OPC?", "*opc?"}, "1", none);
    rows({"*WAI", "*wai", "*CLS", "*cls"}, kNoAnswer, none);
    rows({"SYST:ERR?", "SYSTem:ERRor:NEXT?", "syst:err?", "system:error:next?"}, kNoError, none);
    rows({"VOLT 5", "SOURce:VOLTage:LEVel:IMMediate:AMPLitude 5", "volt 5", "source:voltage 5", "VOLT 5V",
          "VOLT 5000mV"},
         kNoAnswer, {kRead, kSet100_500});
    rows({"VOLT?", "SOURce:VOLTage:LEVel:IMMediate:AMPLitude?", "volt?"}, "12.00", read);
    rows({"VOLT? MAX", "volt? maximum"}, "32.00", none);
    rows({"CURR 0.5", "SOURce:CURRent:LEVel:IMMediate:AMPLitude 0.5", "curr 500ma", "CURR 500mA"}, kNoAnswer,
         {kRead, kSet50_1200});
    rows({"CURR?", "SOURce:CURRent:LEVel:IMMediate:AMPLitude?", "curr?"}, "1.00", read);
    rows({"CURR? MIN", "curr? minimum"}, "0.03", none);
    rows({"APPL 5,0.5", "APPLy 5V,500mA", "apply 5,0.5"}, kNoAnswer, {kSet50_500});
    rows({"APPL?", "APPLy?", "apply?"}, "12.00,1.00", read);
    rows({"OUTP OFF", "OUTPut:STATe OFF", "outp off", "OUTP 0"}, kNoAnswer, {kOff});
    rows({"OUTP ON", "OUTPut:STATe ON", "outp:stat on", "OUTP 1"}, kNoAnswer, {kOn});
    rows({"OUTP?", "OUTPut:STATe?", "outp:stat?"}, "1", read);
    rows({"MEAS:VOLT?", "MEASure:SCALar:VOLTage:DC?", "meas:volt?", "MEAS:VOLT:DC?"}, "12.00", read);
    rows({"MEAS:CURR?", "MEASure:SCALar:CURRent:DC?", "meas:curr?"}, "0.50", read);
    rows({"MEAS:VOLT:INP?", "MEASure:SCALar:VOLTage:INPut?", "meas:volt:inp?"}, "24.00", read);

    // Compound lines.
    rows({"VOLT 5;CURR 0.5;OUTP ON", "volt 5;:curr 0.5;:outp on"}, kNoAnswer,
         {kRead, kSet100_500, kRead, kSet50_500, kOn});
    // One read answers every query of a line; a write starts a new one.
    rows({"MEAS:VOLT?;CURR?"}, "12.00;0.50", read);
    rows({"*IDN?;MEAS:VOLT:INP?"}, kIdn + ";24.00", read);
    rows({"OUTP OFF;OUTP?;MEAS:VOLT?"}, "0;0.00", {kOff, kRead});

    // Errors: nothing is sent for a command that is refused, nor after it.
    const QStringList voltRange{R"(-222,"Data out of range;0.10 to 32.00 V")"};
    rows({"VOLT 50", "VOLT 0.05", "VOLT 32.01"}, kNoAnswer, none, voltRange);
    rows({"CURR 9", "curr 0.02"}, kNoAnswer, none, {R"(-222,"Data out of range;0.03 to 5.00 A")"});
    rows({"VOLT 50;OUTP ON"}, kNoAnswer, none, voltRange);
    rows({"VOLT 50;VOLT?"}, "12.00", read, voltRange);   // the setting refused, the query answered
    rows({"VOLT 50;SYST:ERR?"}, R"(-222,"Data out of range;0.10 to 32.00 V")", none);
    rows({"FOO"}, kNoAnswer, none, {R"(-113,"Undefined header;FOO")"});
    rows({"MEAS:VOLTS?"}, kNaN, none, {R"(-113,"Undefined header;MEAS:VOLTS?")"});
    rows({"VOLT"}, kNoAnswer, none, {R"(-109,"Missing parameter")"});
    rows({"VOLT 1,2"}, kNoAnswer, none, {R"(-108,"Parameter not allowed")"});
    rows({"VOLT 1.2.3"}, kNoAnswer, none, {R"(-102,"Syntax error;1.2.3")"});
    rows({"OUTP MAYBE"}, kNoAnswer, none, {R"(-224,"Illegal parameter value;MAYBE")"});

    // A '?' in the header makes a query, and every query answers, also one that does not read.
    rows({"VOLT?MAX"}, kNaN, none, {R"(-102,"Syntax error;VOLT?MAX")"});
    rows({"*IDN?x"}, kNaN, none, {R"(-102,"Syntax error;*IDN?x")"});
    QTest::newRow("*IDN?\\0") << QString::fromUtf8("*IDN?\0", 6) << kNaN << none
                              << QStringList{R"(-102,"Syntax error;*IDN??")"};
    rows({"VOLT 5;VOLT?x"}, kNaN, {kRead, kSet100_500}, {R"(-102,"Syntax error;VOLT?x")"});
    rows({"MEAS:VOLT?:DC"}, kNaN, none, {R"(-102,"Syntax error;MEAS:VOLT?:DC")"});
    // Infinity of either sign: one answer.
    rows({"VOLT inf", "VOLT -inf"}, kNoAnswer, none, voltRange);
    // The decimal text rounded half to even, not a double's product.
    rows({"VOLT 32.005", "VOLT 3.2005E1"}, kNoAnswer, {kRead, kSet100_3200});

    // The instrument's status, defaults, power and one read per line.
    rows({"VOLT DEF", "volt default"}, kNoAnswer, {kRead, kSet100_500});
    rows({"MEAS:POW?", "MEASure:SCALar:POWer:DC?"}, "6.0000", read);
    rows({"MEAS:VOLT?;MEAS:CURR?;MEAS:POW?;:VOLT?;:CURR?;:OUTP?"}, "12.00;0.50;6.0000;12.00;1.00;1", read);
    rows({"*TST?"}, "0", read);
    rows({"MEAS:VOLT?;:STAT:OPER:COND?;:STAT:OPER:INST:ISUM1:COND?"}, "12.00;256;256", read);
    rows({"SYST:ERR:COUN?"}, "0", none);
    rows({"*ESE 36;*ESE?;*ESE 0"}, "36", none);
    rows({"*OPC;*ESR?"}, "1", none);
}

void TestServe::commands()
{
    QFETCH(QString, line);
    QFETCH(QString, answer);
    QFETCH(QStringList, frames);
    QFETCH(QStringList, errors);

    const qsizetype mark = sim_->requestLog().size();
    client_->sendLine(line);
    if (answer != kNoAnswer)
        QCOMPARE(client_->readLine(), answer);
    QVERIFY(client_->sync());
    QTRY_COMPARE_WITH_TIMEOUT(framesSince(mark), frames, kTimeoutMs);
    QCOMPARE(client_->drainErrors(), errors);
}

void TestServe::faults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<QString>("reason");

    const struct {
        const char* fault;
        const char* reason;
    } faults[] = {
        {"silent", "no-reply"},     {"badcrc", "bad-crc"},   {"exception", "exception-02"},
        {"late", "no-reply"},       {"noise", "bad-crc"},   // three stray bytes in front: the CRC over all of it fails first
        {"babble", "wrong-length"}, {"hangup", "port-lost"},
    };
    for (const auto& f : faults) {
        // The device that vanished takes no request.
        const bool gone = QByteArrayView(f.fault) == "hangup";
        // A query answers not-a-number at once; the line's later queries still answer.
        QTest::newRow(QByteArray(f.fault).append(" query").constData())
            << f.fault << "MEAS:VOLT?;*IDN?"
            << "9.91E37;" + kIdn << (gone ? QStringList() : QStringList{kRead}) << f.reason;
        QTest::newRow(QByteArray(f.fault).append(" setting").constData())
            << f.fault << "OUTP OFF" << kNoAnswer << (gone ? QStringList() : QStringList{kOff}) << f.reason;
    }
    // Replies of the wrong shape: a read answered with one register or two too
    // many, a write answered with another value's echo.
    QTest::newRow("shortread query") << "shortread"
                                     << "MEAS:VOLT?"
                                     << "9.91E37" << QStringList{kRead} << "wrong-length";
    QTest::newRow("longread query") << "longread"
                                    << "MEAS:VOLT?"
                                    << "9.91E37" << QStringList{kRead} << "wrong-length";
    QTest::newRow("wrongecho setting") << "wrongecho"
                                       << "OUTP OFF" << kNoAnswer << QStringList{kOff} << "wrong-echo";
}

// Each case on a simulator and server of its own, with one request on the
// line, so that a late reply cannot fall into the next case.
void TestServe::faults()
{
    QFETCH(QString, fault);
    QFETCH(QString, line);
    QFETCH(QString, answer);
    QFETCH(QStringList, frames);
    QFETCH(QString, reason);

    SimProcess sim(dir_->path(), {}, QStringLiteral("ttyFAULT"));
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    ServeProcess serve({"--port", sim.linkPath(), "serve", "--poll", "0", "--listen", "127.0.0.1:0"});
    QVERIFY2(serve.port() != 0, qPrintable(serve.output()));
    Client client;
    QVERIFY(client.connectTo(serve.port()));
    QVERIFY(sim.command(QStringLiteral("fault ") + fault));

    client.sendLine(line);
    if (answer != kNoAnswer)
        QCOMPARE(client.readLine(), answer);
    QCOMPARE(client.query(QStringLiteral("SYST:ERR?")), QStringLiteral(R"(-240,"Hardware error;%1")").arg(reason));
    QCOMPARE(client.query(QStringLiteral("SYST:ERR?")), kNoError);
    QCOMPARE(sim.requestLog(), frames);
    QCOMPARE(serve.stop(), 0);
}

// A reply in three pieces is no fault: it is judged once it is whole.
void TestServe::splitReplyIsWhole()
{
    QVERIFY(sim_->command(QStringLiteral("fault split")));
    const qsizetype mark = sim_->requestLog().size();
    QCOMPARE(client_->query(QStringLiteral("MEAS:VOLT?;:OUTP OFF;:OUTP?")), QStringLiteral("12.00;0"));
    QCOMPARE(framesSince(mark), (QStringList{kRead, kOff, kRead}));
    QCOMPARE(client_->drainErrors(), QStringList());
}

void TestServe::deviceLostAndBack()
{
    QVERIFY(sim_->command(QStringLiteral("fault hangup")));
    const QString lost = QStringLiteral(R"(-240,"Hardware error;port-lost")");
    QCOMPARE(client_->query(QStringLiteral("MEAS:CURR?")), kNaN);
    // Still gone: each command tries to open it again, and says so.
    QCOMPARE(client_->query(QStringLiteral("MEAS:CURR?")), kNaN);
    QCOMPARE(client_->drainErrors(), (QStringList{lost, lost}));
    // Back at the same path: the next command opens it again and nothing else is needed.
    QVERIFY(sim_->command(QStringLiteral("reopen")));
    const qsizetype mark = sim_->requestLog().size();
    QCOMPARE(client_->query(QStringLiteral("MEAS:CURR?")), QStringLiteral("0.50"));
    QCOMPARE(framesSince(mark), QStringList{kRead});
    QCOMPARE(client_->drainErrors(), QStringList());
}

// Gone and back between two commands: the next command finds it at once.
void TestServe::deviceReplacedWhileIdle()
{
    QVERIFY(sim_->command(QStringLiteral("fault hangup")));
    QVERIFY(sim_->command(QStringLiteral("reopen")));
    const qsizetype mark = sim_->requestLog().size();
    QCOMPARE(client_->query(QStringLiteral("MEAS:CURR?")), QStringLiteral("0.50"));
    QCOMPARE(framesSince(mark), QStringList{kRead});
    QCOMPARE(client_->drainErrors(), QStringList());
}

// One error queue for the instrument: an error one connection made is read
// by another, oldest first, as on a bench instrument.
void TestServe::errorQueueShared()
{
    Client other;
    QVERIFY(other.connectTo(serve_->port()));
    other.sendLine(QStringLiteral("FOO"));
    QVERIFY(other.sync());
    client_->sendLine(QStringLiteral("VOLT 99"));
    QVERIFY(client_->sync());
    QCOMPARE(client_->query(QStringLiteral("SYST:ERR:COUN?")), QStringLiteral("2"));
    QCOMPARE(client_->query(QStringLiteral("SYST:ERR?")), QStringLiteral(R"(-113,"Undefined header;FOO")"));
    QCOMPARE(other.query(QStringLiteral("SYST:ERR?")), QStringLiteral(R"(-222,"Data out of range;0.10 to 32.00 V")"));
    QCOMPARE(client_->query(QStringLiteral("SYST:ERR?")), kNoError);
    // *CLS by one clears it for all.
    other.sendLine(QStringLiteral("FOO"));
    QVERIFY(other.sync());
    client_->sendLine(QStringLiteral("*CLS"));
    QVERIFY(client_->sync());
    QCOMPARE(other.query(QStringLiteral("SYST:ERR:COUN?")), QStringLiteral("0"));
}

void TestServe::overflowingErrorQueue()
{
    QByteArray burst;
    for (int i = 0; i < 20; ++i)
        burst += "FOO\n";
    client_->send(burst);
    QStringList expected;
    for (int i = 0; i < 15; ++i)
        expected << R"(-113,"Undefined header;FOO")";
    expected << R"(-350,"Queue overflow")";
    QCOMPARE(client_->drainErrors(), expected);
}

void TestServe::crlfAccepted()
{
    client_->send("*IDN?\r\nMEAS:VOLT:INP?\r\n");
    QCOMPARE(client_->readLine(), kIdn);
    QCOMPARE(client_->readLine(), QStringLiteral("24.00"));
    QCOMPARE(client_->drainErrors(), QStringList());
}

// Two clients pipeline their queries at once: each gets exactly its own
// answers, in its own order.
void TestServe::twoClientsHammering()
{
    constexpr int kRounds = 40;
    Client a, b;
    QVERIFY(a.connectTo(serve_->port()));
    QVERIFY(b.connectTo(serve_->port()));
    QByteArray burstA, burstB;
    QStringList wantA, wantB;
    for (int i = 0; i < kRounds; ++i) {
        burstA += i % 2 ? "MEAS:VOLT:INP?\n" : "*IDN?\n";
        wantA << (i % 2 ? QStringLiteral("24.00") : kIdn);
        burstB += i % 2 ? "CURR?;*OPC?\n" : "MEAS:CURR?\n";
        wantB << (i % 2 ? QStringLiteral("1.00;1") : QStringLiteral("0.50"));
    }
    a.socket().write(burstA);
    b.socket().write(burstB);
    QStringList gotA, gotB;
    QDeadlineTimer deadline(30000);
    while ((gotA.size() < kRounds || gotB.size() < kRounds) && !deadline.hasExpired()) {
        for (auto [c, got] : {std::pair{&a, &gotA}, std::pair{&b, &gotB}}) {
            c->socket().waitForBytesWritten(0);
            c->socket().waitForReadyRead(10);
            while (c->socket().canReadLine()) {
                QByteArray line = c->socket().readLine();
                line.chop(1);
                *got << QString::fromUtf8(line);
            }
        }
    }
    QCOMPARE(gotA, wantA);
    QCOMPARE(gotB, wantB);
    QCOMPARE(a.drainErrors(), QStringList());
    QCOMPARE(b.drainErrors(), QStringList());
}

// A megabyte without a newline on one connection: the other keeps working,
// the flood is one -363, and its connection stays usable.
void TestServe::floodWithoutNewline()
{
    Client flood;
    QVERIFY(flood.connectTo(serve_->port()));
    const QByteArray chunk(64 * 1024, 'A');
    for (int i = 0; i < 16; ++i) {
        flood.socket().write(chunk);
        flood.socket().waitForBytesWritten(0);
        QCOMPARE(client_->query(QStringLiteral("MEAS:VOLT:INP?")), QStringLiteral("24.00"));
    }
    flood.send("\n");
    QCOMPARE(flood.query(QStringLiteral("*IDN?")), kIdn);
    QCOMPARE(flood.drainErrors(), QStringList{R"(-363,"Input buffer overrun")"});
    // A line just over the bound, ended at once, is one -363 as well.
    flood.send(QByteArray(1025, 'B') + "\n*OPC?\n");
    QCOMPARE(flood.readLine(), QStringLiteral("1"));
    QCOMPARE(flood.drainErrors(), QStringList{R"(-363,"Input buffer overrun")"});
    QCOMPARE(client_->drainErrors(), QStringList());
}

void TestServe::longestLineStillRuns()
{
    // 1024 bytes: blanks, then the query.
    const QByteArray query = "MEAS:VOLT:INP?";
    client_->send(QByteArray(1024 - query.size(), ' ') + query + "\n");
    QCOMPARE(client_->readLine(), QStringLiteral("24.00"));
    QCOMPARE(client_->drainErrors(), QStringList());
}

void TestServe::idleAndHalfOpenClientsBlockNobody()
{
    Client idle, half;
    QVERIFY(idle.connectTo(serve_->port()));
    QVERIFY(half.connectTo(serve_->port()));
    half.send("MEAS:VOL");   // half a line, and then nothing for a while
    for (int i = 0; i < 5; ++i)
        QCOMPARE(client_->query(QStringLiteral("MEAS:VOLT?")), QStringLiteral("12.00"));
    half.send("T?\n");
    QCOMPARE(half.readLine(), QStringLiteral("12.00"));
    QCOMPARE(idle.query(QStringLiteral("*OPC?")), QStringLiteral("1"));
}

// A client that sends queries and never reads an answer is dropped once its
// answers pile up; the others never notice.
void TestServe::clientThatNeverReads()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    QVERIFY(fd >= 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(serve_->port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLOUT, 0};
    QVERIFY(::poll(&p, 1, kTimeoutMs) == 1);

    QByteArray burst;
    for (int i = 0; i < 1000; ++i)
        burst += "*IDN?\n";
    bool closed = false;
    qint64 sent = 0;
    QDeadlineTimer deadline(60000);
    for (int round = 0; round < 100000 && !closed && !deadline.hasExpired(); ++round) {
        const ssize_t n = ::send(fd, burst.constData(), size_t(burst.size()), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
        } else if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) {
            closed = true;
        } else {
            pollfd w{fd, POLLOUT, 0};
            ::poll(&w, 1, 20);
            closed = (w.revents & (POLLERR | POLLHUP)) != 0;
        }
        if (round % 16 == 0)   // the others are served all along
            QCOMPARE(client_->query(QStringLiteral("*OPC?")), QStringLiteral("1"));
    }
    ::close(fd);
    QVERIFY2(closed, qPrintable(QStringLiteral("still connected after %1 bytes of queries").arg(sent)));
    QCOMPARE(client_->query(QStringLiteral("MEAS:VOLT:INP?")), QStringLiteral("24.00"));
}

// All eight places held by clients that sent half a line and wait: a ninth
// still gets in, and the one idle longest makes room for it (and is named on
// stderr with why).
void TestServe::fullServerDropsLongestIdle()
{
    // client_ is one of the eight. Each of the others sends a whole line and
    // half a line, in turn, so the first of them is idle longest.
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 7; ++i) {
        clients.push_back(std::make_unique<Client>());
        QVERIFY(clients.back()->connectTo(serve_->port()));
        clients.back()->send("*OPC?\nMEAS:VOL");
        QCOMPARE(clients.back()->readLine(), QStringLiteral("1"));
    }
    QVERIFY(client_->sync());
    const QString oldest = clients.front()->peerText();

    Client ninth;
    QVERIFY(ninth.connectTo(serve_->port()));
    QVERIFY(ninth.sync());
    QVERIFY(clients.front()->waitClosed());
    const QString why = serve_->waitForStderr(QRegularExpression(QRegularExpression::escape(oldest)));
    QVERIFY2(why.contains(u"dropped") && why.contains(u"idle"), qPrintable(why));
    // The others are still there, and their half lines go on.
    for (std::size_t i = 1; i < clients.size(); ++i) {
        clients[i]->send("T?\n");
        QCOMPARE(clients[i]->readLine(), QStringLiteral("12.00"));
    }
    QVERIFY(client_->sync());
}

// Eight clients each with lines waiting to run: none is idle, and a ninth is
// refused (said on stderr) rather than one of them losing its answers.
void TestServe::fullOfBusyClientsRefuses()
{
    SimProcess sim(dir_->path(), {}, QStringLiteral("ttyBUSY"));
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    ServeProcess serve({"--port", sim.linkPath(), "serve", "--poll", "0", "--listen", "127.0.0.1:0"});
    QVERIFY2(serve.port() != 0, qPrintable(serve.output()));
    QVERIFY(sim.command(QStringLiteral("fault silent")));   // each read waits out its 160 ms
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<Client>());
        QVERIFY(clients.back()->connectTo(serve.port()));
        clients.back()->send("MEAS:VOLT?\nMEAS:VOLT?\nMEAS:VOLT?\nMEAS:VOLT?\n");
    }
    // Its second answer comes after every client's first line: all have been read by then.
    QCOMPARE(clients.front()->readLine(), kNaN);
    QCOMPARE(clients.front()->readLine(), kNaN);
    Client ninth;
    QVERIFY(ninth.connectTo(serve.port()));   // the kernel accepts, the server closes it
    const QString peer = ninth.peerText();
    QVERIFY(ninth.waitClosed());
    const QString why = serve.waitForStderr(QRegularExpression(QRegularExpression::escape(peer)));
    QVERIFY2(why.contains(u"refused"), qPrintable(why));
    for (auto& c : clients)
        QVERIFY(c->socket().state() == QAbstractSocket::ConnectedState);
    QCOMPARE(serve.stop(), 0);
}

// A client that sends nothing for the idle time is dropped and named on
// stderr; one that keeps talking stays.
void TestServe::idleClientDropped()
{
    SimProcess sim(dir_->path(), {}, QStringLiteral("ttyIDLE"));
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    ServeProcess serve(
        {"--port", sim.linkPath(), "serve", "--poll", "0", "--listen", "127.0.0.1:0", "--idle-timeout", "1"});
    QVERIFY2(serve.port() != 0, qPrintable(serve.output()));
    Client idle, busy;
    QVERIFY(idle.connectTo(serve.port()));
    QVERIFY(busy.connectTo(serve.port()));
    idle.send("MEAS:VOL");   // half a line, and then nothing
    const QString peer = idle.peerText();
    bool closed = false;
    for (int i = 0; i < 200 && !closed; ++i) {   // about 50 ms each, 10 s at most
        QCOMPARE(busy.query(QStringLiteral("*OPC?")), QStringLiteral("1"));
        closed = idle.waitClosed(50);
    }
    QVERIFY(closed);
    const QString why = serve.waitForStderr(QRegularExpression(QRegularExpression::escape(peer)));
    QVERIFY2(why.contains(u"dropped") && why.contains(u"idle"), qPrintable(why));
    QCOMPARE(busy.query(QStringLiteral("MEAS:VOLT:INP?")), QStringLiteral("24.00"));
    QCOMPARE(serve.stop(), 0);
}

// One client's backlog of long lines delays another's line by no more than
// the line that runs when it comes: clients are served in turn, a line each.
// Both send at once; the simulator's log shows where the other's OUTP OFF
// ran among the greedy client's OUTP ONs.
void TestServe::clientsServedInTurn()
{
    constexpr int kLines = 32;
    constexpr int kQueries = 20;
    Client greedy, other;
    QVERIFY(greedy.connectTo(serve_->port()));
    QVERIFY(other.connectTo(serve_->port()));
    QByteArray line;   // each unit a write: a frame each
    for (int q = 0; q < kQueries; ++q)
        line += q ? ";OUTP ON" : "OUTP ON";
    line += ";*OPC?";
    QByteArray burst;
    for (int i = 0; i < kLines; ++i)
        burst += line + '\n';
    const qsizetype mark = sim_->requestLog().size();
    greedy.send(burst);
    QCOMPARE(other.query(QStringLiteral("OUTP OFF;*OPC?")), QStringLiteral("1"));
    for (int i = 0; i < kLines; ++i)
        QVERIFY(!greedy.readLine().isNull());
    const QStringList frames = framesSince(mark);
    QCOMPARE(frames.size(), kLines * kQueries + 1);
    const qsizetype before = frames.indexOf(QString::fromLatin1(kOff));
    qInfo("%lld of the greedy client's %d writes ran before the other's line", qlonglong(before), kLines * kQueries);
    // At most the line that ran when the other's came (two, should its bytes come a moment late).
    QVERIFY2(before <= 2 * kQueries,
             qPrintable(QStringLiteral("%1 of the greedy client's writes went first").arg(before)));
    QCOMPARE(greedy.drainErrors(), QStringList());
}

// While one client's read waits for a module 800 ms late, another client's
// line of queries that need no line (*IDN?, the error queue, the status
// byte) is answered at once; its line that reads the module waits for the
// read on the line. A client that closes while its own read is on the line
// costs nothing: the server answers on.
void TestServe::offLineQueriesAnsweredWhileTheLineIsBusy()
{
    SimProcess sim(dir_->path(), {"--late-ms", "800"}, QStringLiteral("ttyLATE"));
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    ServeProcess serve(
        {"--port", sim.linkPath(), "--timeout", "3000", "serve", "--poll", "0", "--listen", "127.0.0.1:0"});
    QVERIFY2(serve.port() != 0, qPrintable(serve.output()));
    QVERIFY(sim.command(QStringLiteral("fault late")));
    Client reader, other;
    QVERIFY(reader.connectTo(serve.port()));
    QVERIFY(other.connectTo(serve.port()));

    reader.sendLine(QStringLiteral("MEAS:VOLT?"));
    QTRY_COMPARE_WITH_TIMEOUT(sim.requestLog().size(), qsizetype(1), kTimeoutMs);   // on the line now
    // MAV (16): the line's own earlier answers wait.
    QCOMPARE(other.query(QStringLiteral("*IDN?;SYST:ERR?;*STB?")), kIdn + u';' + kNoError + QStringLiteral(";16"));
    reader.socket().waitForReadyRead(0);
    QVERIFY2(!reader.socket().canReadLine(), "the read was answered before the query that needs no line");

    other.sendLine(QStringLiteral("VOLT?"));   // reads the module: after the read on the line
    QCOMPARE(reader.readLine(), QStringLiteral("12.00"));
    other.socket().waitForReadyRead(0);
    QVERIFY2(!other.socket().canReadLine(), "a line that reads the module ran beside another read");
    QCOMPARE(other.readLine(), QStringLiteral("12.00"));
    QCOMPARE(sim.requestLog(), (QStringList{kRead, kRead}));

    {
        Client leaving;
        QVERIFY(leaving.connectTo(serve.port()));
        leaving.sendLine(QStringLiteral("MEAS:VOLT?"));
        QTRY_COMPARE_WITH_TIMEOUT(sim.requestLog().size(), qsizetype(3), kTimeoutMs);
        leaving.socket().abort();   // gone while its read waits
        QCOMPARE(other.query(QStringLiteral("*IDN?")), kIdn);
    }
    QVERIFY(sim.command(QStringLiteral("fault none")));
    QCOMPARE(other.query(QStringLiteral("MEAS:VOLT?")), QStringLiteral("12.00"));
    QCOMPARE(other.drainErrors(), QStringList());
    QCOMPARE(serve.stop(), 0);
}

// A software over-current protection: the server reads the module on its
// own while the protection is on; the load changes, the current rises above
// the level, and the output goes off at once and stays off until cleared.
// A setpoint above an active protection level, and a level below the
// setpoint, are refused before anything is sent; a protected channel is read
// by the poll even with --poll 0.
void TestServe::protectionRefusedBeforeAnythingIsSent()
{
    SimProcess sim(dir_->path(), {}, QStringLiteral("ttyPROT"));
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    ServeProcess serve({"--port", sim.linkPath(), "serve", "--poll", "0", "--listen", "127.0.0.1:0"});
    QVERIFY2(serve.port() != 0, qPrintable(serve.output()));
    Client c;
    QVERIFY(c.connectTo(serve.port()));
    QCOMPARE(c.query(QStringLiteral("APPL 12,1;OUTP ON;*OPC?")), QStringLiteral("1"));
    qsizetype mark = sim.requestLog().size();
    QCOMPARE(c.query(QStringLiteral("CURR:PROT 0.8;PROT:STAT ON;:CURR:PROT:STAT?;:SYST:ERR?")),
             QStringLiteral(R"(0;-221,"Settings conflict;1.00 A above the over-current level 0.80 A")"));
    QCOMPARE(sim.requestLog().mid(mark), QStringList{kRead});   // the check's read, nothing written
    QCOMPARE(c.query(QStringLiteral("VOLT:PROT 12;PROT:STAT ON;:VOLT 13;:SYST:ERR?")),
             QStringLiteral(R"(-221,"Settings conflict;13.00 V above the over-voltage level 12.00 V")"));
    QVERIFY(sim.state().contains(u" cv=1200"));
    // Nobody asks, and the protected channel's reads keep coming.
    mark = sim.requestLog().size();
    QTRY_VERIFY_WITH_TIMEOUT(sim.requestLog().size() >= mark + 3, kTimeoutMs);
    const QStringList polled = sim.requestLog().mid(mark);
    QCOMPARE(QSet<QString>(polled.begin(), polled.end()), QSet<QString>{QString::fromLatin1(kRead)});
    QCOMPARE(c.query(QStringLiteral("VOLT 11.5;:VOLT?;:SYST:ERR?")), QStringLiteral("11.50;") + kNoError);
    QCOMPARE(serve.stop(), 0);
}

// With the background poll and no client reading, the status follows the
// module: a change to constant current shows in the condition, the summary
// bits and *STB? (what a script waiting on the status byte needs), and
// FETC? answers from the poll's reading without a request of its own.
void TestServe::backgroundPollFollowsTheModule()
{
    SimProcess sim(dir_->path(), {}, QStringLiteral("ttyLIVE"));
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    ServeProcess serve({"--port", sim.linkPath(), "serve", "--poll", "100", "--listen", "127.0.0.1:0"});
    QVERIFY2(serve.port() != 0, qPrintable(serve.output()));
    Client c;
    QVERIFY(c.connectTo(serve.port()));
    QCOMPARE(c.query(QStringLiteral("APPL 12,1;OUTP ON;:STAT:OPER:ENAB 1024;*SRE 128;*OPC?")), QStringLiteral("1"));
    QTRY_COMPARE_WITH_TIMEOUT(c.query(QStringLiteral("STAT:OPER:COND?")).toInt() & 0x500, 0x100, kTimeoutMs);
    QVERIFY(sim.command(QStringLiteral("load 6")));   // 1.00 A into 6 ohm: 6.00 V, constant current
    QTRY_COMPARE_WITH_TIMEOUT(c.query(QStringLiteral("STAT:OPER:COND?")).toInt() & 0x500, 0x400, kTimeoutMs);
    QCOMPARE(c.query(QStringLiteral("*STB?")).toInt() & 0xC0, 0xC0);   // OPER and MSS
    const qsizetype before = sim.requestLog().size();
    QCOMPARE(c.query(QStringLiteral("FETC:VOLT?;:FETC:CURR?")), QStringLiteral("6.00;1.00"));
    const QStringList meanwhile = sim.requestLog().mid(before);
    QVERIFY(meanwhile.size() <= 1);   // at most a poll read, none of FETC's own
    QCOMPARE(c.query(QStringLiteral("SYST:ERR?")), kNoError);
    QCOMPARE(serve.stop(), 0);
}

// curl or a browser on the SCPI port: an HTTP 400, the connection closed,
// nothing run, nothing in the error queue every client reads.
void TestServe::browserOnTheScpiPort()
{
    SimProcess sim(dir_->path(), {}, QStringLiteral("ttyHTTP"));
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    ServeProcess serve({"--port", sim.linkPath(), "serve", "--poll", "0", "--listen", "127.0.0.1:0"});
    QVERIFY2(serve.port() != 0, qPrintable(serve.output()));
    Client browser;
    QVERIFY(browser.connectTo(serve.port()));
    browser.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\n\r\n");
    const QByteArray answer = browser.readUntilClosed();
    QVERIFY2(answer.startsWith("HTTP/1.0 400 Bad Request\r\n"), answer.constData());
    QVERIFY(answer.contains("Connection: close"));
    Client c;
    QVERIFY(c.connectTo(serve.port()));
    QCOMPARE(c.query(QStringLiteral("SYST:ERR:COUN?")), QStringLiteral("0"));
    QVERIFY(sim.requestLog().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(serve.output().contains(QStringLiteral("an HTTP request on the SCPI port")), kTimeoutMs);
    // Only a first line counts: later, the same text is a SCPI error like any other.
    QCOMPARE(c.query(QStringLiteral("GET / HTTP/1.1;:SYST:ERR?")), QStringLiteral("9.91E37"));
    QCOMPARE(c.query(QStringLiteral("SYST:ERR?")), QStringLiteral(R"(-102,"Syntax error;/ HTTP/1.1")"));
    QCOMPARE(serve.stop(), 0);
}

// Three modules on one line as CH1 to CH3, each reached by a channel list
// or a header suffix; several channels answer in list order.
void TestServe::threeChannelsByListAndSuffix()
{
    SimProcess sim(dir_->path(), {"--address", "1,2,3"}, QStringLiteral("ttyTHREE"));
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    ServeProcess serve(
        {"--port", sim.linkPath(), "serve", "--poll", "0", "--address", "1,2,3", "--listen", "127.0.0.1:0"});
    QVERIFY2(serve.port() != 0, qPrintable(serve.output()));
    Client c;
    QVERIFY(c.connectTo(serve.port()));
    c.sendLine(QStringLiteral("*RST;VOLT 3,(@1);VOLT 4.5,(@2,3);SOUR3:VOLT 7;:CURR 0.5,(@1:3);OUTP ON,(@3,1)"));
    QCOMPARE(c.query(QStringLiteral("VOLT? (@1:3);:OUTP? (@1:3);:MEAS3:VOLT?;:MEAS:VOLT? (@2,1)")),
             QStringLiteral("3.00,4.50,7.00;1,0,1;7.00;0.00,3.00"));
    QCOMPARE(c.query(QStringLiteral("APPL? (@2);:INST:NSEL?;:SYST:ERR?")), QStringLiteral("4.50,0.50;1;") + kNoError);
    const qsizetype mark = sim.requestLog().size();
    QCOMPARE(c.query(QStringLiteral("VOLT 5,(@1,4);:SYST:ERR?")),
             QStringLiteral(R"x(-222,"Data out of range;channel 4 (1 to 3)")x"));
    c.sendLine(QStringLiteral("OUTP4 ON"));   // a command error: the rest of its line would not run
    QCOMPARE(c.query(QStringLiteral("SYST:ERR?")),
             QStringLiteral(R"x(-114,"Header suffix out of range;OUTP4 (1 to 3)")x"));
    QCOMPARE(sim.requestLog().mid(mark), QStringList());   // nothing sent for either
    QCOMPARE(c.query(QStringLiteral("*RST;VOLT? (@1:3);:OUTP? (@1:3)")), QStringLiteral("5.00,5.00,5.00;0,0,0"));
    QCOMPARE(serve.stop(), 0);
}

// A line that needs the module and arrives while the protection poll waits
// for its reply runs after that read: none is left waiting for another
// client's line. The module answers 100 ms late; each query is sent when a
// poll's request has reached it, so it lands inside that wait.
void TestServe::linesDuringTheProtectionPollRun()
{
    SimProcess sim(dir_->path(), {}, QStringLiteral("ttyPOLL"));
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    ServeProcess serve({"--port", sim.linkPath(), "serve", "--poll", "0", "--listen", "127.0.0.1:0"});
    QVERIFY2(serve.port() != 0, qPrintable(serve.output()));
    Client c;
    QVERIFY(c.connectTo(serve.port()));
    QCOMPARE(c.query(QStringLiteral("APPL 12,1;OUTP ON;:VOLT:PROT 20;PROT:STAT ON;:VOLT:PROT:TRIP?")),
             QStringLiteral("0"));
    QVERIFY(sim.command(QStringLiteral("fault late 100")));
    constexpr int kAnswerMs = 3000;   // a few reads at 100 ms; a line left waiting never answers
    for (int i = 0; i < 5; ++i) {
        const qsizetype mark = sim.requestLog().size();
        QTRY_VERIFY_WITH_TIMEOUT(sim.requestLog().size() > mark, kTimeoutMs);   // a poll's read, unanswered yet
        c.sendLine(QStringLiteral("MEAS:VOLT?"));
        QCOMPARE(c.readLine(kAnswerMs), QStringLiteral("12.00"));
    }
    QVERIFY(sim.command(QStringLiteral("fault none")));
    QCOMPARE(c.query(QStringLiteral("SYST:ERR?")), kNoError);
    QCOMPARE(serve.stop(), 0);
}

// Two modules at addresses 1 and 2 on one line, served as CH1 and CH2: each
// connection selects its own, the frames on the wire carry the channel's
// address, and a module that fails is named while the other goes on.
void TestServe::twoModulesOneLine()
{
    SimProcess one(dir_->path(), {"--address", "1"}, QStringLiteral("ttyONE"));
    SimProcess two(dir_->path(), {"--address", "2", "--load", "12"}, QStringLiteral("ttyTWO"));
    QVERIFY2(one.isReady() && two.isReady(), qPrintable(one.errorString() + two.errorString()));
    const QString bus = dir_->filePath(QStringLiteral("ttyBUS"));
    SharedLine line(bus, {one.linkPath(), two.linkPath()});
    QVERIFY2(line.isReady(), qPrintable(line.errorString()));
    ServeProcess serve({"--port", bus, "serve", "--poll", "0", "--address", "1,2", "--listen", "127.0.0.1:0"});
    QVERIFY2(serve.port() != 0, qPrintable(serve.output()));
    Client a, b;
    QVERIFY(a.connectTo(serve.port()));
    QVERIFY(b.connectTo(serve.port()));
    QCOMPARE(a.query(QStringLiteral("*IDN?")), QStringLiteral("psu-panel,DC module 32V 5A,1/2," PSU_VERSION));
    QCOMPARE(a.query(QStringLiteral("INST:CAT?")), QStringLiteral(R"("CH1","CH2")"));

    const qsizetype mark = one.requestLog().size();
    QCOMPARE(a.query(QStringLiteral("INST:NSEL 2;:APPL 3,1;:OUTP ON;:MEAS:VOLT?;:MEAS:CURR?;:INST?")),
             QStringLiteral("3.00;0.25;CH2"));
    const QStringList frames{kSet2_100_300, kOn2, kRead2};
    QTRY_COMPARE_WITH_TIMEOUT(one.requestLog().mid(mark), frames, kTimeoutMs);   // both hear the whole line
    QTRY_COMPARE_WITH_TIMEOUT(two.requestLog().mid(mark), frames, kTimeoutMs);
    QVERIFY(two.state().contains(u" cv=300"));
    QVERIFY(one.state().contains(u" cv=1200"));
    // The other connection's selection is its own.
    QCOMPARE(b.query(QStringLiteral("INST:NSEL?;:MEAS:VOLT?")), QStringLiteral("1;12.00"));

    QVERIFY(two.command(QStringLiteral("fault silent")));
    QCOMPARE(a.query(QStringLiteral("MEAS:VOLT?")), kNaN);
    QCOMPARE(b.query(QStringLiteral("SYST:ERR?")), QStringLiteral(R"(-240,"Hardware error;CH2 no-reply")"));
    QCOMPARE(b.query(QStringLiteral("MEAS:VOLT?")), QStringLiteral("12.00"));
    QCOMPARE(a.query(QStringLiteral("*TST?")), QStringLiteral("1"));
    QCOMPARE(a.drainErrors(), QStringList{R"(-240,"Hardware error;CH2 no-reply")"});
    QCOMPARE(serve.stop(), 0);
}

// A three-step list started by INIT: each step's setpoints on the wire at
// its time from the first (the simulator's time stamps; loose bounds on a
// shared machine, the bench has the figures), *OPC? answering at the end,
// the output off.
void TestServe::listOnTheWireAtItsTimes()
{
    SimProcess sim(dir_->path(), {QStringLiteral("--log-times")}, QStringLiteral("ttyLIST"));
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    ServeProcess serve({"--port", sim.linkPath(), "serve", "--listen", "127.0.0.1:0", "--poll", "0"});
    QVERIFY2(serve.port() != 0, qPrintable(serve.output()));
    Client c;
    QVERIFY(c.connectTo(serve.port()));
    c.sendLine(QStringLiteral("LIST:VOLT 5,12,5;CURR 1,1,0.5;DWEL 0.4,0.4,0.3;:INIT"));
    // SWEeping in the event register (a query off the line: no read of the
    // module comes between the list's frames).
    QCOMPARE(c.query(QStringLiteral("STAT:OPER?")).toInt() & 8, 8);
    QCOMPARE(c.query(QStringLiteral("*OPC?")), QStringLiteral("1"));
    QCOMPARE(c.drainErrors(), QStringList{});
    QStringList writes;
    QList<double> at;
    for (const QString& line : sim.requestLog()) {
        const QString frame = line.section(u' ', 1);
        if (frame != QLatin1String(kRead)) {
            writes << frame;
            at << line.section(u' ', 0, 0).toDouble();
        }
    }
    // The simulator starts with its output on: no output-on write.
    QCOMPARE(writes, (QStringList{kSet100_500, kSet100_1200, kSet50_500, kOff}));
    const double due[] = {0, 400, 800, 1100};
    for (int k = 1; k < 4; ++k) {
        const double dev = (at[k] - at[0]) * 1000.0 - due[k];
        QVERIFY2(dev > -2.0 && dev < 100.0, qPrintable(QStringLiteral("write %1: %2 ms off").arg(k).arg(dev)));
    }
    QVERIFY(sim.state().endsWith(QStringLiteral("output=0")));
}

// A module that falls silent mid-list: the list stops with its reason in the
// error queue, the output-off write is tried, the simulator's output is off.
void TestServe::listStopsWhenTheModuleFallsSilent()
{
    SimProcess sim(dir_->path(), {}, QStringLiteral("ttyLSIL"));
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    ServeProcess serve({"--port", sim.linkPath(), "serve", "--listen", "127.0.0.1:0", "--poll", "0"});
    QVERIFY2(serve.port() != 0, qPrintable(serve.output()));
    Client c;
    QVERIFY(c.connectTo(serve.port()));
    c.sendLine(QStringLiteral("LIST:VOLT 5,6;CURR 1;DWEL 0.5,10;:INIT"));
    QTRY_VERIFY_WITH_TIMEOUT(sim.state().contains(QStringLiteral("cv=600")), kTimeoutMs);
    QVERIFY(sim.command(QStringLiteral("fault silent")));
    QCOMPARE(c.query(QStringLiteral("*OPC?")), QStringLiteral("1"));
    const QStringList errors = c.drainErrors();
    QVERIFY2(!errors.isEmpty() && errors.constFirst().startsWith(u"303,\"List stopped;list exchange-failed at step 2")
                 && errors.constFirst().contains(u"no-reply"),
             qPrintable(errors.join(u'|')));
    QVERIFY(sim.command(QStringLiteral("fault none")));
    QVERIFY(sim.state().endsWith(QStringLiteral("output=0")));
}

// serve --watchdog 1: a client that goes quiet leaves no output on, and the
// trip stays until OUTP:PROT:CLE.
void TestServe::watchdogSwitchesTheOutputOff()
{
    SimProcess sim(dir_->path(), {}, QStringLiteral("ttyWDOG"));
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    ServeProcess serve({"--port", sim.linkPath(), "serve", "--listen", "127.0.0.1:0", "--watchdog", "1"});
    QVERIFY2(serve.port() != 0, qPrintable(serve.output()));
    QVERIFY(serve.output().contains(u"psuctl: serve: watchdog 1 s"));
    Client c;
    QVERIFY(c.connectTo(serve.port()));
    QCOMPARE(c.query(QStringLiteral("OUTP ON;:OUTP:PROT:WDOG?;:OUTP:PROT:WDOG:DEL?")), QStringLiteral("1;1.000"));
    QTRY_VERIFY_WITH_TIMEOUT(sim.state().endsWith(QStringLiteral("output=0")), kTimeoutMs);
    QCOMPARE(c.query(QStringLiteral("SYST:ERR?")),
             QStringLiteral(R"(304,"Watchdog tripped;no command for 1 s: every output off")"));
    c.sendLine(QStringLiteral("OUTP ON"));
    QVERIFY(c.query(QStringLiteral("SYST:ERR?")).startsWith(u"-221"));
    QVERIFY(sim.state().endsWith(QStringLiteral("output=0")));
    QCOMPARE(c.query(QStringLiteral("OUTP:PROT:CLE;:OUTP:PROT:WDOG OFF;:OUTP ON;*OPC?")), QStringLiteral("1"));
    QVERIFY(sim.state().endsWith(QStringLiteral("output=1")));
}

void TestServe::linesSentBeforeCloseStillRun()
{
    const qsizetype mark = sim_->requestLog().size();
    {
        Client shortLived;
        QVERIFY(shortLived.connectTo(serve_->port()));
        shortLived.send("OUTP OFF\nOUTP ON");   // the last line ended by the close
        shortLived.socket().disconnectFromHost();
    }
    QTRY_COMPARE_WITH_TIMEOUT(framesSince(mark), (QStringList{kOff, kOn}), kTimeoutMs);
}

void TestServe::startFailures_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    QTest::newRow("missing device") << QStringList{"--port", "/nonexistent/ttyNONE", "serve", "--listen", "127.0.0.1:0"}
                                    << 3 << "/nonexistent/ttyNONE";
    QTest::newRow("bad --listen") << QStringList{"serve", "--listen", "nowhere"} << 2 << "--listen";
    QTest::newRow("port out of range") << QStringList{"serve", "--listen", "127.0.0.1:70000"} << 2 << "--listen";
    QTest::newRow("extra argument") << QStringList{"serve", "now"} << 2 << "unexpected";
    QTest::newRow("--address 0 for serve") << QStringList{"serve", "--address", "0"} << 2 << "--address";
    QTest::newRow("--address 1,1") << QStringList{"serve", "--address", "1,1"} << 2 << "--address";
    QTest::newRow("--address 1,x") << QStringList{"serve", "--address", "1,x"} << 2 << "--address";
    QTest::newRow("--address 1, for read") << QStringList{"read", "--address", "1,2"} << 2 << "--address";
    QTest::newRow("bad --idle-timeout") << QStringList{"serve", "--idle-timeout", "soon"} << 2 << "--idle-timeout";
    QTest::newRow("negative --idle-timeout") << QStringList{"serve", "--idle-timeout", "-5"} << 2 << "--idle-timeout";
}

void TestServe::startFailures()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, message);

    QProcess p;
    p.start(QStringLiteral(PSU_PSUCTL_PATH), args);
    QVERIFY(p.waitForFinished(kTimeoutMs));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), status);
    QVERIFY2(QString::fromUtf8(p.readAllStandardError()).contains(message), qPrintable(message));
}

// The device this test's server holds: a second server is told so and ends with 3.
void TestServe::busyDevice()
{
    QProcess second;
    second.start(QStringLiteral(PSU_PSUCTL_PATH),
                 {"--port", sim_->linkPath(), "serve", "--poll", "0", "--listen", "127.0.0.1:0"});
    QVERIFY(second.waitForFinished(kTimeoutMs));
    QCOMPARE(second.exitCode(), 3);
    const QString err = QString::fromUtf8(second.readAllStandardError());
    QVERIFY2(err.contains(u"port-busy") && err.contains(sim_->linkPath()), qPrintable(err));
    QVERIFY(!err.contains(u"listening"));
    QCOMPARE(client_->query(QStringLiteral("MEAS:VOLT:INP?")), QStringLiteral("24.00"));
}

void TestServe::addressInUse()
{
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    SimProcess sim(dir_->path(), {}, QStringLiteral("ttyINUSE"));
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    QProcess serve;
    serve.start(
        QStringLiteral(PSU_PSUCTL_PATH),
        {"--port", sim.linkPath(), "serve", "--listen", QStringLiteral("127.0.0.1:%1").arg(taken.serverPort())});
    QVERIFY(serve.waitForFinished(kTimeoutMs));
    QCOMPARE(serve.exitCode(), 1);
    const QString err = QString::fromUtf8(serve.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("cannot listen on 127.0.0.1:%1").arg(taken.serverPort())), qPrintable(err));
}

void TestServe::ipv6Loopback()
{
    SimProcess sim(dir_->path(), {}, QStringLiteral("ttySIX"));
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    ServeProcess serve({"--port", sim.linkPath(), "serve", "--poll", "0", "--listen", "[::1]:0"},
                       QStringLiteral("\\[::1\\]"));
    if (serve.port() == 0 && serve.output().contains(u"cannot listen"))
        QSKIP("no IPv6 loopback here");
    QVERIFY2(serve.port() != 0, qPrintable(serve.output()));
    Client client;
    QVERIFY(client.connectTo(serve.port(), QHostAddress(QHostAddress::LocalHostIPv6)));
    QCOMPARE(client.query(QStringLiteral("MEAS:VOLT:INP?")), QStringLiteral("24.00"));
    QCOMPARE(serve.stop(), 0);
}

void TestServe::listenAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host");   // empty: refused
    QTest::addColumn<int>("port");

    QTest::newRow("default") << "127.0.0.1:5025"
                             << "127.0.0.1" << 5025;
    QTest::newRow("any") << "0.0.0.0:5025"
                         << "0.0.0.0" << 5025;
    QTest::newRow("free port") << "127.0.0.1:0"
                               << "127.0.0.1" << 0;
    QTest::newRow("v6 loopback") << "[::1]:5025"
                                 << "::1" << 5025;
    QTest::newRow("v6 any") << "[::]:6000"
                            << "::" << 6000;
    QTest::newRow("localhost") << "localhost:5025"
                               << "127.0.0.1" << 5025;
    QTest::newRow("highest port") << "127.0.0.1:65535"
                                  << "127.0.0.1" << 65535;
    QTest::newRow("port too big") << "127.0.0.1:65536"
                                  << "" << 0;
    QTest::newRow("no port") << "127.0.0.1"
                             << "" << 0;
    QTest::newRow("empty port") << "127.0.0.1:"
                                << "" << 0;
    QTest::newRow("no host") << ":5025"
                             << "" << 0;
    QTest::newRow("signed port") << "127.0.0.1:+5025"
                                 << "" << 0;
    QTest::newRow("v6 without brackets") << "::1:5025"
                                         << "" << 0;
    QTest::newRow("host name") << "example.org:5025"
                               << "" << 0;
    QTest::newRow("bad address") << "127.0.0.256:5025"
                                 << "" << 0;
}

void TestServe::listenAddress()
{
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(int, port);

    const auto got = psuctl::ParseListenAddress(text);
    QCOMPARE(got.has_value(), !host.isEmpty());
    if (got) {
        QCOMPARE(got->host, QHostAddress(host));
        QCOMPARE(int(got->port), port);
    }
}

QTEST_GUILESS_MAIN(TestServe)
#include "test_serve.moc"
