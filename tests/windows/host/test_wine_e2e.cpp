// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows build against the Linux module simulator, under Wine: Wine's
// COM1 is the link psu-sim makes (tests/windows/wine-setup maps it), so the
// Windows programs talk through our Win32 serial backend to a pseudo-terminal
// whose other end is psu-sim. What went on the wire is the simulator's log.
//
// - the backend itself, through psu-wine-probe.exe: open, a read and its
//   reply check (blocking, and through OnComm as the window reads), a CRC
//   fault, a missing port (8002), a port another Windows program holds
//   (8005), and a lost device (closed once, quiet afterwards);
// - psuctl.exe --port COM1 read, set and output, the same line as COM12 and
//   \\.\COM12, and psuctl.exe serve (a line of two queries; *IDN? answered
//   while another client's read waits for a late module);
// - the window: tst_windows_panel.exe opens, reads and acquires, and saves
//   its picture.
// The programs come from the cross build (ctest hands their paths in);
// every Wine process has ended (wineserver -w) before psu-sim is stopped.
#include "tests/support/linereader.h"
#include "tests/support/scpiclient.h"
#include "tests/support/simprocess.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QtTest>

#include <memory>

namespace {

constexpr int kWineStartMs = 60000;   // a cold prefix takes seconds
constexpr int kAnswerMs = 20000;
constexpr int kLossCpuMs = 200;   // of one quiet second after the loss

const QString kRead = QStringLiteral("01 03 00 00 00 06 C5 C8");
const QString kReadReply = QStringLiteral("01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 63");

QString Env(const char* name) { return qEnvironmentVariable(name); }

// A Windows path for a Linux one: Wine's Z: drive is the root.
QString WinePath(const QString& path) { return QStringLiteral("Z:") + QDir::toNativeSeparators(path); }

QProcessEnvironment WineEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Wine hands the environment on: the Windows programs must find COM1
    // through Wine's mapping, not through a variable meant for Linux.
    for (int port = 1; port <= 9; ++port)
        env.remove(QStringLiteral("PSU_PANEL_COM%1").arg(port));
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    return env;
}

// One Windows program under Wine, with a line protocol on stdin and stdout.
class WineProgram {
public:
    WineProgram(const QString& exe, const QStringList& args = {}, const QProcessEnvironment& env = WineEnvironment())
    {
        process_.setProcessEnvironment(env);
        process_.start(QStringLiteral("wine"), QStringList{exe} + args);
    }
    ~WineProgram() { finish(); }

    QProcess& process() { return process_; }

    // Writes one command and returns the answer line ("" on timeout).
    QString ask(const QString& command, int timeoutMs = kAnswerMs)
    {
        process_.write(command.toUtf8() + '\n');
        return ReadLineWithin(process_, timeoutMs).trimmed();
    }

    // Ends the program: quit, then its end of stdin, then kill.
    void finish()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.write("quit\n");
        process_.closeWriteChannel();
        if (!process_.waitForFinished(kAnswerMs)) {
            process_.kill();
            process_.waitForFinished(kAnswerMs);
        }
    }

    // What the program said on stderr, and how it ended.
    QString errors()
    {
        QString text = QString::fromLocal8Bit(process_.readAllStandardError());
        if (process_.state() == QProcess::NotRunning)
            text += QStringLiteral(" [ended: %1, exit code %2]").arg(process_.errorString()).arg(process_.exitCode());
        return text;
    }

private:
    QProcess process_;
};

// Waits until every Wine process of the prefix, and its server, has ended.
bool WineserverWait()
{
    QProcess w;
    w.setProcessEnvironment(WineEnvironment());
    w.start(QStringLiteral("wineserver"), {QStringLiteral("-w")});
    return w.waitForFinished(kWineStartMs);
}

}   // namespace

class TestWineE2E : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void backendOpensReadsAndChecks();
    void backendMissingPort();
    void backendPortHeldByAnotherProgram();
    void backendLostDevice();
    void psuctl_data();
    void psuctl();
    void psuctlMissingPort();
    void psuctlNoSuchWindowsPort();
    void psuctlServe();
    void psuctlServeIdnBesideABusyLine();
    void panel();

private:
    std::unique_ptr<SimProcess> sim_;
    QString comDir_;
    QString probe_;
};

void TestWineE2E::initTestCase()
{
    comDir_ = Env("PSU_WINE_COMDIR");
    probe_ = Env("PSU_WINE_PROBE");
    if (comDir_.isEmpty() || probe_.isEmpty() || Env("WINEPREFIX").isEmpty())
        QSKIP("run through ctest of the Windows build (it names the programs and the Wine prefix)");
    QVERIFY2(QFileInfo::exists(probe_), qPrintable(probe_));
}

void TestWineE2E::init()
{
    sim_ = std::make_unique<SimProcess>(comDir_, QStringList{}, QStringLiteral("COM1"));
    QVERIFY2(sim_->isReady(), qPrintable(sim_->errorString()));
}

void TestWineE2E::cleanup()
{
    // The pseudo-terminal's far end goes only after every Wine process has.
    QVERIFY(WineserverWait());
    sim_.reset();
}

void TestWineE2E::backendOpensReadsAndChecks()
{
    WineProgram probe(probe_);
    QVERIFY(probe.process().waitForStarted(kWineStartMs));
    const QString opened = probe.ask(QStringLiteral("open 1"), kWineStartMs);
    QVERIFY2(opened.startsWith(QStringLiteral("open 0")), qPrintable(opened + probe.errors()));

    // psuctl's blocking transaction: the reply, and the check's verdict.
    QCOMPARE(probe.ask(QStringLiteral("transact ") + kRead), QStringLiteral("reply ok ") + kReadReply);
    // The window's way: OnComm on the event loop, every byte through Input().
    QCOMPARE(probe.ask(QStringLiteral("notify %1 17").arg(kRead)), QStringLiteral("received ") + kReadReply);
    QVERIFY(sim_->command(QStringLiteral("fault badcrc")));
    QVERIFY(probe.ask(QStringLiteral("transact ") + kRead).startsWith(QStringLiteral("reply bad-crc ")));
    QVERIFY(sim_->command(QStringLiteral("fault none")));
    QCOMPARE(probe.ask(QStringLiteral("transact ") + kRead), QStringLiteral("reply ok ") + kReadReply);
    QCOMPARE(probe.ask(QStringLiteral("close")), QStringLiteral("closed"));
    probe.finish();
    QCOMPARE(sim_->requestLog(), QStringList(4, kRead));
}

void TestWineE2E::backendMissingPort()
{
    WineProgram probe(probe_);
    QVERIFY(probe.process().waitForStarted(kWineStartMs));
    const QString answer = probe.ask(QStringLiteral("open 9"), kWineStartMs);   // COM9 leads nowhere
    QVERIFY2(answer.startsWith(QStringLiteral("open 8002 ")), qPrintable(answer + probe.errors()));
    QVERIFY(sim_->requestLog().isEmpty());
}

void TestWineE2E::backendPortHeldByAnotherProgram()
{
    WineProgram holder(probe_);
    QVERIFY(holder.process().waitForStarted(kWineStartMs));
    QVERIFY(holder.ask(QStringLiteral("open 1"), kWineStartMs).startsWith(QStringLiteral("open 0")));

    WineProgram second(probe_);
    QVERIFY(second.process().waitForStarted(kWineStartMs));
    const QString refused = second.ask(QStringLiteral("open 1"), kWineStartMs);
    QVERIFY2(refused.startsWith(QStringLiteral("open 8005 ")), qPrintable(refused));

    // The holder still has the line; once it lets go, the second opens.
    QCOMPARE(holder.ask(QStringLiteral("transact ") + kRead), QStringLiteral("reply ok ") + kReadReply);
    QCOMPARE(holder.ask(QStringLiteral("close")), QStringLiteral("closed"));
    QVERIFY(second.ask(QStringLiteral("open 1")).startsWith(QStringLiteral("open 0")));
    QCOMPARE(sim_->requestLog(), QStringList{kRead});
}

void TestWineE2E::backendLostDevice()
{
    WineProgram probe(probe_);
    QVERIFY(probe.process().waitForStarted(kWineStartMs));
    QVERIFY(probe.ask(QStringLiteral("open 1"), kWineStartMs).startsWith(QStringLiteral("open 0")));
    QCOMPARE(probe.ask(QStringLiteral("transact ") + kRead), QStringLiteral("reply ok ") + kReadReply);

    QVERIFY(sim_->command(QStringLiteral("fault hangup")));   // the far end closes: the device is gone
    const QString lost = probe.ask(QStringLiteral("loss 10000"));
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^lost (\\d+) (-?\\d+) (\\d)$")).match(lost);
    QVERIFY2(m.hasMatch(), qPrintable(lost));
    QCOMPARE(m.captured(1).toInt(), 1);   // Disconnected once
    QCOMPARE(m.captured(3).toInt(), 0);   // and the port closed
    QVERIFY2(m.captured(2).toInt() < kLossCpuMs,
             qPrintable(QStringLiteral("CPU after the loss: %1 ms").arg(m.captured(2))));
    const QStringList said = probe.errors().split(u'\n').filter(QRegularExpression(QStringLiteral("^probe: ")));
    qInfo("after the loss: %s ms of CPU in one second; %s", qPrintable(m.captured(2)), qPrintable(said.join(u' ')));
}

void TestWineE2E::psuctl_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("printed");
    const QString reading = QStringLiteral("vin=24.00 vout=12.00 iout=0.50 cc=1.00 cv=12.00 output=on");
    QTest::newRow("read") << "COM1" << QStringList{"read"} << kRead << reading;
    // CC 1 A = 100 = 0x0064, CV 12 V = 1200 = 0x04B0.
    QTest::newRow("set 1 12") << "COM1" << QStringList{"set", "1", "12"} << "01 10 00 00 00 02 04 00 64 04 B0 B1 04"
                              << "";
    QTest::newRow("output off") << "COM1" << QStringList{"output", "off"} << "01 06 00 02 00 00 28 0A"
                                << "output=off";
    QTest::newRow("output on") << "COM1" << QStringList{"output", "on"} << "01 06 00 02 00 01 E9 CA"
                               << "output=on";
    // Wine's COM12 is the same line (wine-setup): the Windows names past COM9.
    QTest::newRow("COM12 read") << "COM12" << QStringList{"read"} << kRead << reading;
    QTest::newRow("com12 read") << "com12" << QStringList{"read"} << kRead << reading;
    QTest::newRow("\\\\.\\COM12 read") << "\\\\.\\COM12" << QStringList{"read"} << kRead << reading;
}

void TestWineE2E::psuctl()
{
    QFETCH(QString, port);
    QFETCH(QStringList, args);
    QFETCH(QString, frame);
    QFETCH(QString, printed);
    const QString exe = Env("PSU_WINE_PSUCTL");
    QVERIFY2(QFileInfo::exists(exe), qPrintable(exe));
    WineProgram psuctl(exe, QStringList{QStringLiteral("--port"), port} + args);
    psuctl.process().closeWriteChannel();
    QVERIFY(psuctl.process().waitForFinished(kWineStartMs));
    const QString out = QString::fromUtf8(psuctl.process().readAllStandardOutput()).trimmed();
    QVERIFY2(psuctl.process().exitCode() == 0, qPrintable(out + psuctl.errors()));
    if (!printed.isEmpty())
        QCOMPARE(out, printed);
    QCOMPARE(sim_->requestLog(), QStringList{frame});
}

// A port that leads nowhere: status 3, and the port named once, as on Linux
// ("COM9", its device being its own name, not "COM9 (COM9)").
void TestWineE2E::psuctlMissingPort()
{
    const QString exe = Env("PSU_WINE_PSUCTL");
    QVERIFY2(QFileInfo::exists(exe), qPrintable(exe));
    WineProgram psuctl(exe, {QStringLiteral("--port"), QStringLiteral("COM9"), QStringLiteral("read")});
    psuctl.process().closeWriteChannel();
    QVERIFY(psuctl.process().waitForFinished(kWineStartMs));
    const QString said = psuctl.errors();
    QVERIFY2(psuctl.process().exitCode() == 3, qPrintable(said));
    QVERIFY2(said.startsWith(QStringLiteral("psuctl: COM9: port-missing: ")), qPrintable(said));
    QVERIFY2(!said.contains(QStringLiteral("COM9 (")), qPrintable(said));
    QVERIFY(sim_->requestLog().isEmpty());
}

// Numbers Windows has no port for: a usage error naming the Windows forms,
// before any port is touched.
void TestWineE2E::psuctlNoSuchWindowsPort()
{
    const QString exe = Env("PSU_WINE_PSUCTL");
    QVERIFY2(QFileInfo::exists(exe), qPrintable(exe));
    for (const QString& port : {QStringLiteral("COM0"), QStringLiteral("COM257")}) {
        WineProgram psuctl(exe, {QStringLiteral("--port"), port, QStringLiteral("read")});
        psuctl.process().closeWriteChannel();
        QVERIFY(psuctl.process().waitForFinished(kWineStartMs));
        const QString said = psuctl.errors();
        QVERIFY2(psuctl.process().exitCode() == 2, qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("COM1 to COM256 (or \\\\.\\COMn)")), qPrintable(said));
    }
    QVERIFY(sim_->requestLog().isEmpty());
}

// psuctl.exe serve on COM1 (global options before "serve"), listening on a
// free loopback port that it names on stderr; the port, or 0 with what it
// said. Ended by the test (Ctrl+C has no console to come from here).
quint16 StartServe(WineProgram& serve, QString& said)
{
    serve.process().setReadChannel(QProcess::StandardError);
    const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0)
            serve.process().start();
        if (!serve.process().waitForStarted(kWineStartMs))
            return 0;
        QRegularExpressionMatch m;
        QDeadlineTimer deadline(kWineStartMs);
        while (!(m = listening.match(said)).hasMatch() && !deadline.hasExpired()
               && serve.process().state() == QProcess::Running) {
            serve.process().waitForReadyRead(200);
            said += QString::fromLocal8Bit(serve.process().readAllStandardError());
        }
        if (m.hasMatch())
            return quint16(m.captured(1).toUInt());
        // Guard: a start that Wine drops (ended at once, having said nothing) is tried once more.
        if (serve.process().state() != QProcess::NotRunning || !said.isEmpty())
            break;
    }
    return 0;
}

// psuctl.exe serve: the SCPI server of the Windows build on loopback.
void TestWineE2E::psuctlServe()
{
    const QString exe = Env("PSU_WINE_PSUCTL");
    QVERIFY2(QFileInfo::exists(exe), qPrintable(exe));
    // The background poll off: every frame on the line is the client's.
    WineProgram serve(exe,
                      {QStringLiteral("--port"), QStringLiteral("COM1"), QStringLiteral("serve"),
                       QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--poll"),
                       QStringLiteral("0")});
    QString said;
    const quint16 port = StartServe(serve, said);
    QVERIFY2(port != 0, qPrintable(said + serve.errors()));

    ScpiClient client;
    QVERIFY(client.connectTo(port));
    client.send("MEAS:VOLT?;:MEAS:CURR?\n");
    QCOMPARE(ReadRawLineWithin(client.socket(), kAnswerMs), QByteArray("12.00;0.50\n"));
    client.socket().close();
    serve.process().kill();
    serve.process().waitForFinished(kAnswerMs);
    // One read answers both queries of the line, or one read each.
    const QStringList log = sim_->requestLog();
    QVERIFY2(!log.isEmpty() && log.size() <= 2, qPrintable(log.join(u'|')));
    QCOMPARE(log, QStringList(log.size(), kRead));
}

// While one client's read waits for a module 800 ms late, another client's
// *IDN? is answered: before the read's reply has come back, and so before
// its answer. The server's wait is a state of its engine, not a turn of the
// event loop in slices (each a 15 ms timer tick on Windows).
void TestWineE2E::psuctlServeIdnBesideABusyLine()
{
    const QString exe = Env("PSU_WINE_PSUCTL");
    QVERIFY2(QFileInfo::exists(exe), qPrintable(exe));
    QVERIFY(sim_->command(QStringLiteral("fault late 800")));
    // The background poll off: once the line is free it would read the module
    // again, and the one frame on the line must be the client's read.
    WineProgram serve(exe,
                      {QStringLiteral("--port"), QStringLiteral("COM1"), QStringLiteral("--timeout"),
                       QStringLiteral("3000"), QStringLiteral("serve"), QStringLiteral("--listen"),
                       QStringLiteral("127.0.0.1:0"), QStringLiteral("--poll"), QStringLiteral("0")});
    QString said;
    const quint16 port = StartServe(serve, said);
    QVERIFY2(port != 0, qPrintable(said + serve.errors()));

    ScpiClient reader, other;
    QVERIFY(reader.connectTo(port));
    QVERIFY(other.connectTo(port));
    reader.send("MEAS:VOLT?\n");
    QTRY_COMPARE_WITH_TIMEOUT(sim_->requestLog().size(), qsizetype(1), kAnswerMs);   // on the line now
    QElapsedTimer clock;
    clock.start();
    other.send("*IDN?\n");
    const QByteArray idn = ReadRawLineWithin(other.socket(), kAnswerMs);
    const qint64 idnMs = clock.elapsed();
    QVERIFY2(idn.startsWith("psu-panel,DC module 32V 5A,1,"), idn.constData());
    reader.socket().waitForReadyRead(0);
    QVERIFY2(!reader.socket().canReadLine(), "the read was answered before *IDN?");
    QCOMPARE(ReadRawLineWithin(reader.socket(), kAnswerMs), QByteArray("12.00\n"));
    qInfo("*IDN? answered in %lld ms while a read waited for a module 800 ms late", qlonglong(idnMs));
    serve.process().kill();
    serve.process().waitForFinished(kAnswerMs);
    QCOMPARE(sim_->requestLog(), QStringList{kRead});
}

void TestWineE2E::panel()
{
    const QString exe = Env("PSU_WINE_PANEL_TEST");
    QVERIFY2(QFileInfo::exists(exe), qPrintable(exe));
    QProcessEnvironment env = WineEnvironment();
    env.insert(QStringLiteral("PSU_WINE_ON_SIM"), QStringLiteral("1"));
    if (const QString shot = Env("PSU_PANEL_SHOT_OUT"); !shot.isEmpty()) {
        QFile::remove(shot);
        env.insert(QStringLiteral("PSU_PANEL_SHOT"), WinePath(shot));
    }
    WineProgram test(exe, {}, env);
    test.process().closeWriteChannel();
    QVERIFY(test.process().waitForFinished(120000));
    const QString out = QString::fromUtf8(test.process().readAllStandardOutput());
    QVERIFY2(test.process().exitCode() == 0, qPrintable(out + test.errors()));
    QVERIFY2(!out.contains(QStringLiteral("SKIP")), qPrintable(out));

    // 读 取 once, then 采 集 until three checks in a row were good.
    const QStringList log = sim_->requestLog();
    QVERIFY2(log.size() >= 4, qPrintable(log.join(u'|')));
    QCOMPARE(log, QStringList(log.size(), kRead));
    qInfo("psu-sim logged %d read requests from the window", int(log.size()));
}

QTEST_GUILESS_MAIN(TestWineE2E)
#include "test_wine_e2e.moc"
